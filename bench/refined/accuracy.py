#!/usr/bin/env python3
"""Pixel accuracy of histseg-batch's class limits, the analysis's own and refined,
beside 4-class multi-Otsu, on drawn smear scenes whose every pixel's kind is known.

    bench/refined/accuracy.py BUILD_DIR [--keep DIR]

Draws each scene at 1200 and 2400 px (the same cells at twice the size, fresh noise),
runs histseg-batch on the PNGs with --limits analysis and --limits refined, and
prints a Markdown table. Kinds: background, cell (red cells and the white cells'
cytoplasm, one kind), nucleus. Each class counts for the kind it mostly holds.
"""
import json
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np
from skimage.filters import threshold_multiotsu
from skimage.io import imsave

BACKGROUND, CELL, NUCLEUS = 0, 1, 2


def draw(side, cells, seed):
    """A smear of `side` px: background ~215, red cells ~150, white cells 160 with
    nuclei ~70, noise of sd 6 on every pixel. `cells` scales the number of cells (0:
    background alone). Returns (gray uint8, kind uint8)."""
    layout = np.random.default_rng(seed)
    noise = np.random.default_rng(seed * 1000 + side)
    yy, xx = np.mgrid[0:side, 0:side] / side
    mean = np.full((side, side), 215.0)
    kind = np.zeros((side, side), np.uint8)
    for _ in range(int(40 * cells)):
        cx, cy, r = layout.uniform(0.05, 0.95), layout.uniform(0.05, 0.95), layout.uniform(0.02, 0.03)
        disc = (xx - cx) ** 2 + (yy - cy) ** 2 <= r * r
        mean[disc], kind[disc] = 150.0, CELL
    for _ in range(int(3 * cells)):
        cx, cy, r = layout.uniform(0.1, 0.9), layout.uniform(0.1, 0.9), layout.uniform(0.04, 0.05)
        d2 = (xx - cx) ** 2 + (yy - cy) ** 2
        mean[d2 <= r * r], kind[d2 <= r * r] = 160.0, CELL
        core = d2 <= (0.55 * r) ** 2
        mean[core], kind[core] = 70.0, NUCLEUS
    gray = np.clip(np.rint(mean + noise.normal(0.0, 6.0, mean.shape)), 0, 255).astype(np.uint8)
    return gray, kind


def classes_of(gray, limits):
    """Class index of every pixel under class limits (each the last gray of its class)."""
    return np.searchsorted(np.asarray(limits), gray, side="left")


def accuracy(classes, kind):
    """Each class mapped to the kind it mostly holds; the share of pixels that agree."""
    right = 0
    for c in np.unique(classes):
        right += np.bincount(kind[classes == c], minlength=3).max()
    return right / kind.size


def batch(build, folder, limits):
    out = folder / f"out-{limits}"
    subprocess.run([str(build / "histseg-batch"), "-q", "--limits", limits, "-o", str(out),
                    str(folder / "scenes")], check=True)
    rows = [json.loads(line) for line in (out / "summary.jsonl").read_text().splitlines()]
    return {Path(r["input"]).stem: r for r in rows}


def main():
    build = Path(sys.argv[1])
    keep = Path(sys.argv[sys.argv.index("--keep") + 1]) if "--keep" in sys.argv else None
    folder = keep or Path(tempfile.mkdtemp(prefix="histseg-refined-"))
    (folder / "scenes").mkdir(parents=True, exist_ok=True)
    # An output of an earlier run would be taken as up to date.
    for limits in ("analysis", "refined"):
        subprocess.run(["rm", "-rf", str(folder / f"out-{limits}")], check=True)
    scenes = {}
    for name, cells, seed in [("smear-a", 1.0, 1), ("smear-b", 1.0, 2), ("dense", 2.0, 3),
                              ("sparse", 0.4, 4), ("background", 0.0, 5)]:
        for side in (1200, 2400):
            gray, kind = draw(side, cells, seed)
            stem = f"{name}-{side}"
            imsave(folder / "scenes" / f"{stem}.png", gray, check_contrast=False)
            scenes[stem] = (gray, kind)
    rows = {limits: batch(build, folder, limits) for limits in ("analysis", "refined")}
    print("| scene | px | cells % (truth) | default limits | acc. | top class % | "
          "refined limits | acc. | top class % | flags (refined) | multi-Otsu | acc. |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for stem, (gray, kind) in scenes.items():
        cells = 100 * np.mean(kind != BACKGROUND)
        cols = []
        for limits in ("analysis", "refined"):
            row = rows[limits][stem]
            classes = classes_of(gray, row["limits"])
            top = 100 * max(row["shares"])
            cols += [";".join(map(str, row["limits"])), f"{accuracy(classes, kind):.4f}", f"{top:.1f}"]
        flags = " ".join(rows["refined"][stem]["flags"]) or "-"
        try:
            otsu = threshold_multiotsu(gray, classes=4)
            ocols = [";".join(str(int(t)) for t in otsu),
                     f"{accuracy(np.digitize(gray, otsu), kind):.4f}"]
        except ValueError:
            ocols = ["-", "-"]
        name, side = stem.rsplit("-", 1)
        print(f"| {name} | {side} | {cells:.1f} | " + " | ".join(cols) + f" | {flags} | "
              + " | ".join(ocols) + " |")


if __name__ == "__main__":
    main()
