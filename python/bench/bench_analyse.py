#!/usr/bin/python3
"""Images per second of histseg.analyse on 170 x 170 uint8 arrays, next to
scikit-image's multi-level Otsu threshold (3 and 4 classes) followed by
numpy.digitize on the same arrays, on one thread and on all threads; and of
histseg.analyse_many and histseg.analyse_iter, which run a whole list on threads of
the library.

Usage (from the source tree, after building):

    PYTHONPATH=build/python /usr/bin/python3 python/bench/bench_analyse.py [--images N]
        [--repeats R] [--threads T] [--seconds S] [--no-otsu]

Every method gets the same list of N different images (the bundled sample shifted
and with noise), made once before any timing. A pass of a method goes through the
list as many times as makes it last about S seconds on one thread (estimated from a
warm-up pass); each row is R passes, taken in turn with the other rows of the same
method, and the median, lowest and highest rates are printed. Every method keeps the
results of one time through the list, as a caller collecting them would. The
parallel rows split a pass into T interleaved parts, one per thread of a
ThreadPoolExecutor, released together; analyse_many gets one call with threads=T for
every time through the list (each call hands its images to the threads and waits for
the last), and once more one call on the list repeated for the whole pass (its
results all kept), and analyse_iter one stream for the whole pass with threads=T (a generator going through
the list as many times, so that the stream reads the images as it goes). Before
timing, the script checks that the threaded analysis, analyse_many and analyse_iter
give the results of the serial one and that the levelled image equals apply_levels
on the same image, and stops if not.

scikit-image is used here only, as the point of comparison.
"""

import argparse
import collections
import os
import platform
import statistics
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import histseg

try:
    import skimage
    from skimage.filters import threshold_multiotsu
except ImportError:  # pragma: no cover - the comparison needs it
    sys.exit("bench_analyse.py needs scikit-image (Debian: python3-skimage)")

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))


def make_images(count):
    text = histseg.read_text(os.path.join(ROOT, "data", "blood_cells.txt"), warn=False)
    base = text.image.astype(np.int16)
    rng = np.random.default_rng(2026)
    out = []
    for k in range(count):
        noisy = base + (k % 41) - 20 + rng.integers(-4, 5, size=base.shape)
        out.append(np.clip(noisy, 0, 255).astype(np.uint8))
    return out


def histseg_one(image):
    return histseg.analyse(image)


def otsu(classes):
    def run(image):
        thresholds = threshold_multiotsu(image, classes=classes)
        return np.digitize(image, bins=thresholds)

    run.__name__ = f"otsu{classes}"
    return run


class Many:
    """histseg.analyse_many: a pass is one call on the whole list."""

    __name__ = "analyse_many"


class LongList:
    """histseg.analyse_many: a pass is one call on the list repeated for the whole pass."""

    __name__ = "analyse_many, one long list"


class Stream:
    """histseg.analyse_iter: a pass is one stream, through the list as many times."""

    __name__ = "analyse_iter"


def one_pass(method, images, threads, loops=1):
    """Seconds for `loops` times through `images`. Every method keeps the results of
    one time through the list (as a caller collecting them would), so that each
    allocates and frees the same."""
    if isinstance(method, Many):
        t0 = time.perf_counter()
        for _ in range(loops):
            kept = histseg.analyse_many(images, threads=threads)
        del kept
        return time.perf_counter() - t0
    if isinstance(method, LongList):
        long_list = images * loops
        t0 = time.perf_counter()
        kept = histseg.analyse_many(long_list, threads=threads)
        del kept
        return time.perf_counter() - t0
    if isinstance(method, Stream):
        # One stream for the whole pass; the results of the last time through the
        # list are kept.
        t0 = time.perf_counter()
        source = (image for _ in range(loops) for image in images)
        kept = collections.deque(histseg.analyse_iter(source, threads=threads), maxlen=len(images))
        del kept
        return time.perf_counter() - t0
    parts = [images[k::threads] for k in range(threads)]

    def work(part):
        for _ in range(loops):
            kept = [method(image) for image in part]
        del kept

    if threads == 1:
        t0 = time.perf_counter()
        work(parts[0])
        return time.perf_counter() - t0
    start = threading.Barrier(threads + 1)

    def started(part):
        start.wait()
        work(part)

    with ThreadPoolExecutor(threads) as pool:
        futures = [pool.submit(started, part) for part in parts]
        start.wait()
        t0 = time.perf_counter()
        for f in futures:
            f.result()
        return time.perf_counter() - t0


def loops_for(method, images, seconds):
    """Times through the list for a one-thread pass of about `seconds`."""
    one_pass(method, images, 1)  # warm-up
    t = one_pass(method, images, 1)
    return max(1, round(seconds / t))


