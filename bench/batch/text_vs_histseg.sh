#!/usr/bin/env bash
# Times histseg-batch on many text images against the plain way: histseg run once per
# image, each in a data directory of its own. Both in one run of this script, on the
# same images, on the same disk.
#
#   bench/batch/text_vs_histseg.sh BUILD_DIR [IMAGES] [ROUNDS]
#
# IMAGES (default 1000) text images of 170 x 170: the bundled sample with every gray
# shifted by i (mod 256), i = 0, 1, ... The plain way runs histseg_local_data (histseg
# built with the data directory "data/" under its working directory; the script
# builds it) once per image in a directory of its own, standard input from /dev/null
# and the trace to a file, from this shell's own loop (no subshell per image); it is
# timed twice: with each directory made and the image copied in (mkdir, cp), as a
# user has to, and the runs alone in directories prepared beforehand. histseg-batch
# runs with -j 1 and its default outputs into a fresh output directory. Each of
# ROUNDS rounds (default 3) times all three; the script prints every round and the
# medians.
# Set TMPDIR to choose the disk (default /tmp).
set -euo pipefail

if [[ $# -lt 1 || $# -gt 3 ]]; then
  echo "usage: $0 BUILD_DIR [IMAGES] [ROUNDS]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
images=${2:-1000}
rounds=${3:-3}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
sample="$here/../../data/blood_cells.txt"

cmake --build "$build" --target histseg-batch histseg_local_data >/dev/null
batch="$build/histseg-batch"
plain="$build/histseg_local_data"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/in"
for ((i = 0; i < images; ++i)); do
  awk -v s="$i" '{ for (k = 1; k <= NF; ++k) print ($k + s) % 256 }' "$sample" >"$scratch/in/img$i.txt"
done

now_us() {
  local t=$EPOCHREALTIME
  echo $((10#${t//[!0-9]/}))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
echo "images:  $images text images of 170 x 170 in $scratch"
whole_times=()
plain_times=()
batch_times=()
for ((r = 1; r <= rounds; ++r)); do
  # The plain way as a user runs it: a data directory per image, the image copied in,
  # histseg run there.
  rm -rf "$scratch/plain"
  sync
  t0=$(now_us)
  for ((i = 0; i < images; ++i)); do
    mkdir -p "$scratch/plain/$i/data"
    cp "$scratch/in/img$i.txt" "$scratch/plain/$i/data/blood_cells.txt"
    cd "$scratch/plain/$i"
    "$plain" </dev/null >trace.txt
  done
  cd "$scratch"
  t1=$(now_us)
  whole_ms=$(((t1 - t0) / 1000))

  # The runs alone: the directories prepared beforehand, untimed.
  rm -rf "$scratch/plain"
  for ((i = 0; i < images; ++i)); do
    mkdir -p "$scratch/plain/$i/data"
    cp "$scratch/in/img$i.txt" "$scratch/plain/$i/data/blood_cells.txt"
  done
  sync
  t0=$(now_us)
  for ((i = 0; i < images; ++i)); do
    cd "$scratch/plain/$i"
    "$plain" </dev/null >trace.txt
  done
  cd "$scratch"
  t1=$(now_us)
  plain_ms=$(((t1 - t0) / 1000))

  rm -rf "$scratch/out"
  sync
  t0=$(now_us)
  "$batch" -q -j 1 -o "$scratch/out" "$scratch/in"
  t1=$(now_us)
  batch_ms=$(((t1 - t0) / 1000))
  whole_times+=("$whole_ms")
  plain_times+=("$plain_ms")
  batch_times+=("$batch_ms")
  awk -v r="$r" -v w="$whole_ms" -v p="$plain_ms" -v b="$batch_ms" 'BEGIN {
    printf "round %d: histseg-batch -j 1 %d ms; histseg per image %d ms with its directory made (%.1fx), %d ms run alone (%.1fx)\n", r, b, w, w / b, p, p / b }'
done

# The two ways agree on every image.
for ((i = 0; i < images; ++i)); do
  for f in out.csv out1.csv out2.csv; do
    cmp -s "$scratch/plain/$i/data/$f" "$scratch/out/img$i/$f" || { echo "img$i: $f differs" >&2; exit 1; }
  done
done
echo "outputs: out.csv, out1.csv and out2.csv identical for all $images images"

w=$(printf '%s\n' "${whole_times[@]}" | median)
p=$(printf '%s\n' "${plain_times[@]}" | median)
b=$(printf '%s\n' "${batch_times[@]}" | median)
awk -v w="$w" -v p="$p" -v b="$b" -v n="$images" 'BEGIN {
  printf "median of %d rounds, per image:\n", '"$rounds"'
  printf "  histseg-batch -j 1:                      %.2f ms\n", b / n
  printf "  histseg, directory made and image copied: %.2f ms  (%.1fx the batch)\n", w / n, w / b
  printf "  histseg, run alone:                       %.2f ms  (%.1fx the batch)\n", p / n, p / b }'
