#!/usr/bin/env python3
"""Cells counted against drawn truth: histseg-batch's objects beside a scikit-image
pipeline, on smears whose every cell is known, in one run.

    bench/objects/smears.py BUILD_DIR [--side 1200] [--seed 1] [--keep DIR]
    bench/objects/smears.py BUILD_DIR --timing N [--repeat 3]

BUILD_DIR holds histseg-batch. The script draws five smears of the same cells
(bright background, red cells about 36 px across, touching pairs, white cells with a
dark nucleus): clean, with added noise of sd 12 and of sd 20, the clean one as
12-bit samples in a 16-bit PNG, and one crossed by a pen stroke that a mask leaves
out. On each it runs

    histseg-batch --objects auto --split

and the peer pipeline on the same pixels: Otsu's threshold, holes filled, objects
below the minimum area removed, the distance transform, its peaks and a watershed
from them, regionprops. Objects are matched to cells at IoU > 0.6; a cell is cut
when two objects each hold a quarter of it. The peer's minimum area is a tenth of
the median cell's area and its peaks at least a third of the cell radius apart,
both from the drawn truth (the best case for it).

With --timing N it draws N clean 1024 x 1024 smears instead and times histseg-batch
on them with and without `--objects auto --split`, at -j 1 and -j 8 (the median of
--repeat runs, each with --force), with the peak resident memory of each run and
that memory per pixel of one image.

It then times, on the class map histseg-batch made of the clean smear, the library
through the Python module against scikit-image's label + regionprops_table (holes
kept, every region) and against its watershed pipeline, and checks that the counts
of the first pair are equal.
"""

import argparse
import csv
import json
import resource
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
from scipy import ndimage as ndi
from skimage.feature import peak_local_max
from skimage.filters import gaussian, threshold_otsu
from skimage.io import imread, imsave
from skimage.measure import label, regionprops_table
from skimage.morphology import remove_small_objects
from skimage.segmentation import watershed

BACKGROUND = 212
RED = 150
CYTOPLASM = 178
NUCLEUS = 95


def place(rng, side, radii, taken):
    """A centre for a group of discs (offsets, radii) clear of every taken disc."""
    for _ in range(10000):
        cx, cy = rng.uniform(30, side - 30, size=2)
        ok = True
        for (ox, oy, r) in radii:
            for (tx, ty, tr) in taken:
                if np.hypot(cx + ox - tx, cy + oy - ty) < r + tr + 4:
                    ok = False
                    break
            if not ok:
                break
        if ok:
            return cx, cy
    raise RuntimeError("no room for another cell")


def draw_cells(side, seed):
    """The clean smear (float gray), the truth labels and the cells' kinds."""
    rng = np.random.default_rng(seed)
    yy, xx = np.mgrid[0:side, 0:side].astype(np.float64)
    gray = np.full((side, side), float(BACKGROUND))
    truth = np.zeros((side, side), np.int32)
    best = np.full((side, side), np.inf)
    taken, kinds = [], []
    scale = side / 1200.0

    def disc(cx, cy, r, value, cell):
        d = np.hypot(xx - cx, yy - cy) / r
        inside = d <= 1
        gray[inside] = value
        if cell:
            mine = inside & (d < best)
            truth[mine] = cell
            best[mine] = d[mine]

    groups = [("single", 1)] * int(84 * scale * scale) + [("pair", 2)] * int(15 * scale * scale) \
        + [("white", 1)] * int(12 * scale * scale)
    rng.shuffle(groups)
    for kind, n in groups:
        if kind == "pair":
            r1, r2 = rng.uniform(16, 20, size=2)
            gap = (r1 + r2) * rng.uniform(0.82, 0.95)
            angle = rng.uniform(0, np.pi)
            discs = [(0, 0, r1), (gap * np.cos(angle), gap * np.sin(angle), r2)]
        elif kind == "white":
            discs = [(0, 0, rng.uniform(22, 26))]
        else:
            discs = [(0, 0, rng.uniform(16, 20))]
        cx, cy = place(rng, side, discs, taken)
        for ox, oy, r in discs:
            cell = len(kinds) + 1
            kinds.append(kind)
            taken.append((cx + ox, cy + oy, r))
            if kind == "white":
                disc(cx, cy, r, CYTOPLASM, cell)
                # A nucleus of three lobes.
                for k in range(3):
                    a = 2 * np.pi * k / 3 + rng.uniform(0, 1)
                    disc(cx + 0.35 * r * np.cos(a), cy + 0.35 * r * np.sin(a), 0.38 * r, NUCLEUS, 0)
            else:
                disc(cx + ox, cy + oy, r, RED, cell)
    # Soft edges, as a lens draws them.
    gray = gaussian(gray, sigma=1.0, preserve_range=True)
    return gray, truth, kinds


