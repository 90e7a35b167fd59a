#!/usr/bin/env bash
# Times histseg-batch against only decoding the same PNG files, side by side in one
# run, at -j 1 and -j 8 (and -j N when given).
#
#   bench/batch/decode_vs_batch.sh BUILD_DIR [IMAGES] [ROUNDS] [JOBS...]
#
# IMAGES (default 500) PNG files of 1024 x 1024, half 8-bit gray and half 8-bit RGB,
# made with the vips command (libvips-tools) from the sample photographs Debian's
# scikit-image ships (python3-skimage; without it, from smoothed Gaussian noise):
# each one scaled to 1024 x 1024 and its values scaled by 0.9 and offset by
# (7 i) mod 41, so that every file has a histogram of its own. The decoding alone is
# bench/batch/decode_only.cpp (built here with the compiler and pkg-config): the same
# files through libvips as histseg-batch opens and reads them (sequential access,
# regions of whole rows from the top, one libvips thread per image, no cache), N
# threads taking the files in turn. histseg-batch writes its default outputs into a
# fresh output directory each time. Each round runs the decoding and the batch at
# every -j, one after the other; the script prints every round and the medians.
# Set TMPDIR to choose the disk (default /tmp; the files take about 600 MB).
set -euo pipefail

if [[ $# -lt 1 ]]; then
  echo "usage: $0 BUILD_DIR [IMAGES] [ROUNDS] [JOBS...]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
images=${2:-500}
rounds=${3:-3}
shift $(($# < 3 ? $# : 3))
jobs_list=("$@")
[[ ${#jobs_list[@]} -eq 0 ]] && jobs_list=(1 8)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
command -v vips >/dev/null || { echo "needs the vips command (apt-get install libvips-tools)" >&2; exit 1; }
cmake --build "$build" --target histseg-batch >/dev/null
batch="$build/histseg-batch"
decode="$build/decode_only"
# shellcheck disable=SC2046
c++ -std=c++20 -O2 -o "$decode" "$here/decode_only.cpp" $(pkg-config --cflags --libs vips-cpp)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/in"
skimage=/usr/lib/python3/dist-packages/skimage/data
gray=(camera.png brick.png cell.png grass.png gravel.png moon.png coins.png clock_motion.png text.png microaneurysms.png)
colour=(astronaut.png chelsea.png coffee.png ihc.png motorcycle_left.png rocket.jpg hubble_deep_field.jpg retina.jpg color.png motorcycle_right.png)
if [[ ! -f "$skimage/camera.png" ]]; then
  # Smooth random fields instead: noise blurred, stretched, gray and RGB.
  vips gaussnoise "$scratch/n.v" 1024 1024 --sigma 60
  vips gaussblur "$scratch/n.v" "$scratch/b.v" 6
  vips linear "$scratch/b.v" "$scratch/g.png" 8 128 --uchar
  vips bandjoin "$scratch/g.png $scratch/g.png $scratch/g.png" "$scratch/c.v"
  vips copy "$scratch/c.v" "$scratch/c.png" --interpretation srgb
  skimage=$scratch
  gray=(g.png)
  colour=(c.png)
fi
make_image() {
  local i=$1 src
  if ((i % 2 == 0)); then src=${gray[$(((i / 2) % ${#gray[@]}))]}; else src=${colour[$(((i / 2) % ${#colour[@]}))]}; fi
  local tmp="$scratch/t$i.v"
  vips thumbnail "$skimage/$src" "$tmp" 1024 --height 1024 --size force
  if ((i % 2 == 0)) && [[ $(vipsheader -f bands "$tmp") != 1 ]]; then
    vips colourspace "$tmp" "$scratch/g$i.v" b-w
    mv "$scratch/g$i.v" "$tmp"
  fi
  vips linear "$tmp" "$scratch/in/img$(printf %04d "$i").png" 0.9 $(((i * 7) % 41)) --uchar
  rm -f "$tmp"
}
export -f make_image
export scratch skimage
export gray_list="${gray[*]}" colour_list="${colour[*]}"
for ((i = 0; i < images; ++i)); do
  make_image "$i" &
  (($(jobs -r | wc -l) >= $(nproc))) && wait -n
done
wait
files=("$scratch"/in/*.png)
echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "images:  ${#files[@]} PNG of 1024 x 1024 (half gray, half RGB), $(du -sh "$scratch/in" | cut -f1) in all"

now_us() {
  local t=$EPOCHREALTIME
  echo $((10#${t//[!0-9]/}))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A decode_ms batch_ms
for ((r = 1; r <= rounds; ++r)); do
  line="round $r:"
  for j in "${jobs_list[@]}"; do
    sync
    t0=$(now_us)
    "$decode" -j "$j" "${files[@]}" >/dev/null
    t1=$(now_us)
    d=$(((t1 - t0) / 1000))
    rm -rf "$scratch/out"
    sync
    t0=$(now_us)
    "$batch" -q -j "$j" -o "$scratch/out" "$scratch/in"
    t1=$(now_us)
    b=$(((t1 - t0) / 1000))
    decode_ms[$j]+="$d "
    batch_ms[$j]+="$b "
    line+=$(awk -v j="$j" -v d="$d" -v b="$b" 'BEGIN { printf "  -j %d: decode %d ms, batch %d ms (%.2fx)", j, d, b, b / d }')
  done
  echo "$line"
done
ok=$(grep -c ',ok,' "$scratch/out/summary.csv" || true)
echo "last run: $ok of ${#files[@]} images ok; levelled.png $(du -ch "$scratch"/out/*/levelled.png | tail -n 1 | cut -f1) in all"
first=${jobs_list[0]}
b1=$(printf '%s\n' ${batch_ms[$first]} | median)
echo "medians of $rounds rounds:"
for j in "${jobs_list[@]}"; do
  d=$(printf '%s\n' ${decode_ms[$j]} | median)
  b=$(printf '%s\n' ${batch_ms[$j]} | median)
  awk -v j="$j" -v d="$d" -v b="$b" -v b1="$b1" -v f="$first" -v n="${#files[@]}" 'BEGIN {
    printf "  -j %-2d decode only %6.0f ms, histseg-batch %6.0f ms: %.2fx the decoding, %.2fx -j %d, %.1f images/s\n", j, d, b, b / d, b1 / b, f, n * 1000 / b }'
done
