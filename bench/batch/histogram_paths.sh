#!/usr/bin/env bash
# The histogram of every pixel (--histogram image, the default) against the
# area-averaged grid (--histogram grid), side by side in one run: wall time and peak
# memory of histseg-batch on COUNT 1024 x 1024 gray PNGs and on one SIZE x SIZE gray
# TIFF (default 20 000 x 20 000, streamed), each path run ROUNDS times in turn.
#
#   bench/batch/histogram_paths.sh BUILD_DIR [COUNT] [SIZE] [ROUNDS]
#
# Needs the vips command (libvips-tools) and GNU time. Set TMPDIR to choose the disk
# (the TIFF takes 400 MB, 2.5 GB while it is made).
set -euo pipefail
if [[ $# -lt 1 || $# -gt 4 ]]; then
  echo "usage: $0 BUILD_DIR [COUNT] [SIZE] [ROUNDS]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
count=${2:-50}
size=${3:-20000}
rounds=${4:-3}
command -v vips >/dev/null || { echo "needs the vips command (apt-get install libvips-tools)" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "needs GNU time (apt-get install time)" >&2; exit 1; }
cmake --build "$build" --target histseg-batch >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/pngs"
for ((i = 0; i < count; i++)); do
  vips gaussnoise "$scratch/n.v" 1024 1024 --mean $((90 + i % 60)) --sigma 25
  vips cast "$scratch/n.v" "$scratch/pngs/img$i.png" uchar
done
vips gaussnoise "$scratch/n.v" "$size" "$size" --mean 120 --sigma 30
vips cast "$scratch/n.v" "$scratch/big.tif" uchar
rm "$scratch/n.v"

echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1); load $(cut -d' ' -f1-3 /proc/loadavg)"
run() {  # run NAME PATH ARGS...: prints "NAME PATH wall-seconds peak-MB"
  local name=$1 path=$2
  shift 2
  rm -rf "$scratch/out"
  /usr/bin/time -f "%e %M" -o "$scratch/time.txt" "$build/histseg-batch" -q -j 1 --histogram "$path" \
    -o "$scratch/out" "$@"
  read -r wall kb <"$scratch/time.txt"
  awk -v n="$name" -v p="$path" -v w="$wall" -v k="$kb" 'BEGIN { printf "%-12s %-6s %7.2f s %8.1f MB\n", n, p, w, k / 1024 }'
}
for ((r = 1; r <= rounds; r++)); do
  for path in image grid; do
    run "${count}x1024^2" "$path" "$scratch/pngs"
    run "${size}^2-tiff" "$path" "$scratch/big.tif"
  done
done