def as8(gray):
    return np.clip(np.rint(gray), 0, 255).astype(np.uint8)


def scenes(side, seed):
    """name -> (image array to write, truth, mask or None)."""
    gray, truth, kinds = draw_cells(side, seed)
    rng = np.random.default_rng(seed + 100)
    out = {"clean": (as8(gray), truth, None)}
    for sd in (12, 20):
        out[f"noise{sd}"] = (as8(gray + rng.normal(0, sd, gray.shape)), truth, None)
    twelve = np.clip(np.rint(gray * 16 + rng.normal(0, 16, gray.shape)), 0, 4095).astype(np.uint16)
    out["12bit"] = (twelve, truth, None)
    # A pen stroke: a dark band across, masked out. Cells it crosses are left out of the
    # truth (what is left of them is neither a cell to find nor a false object).
    yy, xx = np.mgrid[0:side, 0:side]
    stroke = np.abs((yy - 0.3 * side) - 0.4 * (xx - 0.0)) < 6
    pen = as8(np.where(stroke, 40.0, gray))
    visible = truth.copy()
    crossed = np.unique(truth[stroke])
    visible[np.isin(visible, crossed[crossed > 0])] = -1
    mask = np.where(stroke, 0, 255).astype(np.uint8)
    out["pen"] = (pen, visible, mask)
    return out, kinds


def match(found, truth):
    """Cells matched (IoU > 0.6), false objects, cut cells, for labels against truth
    (truth -1: a cell whose objects do not count either way)."""
    cells = [c for c in np.unique(truth) if c > 0]
    ignored = set(np.unique(found[truth == -1]).tolist()) - {0}
    f = found.ravel().astype(np.int64)
    t = truth.ravel().astype(np.int64)
    both = (f > 0) & (t > 0)
    pairs, inter = np.unique(np.stack([f[both], t[both]]), axis=1, return_counts=True)
    farea = np.bincount(f, minlength=f.max() + 1)
    tarea = np.bincount(np.maximum(t, 0), minlength=t.max() + 1)
    matched_objects, matched_cells, cut = set(), set(), 0
    share = {}
    for (o, c), n in zip(pairs.T, inter):
        share.setdefault(c, []).append(n / tarea[c])
        if n / (farea[o] + tarea[c] - n) > 0.6:
            matched_objects.add(o)
            matched_cells.add(c)
    for c in cells:
        if sum(1 for s in share.get(c, []) if s >= 0.25) >= 2:
            cut += 1
    objects = set(np.unique(f).tolist()) - {0}
    false = len(objects - matched_objects - ignored)
    return {"cells": len(cells), "objects": len(objects - ignored), "matched": len(matched_cells),
            "false": false, "cut": cut}


