#!/usr/bin/env python3
"""The objects of a whole slide, found in tiles: time and peak memory of histseg-batch
with `--objects auto --split` beside the same batch without objects, in one run.

    bench/objects/tiled_slide.py BUILD_DIR [--side 20000] [--seed 1] [--keep DIR]
                                 [--extra "ARGS"]

BUILD_DIR holds histseg-batch. The script draws a smear of SIDE x SIDE pixels
(default 20 000 x 20 000, 400 MB of 8-bit gray) into a scratch directory: a grid of
84-pixel slots, each holding one round cell of radius 14 to 24 or a touching pair of
radius 14 to 18 (centres 0.9 of the sum of the radii apart), a quarter of the cells
with a dark nucleus, background 212, cell 150, nucleus 95, blurred by a Gaussian of
sigma 1 (soft edges, as a lens draws them), Gaussian noise of standard deviation 12
(the grays of smears.py's noisier smear); written as an uncompressed TIFF of
512-pixel tiles. Every cell lies inside its slot, so the cells drawn are known and
counted.

It then runs, one after the other on the same file and each into an output directory
of its own,

    histseg-batch -q -j 1 -o OUT slide.tif
    histseg-batch -q -j 1 -o OUT --objects auto --split slide.tif  (and --extra)

and prints for each the wall time, the CPU time (user + system) and the peak resident
set size of the child (from GNU time), and for the objects run the objects found per
class against the cells drawn. The scratch directory is removed unless --keep names
a directory to keep the slide and the outputs in. TMPDIR chooses the disk (about
1 GB).
"""

import argparse
import csv
import os
import shlex
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
import tifffile
from scipy import ndimage as ndi

PITCH = 84
BACKGROUND, RED, NUCLEUS, NOISE = 212.0, 150.0, 95.0, 12.0


def slots(side, seed):
    """Per slot: two cells (x, y, r, nucleus); the second has r = 0 when alone."""
    rng = np.random.default_rng(seed)
    n = side // PITCH
    cy, cx = np.mgrid[0:n, 0:n].astype(np.float64) * PITCH + PITCH / 2
    pair = rng.random((n, n)) < 0.2
    r1 = np.where(pair, rng.uniform(14, 18, (n, n)), rng.uniform(14, 24, (n, n)))
    r2 = np.where(pair, rng.uniform(14, 18, (n, n)), 0.0)
    jitter = np.where(pair, 0.0, 12.0)
    cx = cx + rng.uniform(-1, 1, (n, n)) * jitter
    cy = cy + rng.uniform(-1, 1, (n, n)) * jitter
    a = rng.uniform(0, 2 * np.pi, (n, n))
    d = 0.45 * (r1 + r2)
    x1, y1 = cx - d * np.cos(a) * pair, cy - d * np.sin(a) * pair
    x2, y2 = cx + d * np.cos(a), cy + d * np.sin(a)
    nuc1 = rng.random((n, n)) < 0.25
    nuc2 = (rng.random((n, n)) < 0.25) & pair
    return (x1, y1, r1, nuc1), (x2, y2, r2, nuc2), n


