#!/usr/bin/env bash
# A whole slide through histseg-batch beside libvips doing the same work by itself,
# in one run: its streamed histogram of the file, then the slide mapped through a
# lookup table into a tiled pyramidal BigTIFF.
#
#   bench/slides/slide_vs_vips.sh BUILD_DIR [SIDE] [WORK_DIR]
#
# SIDE (default 48000) is the side of the slide the script draws: 4800 x 4800 pixels
# of cells on a noisy background (drawn by numpy), replicated to SIDE x SIDE and
# saved as a deflate, 512-pixel tiled pyramidal BigTIFF in WORK_DIR (default a
# scratch directory under /var/tmp, removed at the end; the file is about 2 GB for
# 48000). Each side is timed by /usr/bin/time (wall time and peak resident set),
# histseg-batch first, then libvips' two commands; the libvips table is the
# histseg-batch run's own levels, so both write the same class map.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 3 ]]; then
  echo "usage: $0 BUILD_DIR [SIDE] [WORK_DIR]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
side=${2:-48000}
batch="$build/histseg-batch"
[[ -x "$batch" ]] || { echo "no $batch: build it first" >&2; exit 1; }
command -v vips >/dev/null || { echo "no vips command (Debian package libvips-tools)" >&2; exit 1; }
if [[ $# -ge 3 ]]; then
  work=$3
  mkdir -p "$work"
else
  work=$(mktemp -d /var/tmp/histseg-slide.XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi
slide="$work/slide.tif"

if [[ ! -f "$slide" ]]; then
  echo "drawing a ${side} x ${side} slide in $slide ..." >&2
  /usr/bin/python3 - "$work/tile.png" <<'PY'
import sys
import numpy as np
from PIL import Image
rng = np.random.default_rng(7)
n = 4800
y, x = np.mgrid[0:n, 0:n]
img = np.full((n, n), 215.0, np.float32)
for k in range(1500):
    cy, cx, r = rng.integers(0, n), rng.integers(0, n), rng.integers(12, 40)
    sl = (slice(max(cy - r, 0), cy + r), slice(max(cx - r, 0), cx + r))
    inside = (y[sl] - cy) ** 2 + (x[sl] - cx) ** 2 < r * r
    img[sl][inside] = (70, 125, 165)[k % 3]
img += rng.normal(0, 7, img.shape)
Image.fromarray(np.clip(img, 0, 255).astype(np.uint8)).save(sys.argv[1])
PY
  copies=$(( (side + 4799) / 4800 ))
  vips replicate "$work/tile.png" "$work/big.v" "$copies" "$copies"
  vips crop "$work/big.v" "$work/crop.v" 0 0 "$side" "$side"
  # Under another name until whole: a run stopped half way leaves no slide to reuse.
  vips tiffsave "$work/crop.v" "$work/part.tif" --tile --tile-width 512 --tile-height 512 \
    --pyramid --bigtiff --compression deflate
  mv "$work/part.tif" "$slide"
  rm -f "$work/big.v" "$work/crop.v" "$work/tile.png"
fi
ls -l "$slide" >&2

timed() {  # label, command...: prints "label wall_s peak_MB"
  local label=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" ||
    { cat "$work/err.txt" >&2; exit 1; }
  read -r wall kb <"$work/time.txt"
  printf '%-34s %8.1f s %8.0f MB\n' "$label" "$wall" "$((kb / 1024))"
}

rm -rf "$work/out"
timed "histseg-batch (histogram, levelled)" "$batch" -q -o "$work/out" "$slide"
/usr/bin/python3 - "$work/out/slide/result.json" "$work/lut.csv" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
levels = doc["level_table"] if "level_table" in doc else None
if levels is None:
    # Every gray's level from the class ranges of the result.
    levels = [0] * 256
    for c in doc["classes"]:
        for g in range(c["first_gray"], c["last_gray"] + 1):
            levels[g] = c["level"]
open(sys.argv[2], "w").write(" ".join(str(v) for v in levels) + "\n")
PY
# The table as libvips' matrix text: 256 x 1, one row.
{ echo "256 1"; cat "$work/lut.csv"; } >"$work/lut.mat"
vips cast "$work/lut.mat" "$work/lut.v" uchar
timed "vips hist_find (streamed)" vips hist_find "$slide" "$work/hist.v"
timed "vips maplut + tiffsave pyramid" vips maplut "$slide" \
  "$work/vips.tif[tile,tile-width=512,tile-height=512,pyramid,bigtiff,compression=deflate,region-shrink=nearest]" \
  "$work/lut.v"
ls -l "$work/out/slide/levelled.tif" "$work/vips.tif" >&2
