"""Times reading the records of a Result: each attribute of the description, the
short forms, to_dict() and the module's own dict, in microseconds per read, on
results of the bundled sample and of a comb of 13 peaks (27 fits, 13 widenings).

    PYTHONPATH=build/python /usr/bin/python3 python/bench/bench_records.py [--repeats 9]

Runs with the module of an earlier build too (attributes it lacks are shown as -),
for the figures before and after. A row is the median of R runs (each as many reads
as take about 0.1 s), with the lowest and highest.
"""

import argparse
import os
import statistics
import sys
import time

import numpy as np

import histseg

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))

READS = ["classes", "completed", "fit_table", "fits", "flat_runs", "histogram", "longest_flat_run",
         "marks", "messages", "read", "scan_windows", "screened", "status", "unclassified", "widenings",
         "raw", "fit_marks", "b_min"]


def sample():
    with open(os.path.join(ROOT, "data", "blood_cells.txt"), "rb") as f:
        return np.array(f.read().split(), dtype=np.int64).reshape(170, 170).astype(np.uint8)


def comb():
    rng = np.random.default_rng(3)
    centres = rng.choice(np.arange(9, 255, 18), size=(170, 170))
    return np.clip(np.rint(rng.normal(centres, 1)), 0, 255).astype(np.uint8)


def per_read(read, repeats):
    count = 1
    while True:
        start = time.perf_counter()
        for _ in range(count):
            read()
        if time.perf_counter() - start > 0.1:
            break
        count *= 2
    runs = []
    for _ in range(repeats):
        start = time.perf_counter()
        for _ in range(count):
            read()
        runs.append((time.perf_counter() - start) / count * 1e6)
    return statistics.median(runs), min(runs), max(runs)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=9)
    args = parser.parse_args()
    results = {"sample": histseg.analyse(sample()), "comb": histseg.analyse(comb())}
    print(f"histseg {histseg.__version__} from {os.path.dirname(histseg.__file__)}")
    print(f"{'read':<28}" + "".join(f"{name + ' (µs)':>28}" for name in results))
    reads = [(name, lambda r, n=name: getattr(r, n)) for name in READS]
    reads += [("to_dict()", lambda r: r.to_dict())]
    if hasattr(histseg._core, "_result_dict_direct"):
        reads += [("_result_dict_direct()", histseg._core._result_dict_direct)]
    for label, read in reads:
        cells = []
        for result in results.values():
            try:
                read(result)
            except AttributeError:
                cells.append("-")
                continue
            median, low, high = per_read(lambda: read(result), args.repeats)
            cells.append(f"{median:.2f} ({low:.2f}-{high:.2f})")
        print(f"{label:<28}" + "".join(f"{c:>28}" for c in cells))
    return 0


if __name__ == "__main__":
    sys.exit(main())
