#!/usr/bin/env bash
# Times the whole histseg executable of a build on its data directory, as a process:
# standard input from /dev/null (the pauses return at once), the trace to a file.
# Reports the median, lowest and highest wall time of RUNS runs (after a few warm-up
# runs), the same for the plain run (histseg_plain, built with the benchmarks) when
# the build has it, the same for /bin/true started the same way (what starting any
# process from this loop costs), and the peak resident set size of one run.
#
#   bench/run_whole.sh BUILD_DIR [RUNS]     RUNS defaults to 50
#
# The data directory is the one the build fixed (HISTSEG_DATA_DIR in its CMakeCache);
# the script says whether it holds the bundled sample. The run rewrites the four
# output files there, as every run does.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
  echo "usage: $0 BUILD_DIR [RUNS]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
runs=${2:-50}
warmups=3
exe="$build/histseg"
cache="$build/CMakeCache.txt"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
sample="$here/../data/blood_cells.txt"

[[ -x "$exe" ]] || { echo "no executable $exe: build it first" >&2; exit 1; }
[[ -f "$cache" ]] || { echo "no $cache" >&2; exit 1; }
data=$(sed -n 's/^HISTSEG_DATA_DIR:[A-Z]*=//p' "$cache")
[[ "$data" == */ ]] || data="$data/"
input="${data}blood_cells.txt"
[[ -f "$input" ]] || { echo "no input image $input" >&2; exit 1; }
if cmp -s "$input" "$sample"; then
  what="the bundled sample"
else
  what="NOT the bundled sample"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Microseconds now, from bash's own clock (no process started to read it).
now_us() {
  local t=$EPOCHREALTIME
  echo $((10#${t//[!0-9]/}))
}

# Runs "$@" RUNS times after the warm-up; prints one wall time (us) per line.
time_runs() {
  local i t0 t1 status
  for ((i = 0; i < warmups; ++i)); do "$@" </dev/null >"$scratch/trace.txt" || true; done
  for ((i = 0; i < runs; ++i)); do
    t0=$(now_us)
    status=0
    "$@" </dev/null >"$scratch/trace.txt" || status=$?
    t1=$(now_us)
    if [[ $status -ne 0 ]]; then
      echo "run $i of $* exited with $status" >&2
      exit 1
    fi
    echo $((t1 - t0))
  done
}

# Median, lowest and highest of the numbers on standard input, in milliseconds.
summary() {
  sort -n | awk '{ v[NR] = $1 }
    END {
      m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "median %.3f ms  (min %.3f, max %.3f, %d runs)\n", m / 1000, v[1] / 1000, v[NR] / 1000, NR
    }'
}

echo "executable: $exe"
echo "input:      $input ($what)"
echo "machine:    $(nproc --all) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
printf 'histseg:    '
time_runs "$exe" | summary
echo "trace:      $(wc -c <"$scratch/trace.txt") bytes"
if [[ -x "$build/histseg_plain" ]]; then
  # The plain run of the benchmarks, as a process on the same data directory.
  printf 'plain run:  '
  time_runs "$build/histseg_plain" | summary
fi
printf '/bin/true:  '
time_runs /bin/true | summary

# Peak resident set size of one run, in KiB.
if [[ -x /usr/bin/time ]] && /usr/bin/time -v true >/dev/null 2>&1; then
  rss=$( { /usr/bin/time -v "$exe" </dev/null >"$scratch/trace.txt"; } 2>&1 |
         sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p')
elif command -v python3 >/dev/null; then
  # getrusage of the finished child, when GNU time is not there.
  rss=$(python3 -c '
import resource, subprocess, sys
with open(sys.argv[2], "wb") as out:
    subprocess.run([sys.argv[1]], stdin=subprocess.DEVNULL, stdout=out, check=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$exe" "$scratch/trace.txt")
else
  rss=""
fi
if [[ -n "$rss" ]]; then
  echo "peak RSS:   $rss KiB"
else
  echo "peak RSS:   unavailable (neither GNU time nor python3)"
fi