def check(images, threads):
    """The figures the timing relies on: threaded results and analyse_many's equal
    serial ones, and the levelled image is apply_levels of the image."""
    serial = [histseg.analyse(a) for a in images]
    with ThreadPoolExecutor(threads) as pool:
        parallel = list(pool.map(histseg.analyse, images))
    many = histseg.analyse_many(images, threads=threads)
    if hasattr(histseg, "analyse_iter"):
        stream = list(histseg.analyse_iter(iter(images), threads=threads))
        if stream != many or many != serial:
            sys.exit("check failed: analyse_iter, analyse_many and analyse differ")
    for a, s, p, m in zip(images, serial, parallel, many):
        if not (np.array_equal(s.levelled, p.levelled) and s.to_dict() == p.to_dict()):
            sys.exit("check failed: a threaded analysis differs from the serial one")
        if not (np.array_equal(s.levelled, m.levelled) and s.to_dict() == m.to_dict()):
            sys.exit("check failed: analyse_many differs from analyse")
        if not np.array_equal(histseg.apply_levels(a, s), s.levelled):
            sys.exit("check failed: apply_levels differs from the levelled image")
    classes = {len(r.classes) for r in serial}
    return min(classes), max(classes)


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--images", type=int, default=200, help="different images (default 200)")
    parser.add_argument("--repeats", type=int, default=5, help="passes per row (default 5)")
    parser.add_argument("--seconds", type=float, default=1.0,
                        help="length of a one-thread pass (default 1.0)")
    usable = len(os.sched_getaffinity(0))
    parser.add_argument("--no-otsu", action="store_true", help="leave scikit-image's rows out")
    parser.add_argument("--threads", default=str(usable),
                        help="thread counts of the parallel rows, comma-separated (default: the "
                             f"{usable} CPUs this process may use)")
    args = parser.parse_args()
    counts = [int(t) for t in args.threads.split(",")]
    if any(t < 1 for t in counts):
        parser.error("thread counts must be at least 1")
    counts = [1] + [t for t in counts if t != 1]

    images = make_images(args.images)
    low, high = check(images[:64], max(counts))
    print(f"histseg {histseg.__version__} ({histseg.__file__})")
    print(f"Python {platform.python_version()}, numpy {np.__version__}, scikit-image {skimage.__version__}")
    print(f"CPU: {cpu_model()}, {os.cpu_count()} CPUs, {usable} usable; "
          f"load average at the start: {', '.join(f'{x:.1f}' for x in os.getloadavg())}")
    print(f"{args.images} images of 170 x 170 uint8 ({low}..{high} histseg classes each), "
          f"{args.repeats} passes of about {args.seconds:g} s (one thread) per row; "
          f"threads: {', '.join(map(str, counts))}")
    print("check: threaded results, analyse_many and analyse_iter equal serial ones; "
          "apply_levels equals the levelled image")
    print()

    methods = [
        ("histseg.analyse", histseg_one),
        ("histseg.analyse_many", Many()),
        ("histseg.analyse_many, one list a pass", LongList()),
        # Not in builds of the module before it (kept so that they can be timed alike).
        *([("histseg.analyse_iter", Stream())] if hasattr(histseg, "analyse_iter") else []),
        ("threshold_multiotsu(classes=3) + digitize", otsu(3)),
        ("threshold_multiotsu(classes=4) + digitize", otsu(4)),
    ]
    if args.no_otsu:
        methods = [m for m in methods if m[0].startswith("histseg")]
    measured = {}
    for name, method in methods:
        loops = loops_for(method, images, args.seconds)
        for threads in counts:
            one_pass(method, images, threads)  # warm-up
            measured[name, threads] = []
        # The thread counts take turns, pass by pass, so that a change of the machine's
        # load during the run touches all of them alike.
        for _ in range(args.repeats):
            for threads in counts:
                seconds = one_pass(method, images, threads, loops)
                measured[name, threads].append(len(images) * loops / seconds)

    reference = statistics.median(measured.get(("threshold_multiotsu(classes=4) + digitize", 1),
                                               measured["histseg.analyse", 1]))
    width = max(len(name) for name, _ in methods)
    print(f"{'method':<{width}}  {'threads':>7}  {'images/s (median)':>17}  {'lowest':>9}  {'highest':>9}  "
          f"{'x otsu4, 1 thread' if not args.no_otsu else 'x analyse, 1 thread':>17}")
    for name, _ in methods:
        for threads in counts:
            r = measured[name, threads]
            median = statistics.median(r)
            print(f"{name:<{width}}  {threads:>7}  {median:>17.0f}  {min(r):>9.0f}  {max(r):>9.0f}  "
                  f"{median / reference:>16.1f}x")
    print()
    for name in [name for name, _ in methods if name.startswith("histseg")]:
        one = statistics.median(measured[name, 1])
        print(f"{name}: {1e6 / one:.0f} us an image on one thread; " + ", ".join(
            f"{statistics.median(measured[name, t]) / one:.1f}x on {t} threads" for t in counts[1:]))
    print(f"load average at the end: {', '.join(f'{x:.1f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
