#!/usr/bin/env bash
# Peak memory and time of histseg-batch on one very large image: a SIZE x SIZE 8-bit
# gray TIFF (default 20 000 x 20 000, 400 MB uncompressed, strips), made with the
# vips command in a scratch directory and removed afterwards.
#
#   bench/batch/big_tiff.sh BUILD_DIR [SIZE]
#
# The image is Gaussian noise (mean 120, sigma 30). The run writes the default
# outputs, the levelled image at the image's own size included (levelled.png, or
# levelled.tif, a tiled pyramid, past 2^28 pixels); peak resident set size
# and wall time from GNU time -v. Set TMPDIR to choose the disk (needs about 2.5 GB
# while the image is made).
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
  echo "usage: $0 BUILD_DIR [SIZE]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
size=${2:-20000}
command -v vips >/dev/null || { echo "needs the vips command (apt-get install libvips-tools)" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "needs GNU time (apt-get install time)" >&2; exit 1; }
cmake --build "$build" --target histseg-batch >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
vips gaussnoise "$scratch/noise.v" "$size" "$size" --mean 120 --sigma 30
vips cast "$scratch/noise.v" "$scratch/big.tif" uchar
rm "$scratch/noise.v"
echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
echo "input:   $(vipsheader "$scratch/big.tif"), $(du -h "$scratch/big.tif" | cut -f1)"
/usr/bin/time -v -o "$scratch/time.txt" "$build/histseg-batch" -q -o "$scratch/out" "$scratch/big.tif"
echo "status:  $(sed -n 2p "$scratch/out/summary.csv" | cut -d, -f2)"
for levelled in "$scratch"/out/big/levelled.{png,tif}; do
  [[ -e $levelled ]] || continue
  echo "$(basename "$levelled"): $(vipsheader "$levelled"), $(du -h "$levelled" | cut -f1)"
done
sed -n "s/^[[:space:]]*Elapsed (wall clock) time (h:mm:ss or m:ss): /wall:    /p" "$scratch/time.txt"
rss=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$scratch/time.txt")
awk -v k="$rss" 'BEGIN { printf "peak RSS: %.1f MB\n", k / 1024 }'
