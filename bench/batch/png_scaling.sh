#!/usr/bin/env bash
# Times histseg-batch on many large PNG images with 1, 2, 4, 8 and all hardware
# threads, one after the other in one run, and the peak memory of each.
#
#   bench/batch/png_scaling.sh BUILD_DIR [IMAGES] [SIZE]
#
# IMAGES (default 1000) gray PNG images of SIZE x SIZE pixels (default 1024), made
# with the vips command (libvips-tools): one Gaussian noise image (mean 100, sigma
# 40), and image i its values plus i mod 97, clipped to 8 bits, so every image has a
# histogram of its own. Every run writes the default outputs into a fresh output
# directory; wall time from bash's clock, peak resident set size from GNU time -v.
# Set TMPDIR to choose the disk (default /tmp; the images take about a megabyte each).
set -euo pipefail

if [[ $# -lt 1 || $# -gt 3 ]]; then
  echo "usage: $0 BUILD_DIR [IMAGES] [SIZE]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
images=${2:-1000}
size=${3:-1024}
command -v vips >/dev/null || { echo "needs the vips command (apt-get install libvips-tools)" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "needs GNU time (apt-get install time)" >&2; exit 1; }
cmake --build "$build" --target histseg-batch >/dev/null
batch="$build/histseg-batch"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/in"
vips gaussnoise "$scratch/base.v" "$size" "$size" --mean 100 --sigma 40
seq 0 $((images - 1)) | xargs -P "$(nproc)" -I{} \
  sh -c 'vips linear "$1/base.v" "$1/in/img$2.png" 1 $(($2 % 97)) --uchar' _ "$scratch" {}
echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
echo "images:  $images gray PNG of $size x $size, $(du -sh "$scratch/in" | cut -f1) in all"

now_us() {
  local t=$EPOCHREALTIME
  echo $((10#${t//[!0-9]/}))
}

base_ms=0
for jobs in 1 2 4 8 "$(nproc)"; do
  rm -rf "$scratch/out"
  sync
  t0=$(now_us)
  /usr/bin/time -v -o "$scratch/time.txt" "$batch" -q -j "$jobs" -o "$scratch/out" "$scratch/in"
  t1=$(now_us)
  ms=$(((t1 - t0) / 1000))
  [[ $jobs -eq 1 ]] && base_ms=$ms
  rss=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$scratch/time.txt")
  awk -v j="$jobs" -v ms="$ms" -v b="$base_ms" -v n="$images" -v rss="$rss" 'BEGIN {
    printf "-j %-3d %8d ms  %6.1f images/s  %5.2fx -j 1  peak RSS %6.1f MB\n", j, ms, n * 1000 / ms, b / ms, rss / 1024 }'
done
ok=$(grep -c ',ok,' "$scratch/out/summary.csv" || true)
echo "last run: $ok of $images images ok"
