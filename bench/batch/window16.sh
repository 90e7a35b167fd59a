#!/usr/bin/env bash
# The automatic window of 16-bit files against the high byte, and a batch at -j 1
# against decoding the same files alone, side by side in one run.
#
#   bench/batch/window16.sh BUILD_DIR [IMAGES] [ROUNDS]
#
# IMAGES (default 100) files of 1024 x 1024 of each kind: 16-bit gray TIFF stored
# raw and deflated (12-bit samples: smoothed Gaussian noise stretched over 0..4095,
# offset per file), and 8-bit gray PNG and deflate TIFF of the same scenes, made
# with the vips command (libvips-tools). Each round runs, at -j 1 into a fresh output
# directory: histseg-batch on the 16-bit files under --window auto and under
# --window high-byte, and on the 8-bit files, and bench/batch/decode_only.cpp (the
# same decoding histseg-batch does, nothing else) on each set. The script prints
# every round and the medians in milliseconds an image.
set -euo pipefail

if [[ $# -lt 1 ]]; then
  echo "usage: $0 BUILD_DIR [IMAGES] [ROUNDS]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
images=${2:-100}
rounds=${3:-3}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
command -v vips >/dev/null || { echo "needs the vips command (apt-get install libvips-tools)" >&2; exit 1; }
cmake --build "$build" --target histseg-batch >/dev/null
batch="$build/histseg-batch"
decode="$build/decode_only"
# shellcheck disable=SC2046
c++ -std=c++20 -O2 -o "$decode" "$here/decode_only.cpp" $(pkg-config --cflags --libs vips-cpp)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch"/{raw16,deflate16,png8,tif8}
vips gaussnoise "$scratch/n.v" 1024 1024 --sigma 60
vips gaussblur "$scratch/n.v" "$scratch/b.v" 4
for ((i = 0; i < images; i++)); do
  off=$(((37 * i) % 300))
  vips linear "$scratch/b.v" "$scratch/w.v" 30 $((2000 + off))
  vips cast "$scratch/w.v" "$scratch/w16.v" ushort
  vips tiffsave "$scratch/w16.v" "$scratch/raw16/$i.tif"
  vips tiffsave "$scratch/w16.v" "$scratch/deflate16/$i.tif" --compression deflate
  vips linear "$scratch/b.v" "$scratch/w8.v" 1.5 $((120 + off % 40)) --uchar
  vips pngsave "$scratch/w8.v" "$scratch/png8/$i.png"
  vips tiffsave "$scratch/w8.v" "$scratch/tif8/$i.tif" --compression deflate
done

ms() {  # milliseconds an image of the command
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo $(((end - start) / 1000 / images))
}
declare -A times
names=()
add() { names+=("$1"); times[$1]+="$2 "; }
for ((r = 1; r <= rounds; r++)); do
  for set in raw16 deflate16; do
    files=("$scratch/$set"/*.tif)
    add "$set decode" "$(ms "$decode" -j 1 "${files[@]}")"
    rm -rf "$scratch/out"
    add "$set auto" "$(ms "$batch" -q -j 1 -o "$scratch/out" "${files[@]}")"
    rm -rf "$scratch/out"
    add "$set high-byte" "$(ms "$batch" -q -j 1 --window high-byte -o "$scratch/out" "${files[@]}")"
  done
  for set in png8 tif8; do
    files=("$scratch/$set"/*)
    add "$set decode" "$(ms "$decode" -j 1 "${files[@]}")"
    rm -rf "$scratch/out"
    add "$set batch" "$(ms "$batch" -q -j 1 -o "$scratch/out" "${files[@]}")"
  done
  echo "round $r done" >&2
done
median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
printf '%-20s %s\n' "run" "median us/image (rounds)"
declare -A seen
for n in "${names[@]}"; do
  [[ -n ${seen[$n]:-} ]] && continue
  seen[$n]=1
  printf '%-20s %6s   (%s)\n' "$n" "$(echo "${times[$n]}" | median)" "${times[$n]}"
done