def clean_rows(first, second, n, top, bottom, side):
    """Rows [top, bottom) of the smear before blur and noise."""
    xs = np.arange(side, dtype=np.float64)[None, :]
    ys = np.arange(top, bottom, dtype=np.float64)[:, None]
    sx = np.minimum(np.arange(side) // PITCH, n - 1)[None, :]
    sy = np.minimum(np.arange(top, bottom) // PITCH, n - 1)[:, None]
    band = np.full((bottom - top, side), BACKGROUND, np.float32)
    for x, y, r, nuc in (first, second):
        px, py, pr, pn = x[sy, sx], y[sy, sx], r[sy, sx], nuc[sy, sx]
        dx, dy = xs - px, ys - py
        inside = dx * dx + dy * dy <= pr * pr
        band[inside] = RED
        ex, ey = dx - 0.3 * pr, dy + 0.2 * pr
        band[inside & pn & (ex * ex + ey * ey <= (0.5 * pr) ** 2)] = NUCLEUS
    return band


def draw(side, seed):
    """The slide's gray image, the number of cells and of nuclei drawn."""
    first, second, n = slots(side, seed)
    rng = np.random.default_rng(seed + 1)
    gray = np.empty((side, side), np.uint8)
    halo = 4
    for top in range(0, side, 1024):
        bottom = min(side, top + 1024)
        lo, hi = max(0, top - halo), min(side, bottom + halo)
        band = ndi.gaussian_filter(clean_rows(first, second, n, lo, hi, side), 1.0, mode="nearest")
        band = band[top - lo : top - lo + bottom - top]
        band += rng.normal(0.0, NOISE, band.shape).astype(np.float32)
        gray[top:bottom] = np.clip(np.rint(band), 0, 255).astype(np.uint8)
    cells = int(np.count_nonzero(first[2] > 0) + np.count_nonzero(second[2] > 0))
    nuclei = int(np.count_nonzero(first[3]) + np.count_nonzero(second[3]))
    return gray, cells, nuclei


def run(command, scratch):
    """Wall seconds, CPU seconds and peak RSS in MB of one child, and its status.

    GNU time measures the child: a child forked from this script directly would
    report at least the script's own peak (Linux keeps the parent's high-water mark
    across fork and exec)."""
    record = scratch / "time.txt"
    start = time.perf_counter()
    timed = ["/usr/bin/time", "-v", "-o", str(record), *command]
    code = subprocess.run(timed, check=False).returncode
    wall = time.perf_counter() - start
    fields = {}
    for line in record.read_text().splitlines():
        key, _, value = line.strip().rpartition(": ")
        fields[key] = value
    cpu = float(fields["User time (seconds)"]) + float(fields["System time (seconds)"])
    return wall, cpu, int(fields["Maximum resident set size (kbytes)"]) / 1024, code


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build")
    parser.add_argument("--side", type=int, default=20000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--keep")
    parser.add_argument("--extra", default="", help="more options for the objects run")
    args = parser.parse_args()
    batch = Path(args.build).resolve() / "histseg-batch"
    if not batch.is_file():
        sys.exit(f"{batch} not found: build histseg-batch first")
    scratch = Path(args.keep) if args.keep else Path(tempfile.mkdtemp())
    scratch.mkdir(parents=True, exist_ok=True)
    try:
        start = time.perf_counter()
        gray, cells, nuclei = draw(args.side, args.seed)
        slide = scratch / "slide.tif"
        tifffile.imwrite(slide, gray, tile=(512, 512))
        del gray
        drawn = time.perf_counter() - start
        print(f"slide: {args.side} x {args.side}, {cells} cells ({nuclei} with a nucleus), "
              f"{slide.stat().st_size / 2**20:.0f} MB, drawn in {drawn:.1f} s")
        print(f"machine: {os.cpu_count()} CPUs, load average {os.getloadavg()[0]:.1f}")
        plain = [str(batch), "-q", "-j", "1", "--force", "-o", str(scratch / "plain"), str(slide)]
        objects = [str(batch), "-q", "-j", "1", "--force", "-o", str(scratch / "objects"),
                   "--objects", "auto", "--split", *shlex.split(args.extra), str(slide)]
        print(f"{'run':<28} {'wall s':>8} {'CPU s':>8} {'peak MB':>9} {'status':>7}")
        failed = False
        for name, command in (("without objects", plain),
                              ("--objects auto --split " + args.extra, objects)):
            wall, cpu, rss, code = run(command, scratch)
            failed |= code != 0
            print(f"{name:<28} {wall:8.2f} {cpu:8.2f} {rss:9.0f} {code:7d}")
        table = scratch / "objects" / "slide" / "objects.csv"
        if table.is_file():
            with table.open(newline="") as f:
                rows = list(csv.DictReader(f))
            per = {}
            for row in rows:
                per[row["level"]] = per.get(row["level"], 0) + 1
            print(f"objects: {len(rows)} ({', '.join(f'level {k}: {v}' for k, v in per.items())}); "
                  f"drawn: {cells} cells, {nuclei} nuclei")
        return 1 if failed else 0
    finally:
        if not args.keep:
            subprocess.run(["rm", "-rf", str(scratch)], check=False)


if __name__ == "__main__":
    sys.exit(main())
