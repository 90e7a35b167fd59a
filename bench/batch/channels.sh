#!/usr/bin/env bash
# Times histseg-batch on a folder of RGB PNG files under luma, green and two stain
# channels, side by side in one run, interleaved, the median of ROUNDS.
#
#   bench/batch/channels.sh BUILD_DIR [COUNT] [SIDE] [ROUNDS]
#
# COUNT (default 16) SIDE x SIDE (default 1024) smears of noise tinted pink and purple
# are drawn with numpy into a scratch directory; each channel's run is a whole batch
# (-j 1, --force, default outputs), timed by its wall clock and by the CPU time it
# used (user + system), the rounds interleaving the channels so that a change of the
# machine's load touches them alike. The CPU time moves less than the wall clock on
# a shared machine; the ratios to luma are of the medians.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 4 ]]; then
  echo "usage: $0 BUILD_DIR [COUNT] [SIDE] [ROUNDS]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
count=${2:-16}
side=${3:-1024}
rounds=${4:-5}
cmake --build "$build" --target histseg-batch >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/in"
/usr/bin/python3 - "$scratch/in" "$count" "$side" <<'PY'
import sys
import numpy as np
import skimage.io
out, count, side = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = np.random.default_rng(1)
for i in range(count):
    y, x = np.mgrid[0:side, 0:side]
    blobs = (np.sin(x / 23 + i) * np.cos(y / 31) > 0.3)
    rgb = np.where(blobs[..., None], (120, 60, 150), (235, 215, 225)).astype(float)
    rgb += rng.normal(0, 8, rgb.shape)
    skimage.io.imsave(f"{out}/s{i:03d}.png", np.clip(rgb, 0, 255).astype(np.uint8),
                      check_contrast=False)
PY
echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
echo "input:   $count RGB PNG files of $side x $side"
channels=(luma green hematoxylin giemsa-blue)
declare -A walls cpus
TIMEFORMAT='%R %U %S'
for ((r = 0; r < rounds; ++r)); do
  for c in "${channels[@]}"; do
    times=$({ time "$build/histseg-batch" -q -j 1 --force --channel "$c" -o "$scratch/out-$c" \
      "$scratch/in" >/dev/null; } 2>&1)
    read -r wall user sys <<<"$times"
    walls[$c]+="$wall "
    cpus[$c]+="$(echo "$user + $sys" | bc) "
  done
done
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END {
  print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
wl=$(median <<<"${walls[luma]}")
cl=$(median <<<"${cpus[luma]}")
echo "median of $rounds rounds:  wall clock                      CPU time (user + system)"
for c in "${channels[@]}"; do
  w=$(median <<<"${walls[$c]}")
  u=$(median <<<"${cpus[$c]}")
  awk -v c="$c" -v w="$w" -v u="$u" -v wl="$wl" -v cl="$cl" -v n="$count" 'BEGIN {
    printf "%-12s %7.3f s %6.1f ms/image %.3f x luma   %7.3f s %6.1f ms/image %.3f x luma\n",
      c, w, 1000 * w / n, w / wl, u, 1000 * u / n, u / cl }'
done