def peer(image, mask, truth):
    """Otsu -> fill holes -> remove small -> distance transform -> peaks -> watershed."""
    gray = image.astype(np.float64)
    inside = mask > 0 if mask is not None else np.ones(gray.shape, bool)
    t = threshold_otsu(gray[inside])
    fg = (gray < t) & inside
    fg = ndi.binary_fill_holes(fg)
    areas = np.bincount(truth.ravel()[truth.ravel() > 0])
    median = float(np.median(areas[areas > 0]))
    fg = remove_small_objects(fg, min_size=int(median / 10))
    dist = ndi.distance_transform_edt(fg)
    radius = np.sqrt(median / np.pi)
    regions = label(fg)
    peaks = peak_local_max(dist, min_distance=max(1, int(radius / 3)), labels=regions,
                           exclude_border=False)
    markers = np.zeros(fg.shape, np.int32)
    markers[tuple(peaks.T)] = np.arange(1, len(peaks) + 1)
    out = watershed(-dist, markers, mask=fg)
    regionprops_table(out, properties=("label", "area", "perimeter", "centroid"))
    return out


def run_batch(build, images, out, extra):
    cmd = [str(build / "histseg-batch"), "-q", "--force", "-j", "8", "-o", str(out)] + extra
    subprocess.run(cmd + [str(p) for p in images], check=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--side", type=int, default=1200)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--keep")
    parser.add_argument("--timing", type=int)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    build = Path(args.build)
    if args.timing:
        timing(build, args.timing, args.repeat)
        return
    drawn, kinds = scenes(args.side, args.seed)
    with tempfile.TemporaryDirectory() as scratch:
        work = Path(args.keep) if args.keep else Path(scratch)
        work.mkdir(parents=True, exist_ok=True)
        rows = []
        for name, (image, truth, mask) in drawn.items():
            path = work / f"{name}.png"
            imsave(path, image, check_contrast=False)
            extra = ["--objects", "auto", "--split"]
            if mask is not None:
                imsave(work / f"{name}_mask.png", mask, check_contrast=False)
                extra += ["--mask", str(work / f"{name}_mask.png")]
            run_batch(build, [path], work / f"out-{name}", extra)
            folder = work / f"out-{name}" / name
            labels = imread(folder / "labels.tif")
            result = json.loads((folder / "result.json").read_text())
            ours = match(labels, truth)
            theirs = match(peer(image, mask, np.maximum(truth, 0)), truth)
            rows.append((name, ours, theirs, result.get("objects", {})))
        print("| image | cells | histseg objects | matched | false | cut | peer objects | matched "
              "| false | cut | histseg's choice |")
        print("|---|---|---|---|---|---|---|---|---|---|---|")
        for name, o, p, chosen in rows:
            print(f"| {name} | {o['cells']} | {o['objects']} | {o['matched']} | {o['false']} | "
                  f"{o['cut']} | {p['objects']} | {p['matched']} | {p['false']} | {p['cut']} | "
                  f"{chosen.get('choice')} {chosen.get('levels')}, min-area {chosen.get('min_area')}, "
                  f"h {chosen.get('split_height')} |")
        time_class_map(build, work)


