#!/usr/bin/python3
"""Seconds of histseg.load and histseg.analyse per image file, by the histogram of the
whole image (load's default) next to the 170 x 170 grid (histogram="grid"), and for
16-bit files under the automatic window next to their high byte; in one run, the
rows of each file taking turns.

Usage (from the source tree, after building):

    PYTHONPATH=build/python /usr/bin/python3 python/bench/bench_load.py [--repeats R]

The files (PNG, made once with Pillow before any timing, in a temporary directory):
an 8-bit gray 1200 x 1200, an 8-bit gray 4000 x 3000, an 8-bit RGB 2000 x 1500 and a
16-bit gray 2000 x 1500 of 12-bit samples, plus a mask file of the 4000 x 3000 one.
Every row is R loads followed by the analysis of what was loaded; the median, lowest
and highest of its loads and the median of its analyses are printed. The rows of one
file run in turn (row 1, row 2, ..., row 1, ...), so that a change of the machine's
load touches them alike. Before timing, the script checks that the whole-image
analysis of every file equals analyse_image of its gray (and mask), and stops if not.
"""

import argparse
import os
import statistics
import sys
import tempfile
import time

import numpy as np

import histseg


def _files(directory):
    from PIL import Image

    rng = np.random.default_rng(11)

    def blobs(shape, levels=(60, 120, 190)):
        patch = 16
        labels = rng.integers(0, len(levels), size=(-(-shape[0] // patch), -(-shape[1] // patch)))
        base = np.kron(labels, np.ones((patch, patch), dtype=np.int64))[:shape[0], :shape[1]]
        return (np.asarray(levels)[base] + rng.normal(0, 9, size=shape)).clip(0, 255).astype(np.uint8)

    made = {}

    def save(name, array, mode=None):
        path = os.path.join(directory, name)
        Image.fromarray(array, mode).save(path)
        made[name] = path

    save("gray-1200x1200.png", blobs((1200, 1200)))
    save("gray-4000x3000.png", blobs((3000, 4000)))
    save("rgb-2000x1500.png", np.stack([blobs((1500, 2000)) for _ in range(3)], axis=-1))
    save("deep-2000x1500.png", (blobs((1500, 2000)).astype(np.uint16) * 16), "I;16")
    keep = np.full((3000, 4000), 255, dtype=np.uint8)
    keep[:, :400] = 0
    save("mask-4000x3000.png", keep)
    return made


def _rows(files):
    mask = files["mask-4000x3000.png"]
    return [
        ("gray-1200x1200.png", "grid", {"histogram": "grid"}),
        ("gray-1200x1200.png", "image", {}),
        ("gray-4000x3000.png", "grid", {"histogram": "grid"}),
        ("gray-4000x3000.png", "image", {}),
        ("gray-4000x3000.png", "image, mask file", {"mask": mask}),
        ("rgb-2000x1500.png", "grid", {"histogram": "grid"}),
        ("rgb-2000x1500.png", "image", {}),
        ("deep-2000x1500.png", "image, high-byte", {"window": "high-byte"}),
        ("deep-2000x1500.png", "image, auto window", {}),
        ("deep-2000x1500.png", "grid, auto window", {"histogram": "grid"}),
    ]


def _check(files, rows):
    for name, _, kwargs in rows:
        loaded = histseg.load(files[name], **kwargs)
        if loaded.histogram != "image":
            continue
        if histseg.analyse(loaded) != histseg.analyse_image(loaded.gray, mask=loaded.mask):
            sys.exit(f"bench_load.py: the analysis of {name} ({kwargs}) is not analyse_image's")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeats", type=int, default=7)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as directory:
        files = _files(directory)
        rows = _rows(files)
        _check(files, rows)
        loads = {k: [] for k in range(len(rows))}
        analyses = {k: [] for k in range(len(rows))}
        for _ in range(args.repeats):
            for k, (name, _, kwargs) in enumerate(rows):
                start = time.perf_counter()
                loaded = histseg.load(files[name], **kwargs)
                middle = time.perf_counter()
                histseg.analyse(loaded)
                end = time.perf_counter()
                loads[k].append(middle - start)
                analyses[k].append(end - middle)
    try:
        load_average = "%.1f" % os.getloadavg()[0]
    except OSError:
        load_average = "?"
    print(f"histseg {histseg.__version__}, {args.repeats} repeats, load average {load_average}")
    print(f"{'file':22} {'histogram':22} {'load median':>11} {'(low-high)':>17} {'analyse':>9}")
    for k, (name, label, _) in enumerate(rows):
        t = loads[k]
        print(f"{name:22} {label:22} {statistics.median(t) * 1e3:9.1f} ms "
              f"({min(t) * 1e3:6.1f}-{max(t) * 1e3:6.1f}) {statistics.median(analyses[k]) * 1e3:7.2f} ms")


if __name__ == "__main__":
    main()
