#!/usr/bin/env python3
"""The objects library against scikit-image and scipy on the same class map, in one run.

    bench/objects/compare.py BUILD_DIR [REPETITIONS]

BUILD_DIR is a build with -DHISTSEG_BUILD_BENCH=ON (histseg_objects_bench in it).
The benchmark program makes the 1024 x 1024 smear, analyses its file into a class
map, times the library on it and dumps the map; this script then times, on that
same map and gray image, with the same number of repetitions (medians):

- scikit-image's label (8-connected, every value its own regions, as the library
  does without --join) and regionprops_table with area, perimeter, centroid, bbox,
  intensity_mean and equivalent diameter, against the library with min-area 1
  (every region measured, the standard deviation of gray too);
- scipy's distance_transform_edt with scikit-image's label, peak_local_max and
  watershed on the mask of the chosen classes, then the same regionprops_table,
  against the library with --join and --split at min-area 1; both with the
  min-distance the library chooses at its default min-area (at min-area 1 the median
  region is a speck of noise).

Everything runs on one core: OpenCV with one thread (the program's default), numpy
and scikit-image single-threaded by nature.
"""

import json
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
from scipy import ndimage as ndi
from skimage.feature import peak_local_max
from skimage.measure import label, regionprops_table
from skimage.segmentation import watershed

PROPERTIES = ("label", "area", "perimeter", "centroid", "bbox", "intensity_mean", "equivalent_diameter_area")


def median_ms(function, repetitions):
    times = []
    result = None
    for _ in range(repetitions):
        start = time.perf_counter()
        result = function()
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times), result


def main():
    build = Path(sys.argv[1])
    repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    with tempfile.TemporaryDirectory() as scratch:
        dump = Path(scratch)
        out = dump / "ours.json"
        subprocess.run([str(build / "histseg_objects_bench"), "--dump", str(dump),
                        f"--benchmark_repetitions={repetitions}", "--benchmark_report_aggregates_only=true",
                        f"--benchmark_out={out}", "--benchmark_out_format=json"],
                       check=True, stdout=subprocess.DEVNULL)
        ours = {b["run_name"]: b for b in json.loads(out.read_text())["benchmarks"]
                if b.get("aggregate_name") == "median"}
        info = json.loads((dump / "info.json").read_text())
        side = info["side"]
        class_map = np.fromfile(dump / "class_map.raw", dtype=np.int32).reshape(side, side)
        gray = np.fromfile(dump / "gray.raw", dtype=np.uint8).reshape(side, side)

    levels = info["levels"]
    chosen = np.isin(class_map, levels)
    only_chosen = np.where(chosen, class_map, 0)

    def skimage_objects():
        labels = label(only_chosen, background=0, connectivity=2)
        return regionprops_table(labels, gray, properties=PROPERTIES)

    def skimage_split():
        distance = ndi.distance_transform_edt(chosen)
        regions = label(chosen, background=0, connectivity=2)
        peaks = peak_local_max(distance, min_distance=info["min_distance"], labels=regions, exclude_border=False)
        markers = np.zeros(chosen.shape, dtype=np.int32)
        markers[tuple(peaks.T)] = np.arange(1, len(peaks) + 1)
        pieces = watershed(-distance, markers, mask=chosen)
        return regionprops_table(pieces, gray, properties=PROPERTIES)

    plain_ms, plain = median_ms(skimage_objects, repetitions)
    split_ms, split = median_ms(skimage_split, repetitions)

    def ms(name):
        b = ours[name]
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        return b["real_time"] * scale

    rows = [
        ("analysis of the PNG file (load + histogram + levelling)", ms("BM_Analysis_Png"), None),
        ("analysis of the TIFF file (uncompressed)", ms("BM_Analysis_Tiff"), None),
        ("objects, default min-area (10)", ms("BM_Objects"), ours["BM_Objects"].get("objects")),
        ("objects, min-area 1", ms("BM_Objects_MinArea1"), ours["BM_Objects_MinArea1"].get("objects")),
        ("scikit-image label + regionprops_table", plain_ms, len(plain["label"])),
        ("objects --split, default min-area", ms("BM_Objects_Split"), ours["BM_Objects_Split"].get("objects")),
        ("objects --join --split, min-area 1", ms("BM_Objects_JoinSplit"), ours["BM_Objects_JoinSplit"].get("objects")),
        ("scipy EDT + scikit-image peak_local_max + watershed + regionprops_table", split_ms, len(split["label"])),
    ]
    print(f"class map {side} x {side}, object levels {levels}, split min-distance {info['min_distance']}, "
          f"{repetitions} repetitions (medians)\n")
    print("| | ms | objects |")
    print("|---|---:|---:|")
    for name, value, count in rows:
        print(f"| {name} | {value:.2f} | {'' if count is None else int(count)} |")
    print()
    print(f"scikit-image label + regionprops / ours (min-area 1): {plain_ms / ms('BM_Objects_MinArea1'):.1f}x")
    print(f"scipy + scikit-image watershed / ours (--join --split): {split_ms / ms('BM_Objects_JoinSplit'):.1f}x")
    print(f"ours (default) / analysis of the PNG: {ms('BM_Objects') / ms('BM_Analysis_Png'):.2f}")


if __name__ == "__main__":
    main()