def timing(build, count, repeat):
    """histseg-batch with and without the objects, on `count` 1024 px smears."""
    with tempfile.TemporaryDirectory() as scratch:
        work = Path(scratch)
        images = []
        for k in range(count):
            gray, _, _ = draw_cells(1024, 100 + k)
            path = work / f"smear{k:02d}.png"
            imsave(path, as8(gray), check_contrast=False)
            images.append(str(path))
        print(f"{count} smears of 1024 x 1024, median of {repeat} runs")
        print("| -j | without --objects: s | CPU s | RSS MB | with --objects auto --split: s "
              "| CPU s | RSS MB | ratio | CPU ratio | bytes a pixel more |")
        print("|---|---|---|---|---|---|---|---|---|---|")
        for jobs in (1, 8):
            figures = []
            for extra in ([], ["--objects", "auto", "--split"]):
                runs = []
                for _ in range(repeat):
                    cmd = ["/usr/bin/time", "-f", "%M", str(build / "histseg-batch"), "-q",
                           "--force", "-j", str(jobs), "-o", str(work / "out")] + extra + images
                    # Wall and CPU time to the microsecond (/usr/bin/time gives hundredths
                    # of a second, a tenth of these runs); time's own share is negligible.
                    before = resource.getrusage(resource.RUSAGE_CHILDREN)
                    start = time.perf_counter()
                    done = subprocess.run(cmd, capture_output=True, text=True, check=True)
                    seconds = time.perf_counter() - start
                    after = resource.getrusage(resource.RUSAGE_CHILDREN)
                    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
                    kb = int(done.stderr.strip().splitlines()[-1])
                    runs.append((seconds, kb, cpu))
                # Medians of each figure: the CPU time (user + sys) depends less on the
                # machine's load than the wall time.
                figures.append(tuple(sorted(r[i] for r in runs)[len(runs) // 2] for i in range(3)))
            (t0, m0, c0), (t1, m1, c1) = figures
            per_pixel = (m1 - m0) * 1024 / (1024 * 1024) / jobs
            print(f"| {jobs} | {t0:.3f} | {c0:.3f} | {m0 / 1024:.0f} | {t1:.3f} | {c1:.3f} | "
                  f"{m1 / 1024:.0f} | {t1 / t0:.2f} | {c1 / c0:.2f} | {per_pixel:.1f} |")


def time_class_map(build, work):
    """The library against scikit-image on the clean smear's class map."""
    sys.path.insert(0, str(build / "python"))
    import histseg  # noqa: E402

    levelled = imread(work / "out-clean" / "clean" / "levelled.png")
    gray = imread(work / "clean.png")
    result = json.loads((work / "out-clean" / "clean" / "result.json").read_text())
    chosen = result["objects"]["levels"]

    def ours_plain():
        return histseg.objects(levelled, gray, levels=chosen, keep_holes=True, min_area=1)

    def theirs_plain():
        regions = label(np.isin(levelled, chosen) * levelled, connectivity=2)
        # Regions of one level: label each chosen level on its own, as the library does.
        total = np.zeros(levelled.shape, np.int32)
        n = 0
        for level in chosen:
            lab = label(levelled == level, connectivity=2)
            total[lab > 0] = lab[lab > 0] + n
            n += lab.max()
        del regions
        return regionprops_table(total, gray, properties=("label", "area", "perimeter", "centroid",
                                                          "bbox", "intensity_mean"))

    def ours_split():
        return histseg.objects(levelled, gray, levels=chosen, split=True)

    def theirs_split():
        fg = ndi.binary_fill_holes(np.isin(levelled, chosen))
        fg = remove_small_objects(fg, min_size=100)
        dist = ndi.distance_transform_edt(fg)
        peaks = peak_local_max(dist, min_distance=6, labels=label(fg), exclude_border=False)
        markers = np.zeros(fg.shape, np.int32)
        markers[tuple(peaks.T)] = np.arange(1, len(peaks) + 1)
        return regionprops_table(watershed(-dist, markers, mask=fg), gray,
                                 properties=("label", "area", "perimeter", "centroid", "bbox",
                                             "intensity_mean"))

    def timed(f, n=7):
        times, out = [], None
        for _ in range(n):
            start = time.perf_counter()
            out = f()
            times.append(time.perf_counter() - start)
        return sorted(times)[n // 2] * 1000, out

    a_ms, a = timed(ours_plain)
    b_ms, b = timed(theirs_plain)
    c_ms, c = timed(ours_split)
    d_ms, d = timed(theirs_split)
    count_a, count_b = len(a[1]["id"]), len(b["label"])
    print()
    print(f"class map {levelled.shape[1]} x {levelled.shape[0]}, levels {chosen}")
    print("| | objects | ms (median of 7) |")
    print("|---|---|---|")
    print(f"| histseg.objects, holes kept, min-area 1 | {count_a} | {a_ms:.1f} |")
    print(f"| skimage label + regionprops_table | {count_b} | {b_ms:.1f} |")
    print(f"| histseg.objects --split (defaults) | {len(c[1]['id'])} | {c_ms:.1f} |")
    print(f"| skimage fill, remove small, edt, peaks, watershed, regionprops | {len(d['label'])} "
          f"| {d_ms:.1f} |")
    if count_a != count_b:
        print(f"COUNTS DIFFER: {count_a} against {count_b}")
        sys.exit(1)


if __name__ == "__main__":
    main()
