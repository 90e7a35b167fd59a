#!/usr/bin/python3
"""Seconds of the whole-image analysis of arrays as scikit-image users hold them, each
row beside the plain way in the same run:

- analyse_many of 512 x 512 uint8 and uint16 arrays on 1 and 8 threads, beside a
  loop of analyse_image;
- the machine's own ceiling for 8 threads: sha256 of 256 KB buffers (hashlib
  releases the GIL) on a ThreadPoolExecutor of 1 and 8 threads, work that shares
  nothing; and the same analysis as the first table in 8 processes at once, each
  with its own arrays on one thread, beside one such process alone: what 8
  threads could reach if they shared nothing at all;
- analyse_image of a 4096 x 4096 uint8 and an 8192 x 8192 uint16 array in Fortran
  order and as a transposed view, beside the same array in C order, with the peak
  memory each call adds (tracemalloc sees numpy's buffers);
- analyse_image of a dask array of 4096 x 4096 uint16 in chunks of 1024 x 1024
  (threaded scheduler), beside the numpy array.

Usage (from the source tree, after building):

    PYTHONPATH=build/python /usr/bin/python3 python/bench/bench_arrays.py [--repeats R]

Rows of one table take turns, R rounds; medians are printed. A row taking its turn
after rows on one thread finds the workers' processors idle, so the row of 5 calls
in a row gives what a program calling analyse_many again and again sees. The rows of threads
also give the CPU time an image of the threads besides the caller's (against all of
it on one thread), which depends little on the machine's other load, and the
voluntary context switches of a call (every sleep of a worker or of the caller). Before timing the
script checks that every row gives the result of the plain way, and stops if not.
"""

import argparse
import hashlib
import multiprocessing
import os
import resource
import statistics
import sys
import time
import tracemalloc

from concurrent.futures import ThreadPoolExecutor

import numpy as np

import histseg


def _peak(call):
    tracemalloc.start()
    call()
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    return peak


def _measured(call):
    """Seconds of one call, CPU seconds of the process and of the calling thread, and
    the voluntary context switches of the process (every thread) during it. What the
    call returns is let go after the clocks stop: freeing 400 results takes the
    calling thread about half a millisecond, the program's time, not the call's."""
    before = resource.getrusage(resource.RUSAGE_SELF).ru_nvcsw
    cpu, own, start = time.process_time(), time.thread_time(), time.perf_counter()
    returned = call()
    wall = time.perf_counter() - start
    cpu, own = time.process_time() - cpu, time.thread_time() - own
    del returned
    return wall, cpu, own, resource.getrusage(resource.RUSAGE_SELF).ru_nvcsw - before


def _table(title, rows, repeats, items=None):
    """With `items`, each row also gives the CPU time an item of the threads other than
    the caller's (all of it for a row on the calling thread alone: "1 thread" or
    "threads=1" in its name, or a loop) and the context switches of a call. A row of
    three (name, call, calls) makes `calls` calls in a row each time and gives the
    figures of one of them."""
    rows = [row if len(row) == 3 else (*row, 1) for row in rows]
    expected = rows[0][1]()
    for name, call, _ in rows[1:]:
        if call() != expected:
            sys.exit(f"{title}: {name} does not give the plain way's result")
    runs = {name: [] for name, _, _ in rows}
    for _ in range(repeats):
        for name, call, calls in rows:
            measured = _measured(lambda: [call() for _ in range(calls)])
            runs[name].append((*(x / calls for x in measured),))
    print(f"\n{title}")
    base = statistics.median(r[0] for r in runs[rows[0][0]])
    for name, call, _ in rows:
        m = statistics.median(r[0] for r in runs[name])
        line = f"  {name:48s} {m * 1e3:9.2f} ms  x{base / m:5.2f}  peak +{_peak(call) >> 20} MB"
        if items:
            alone = "loop" in name or "1 thread" in name or "threads=1" in name
            cpu = statistics.median(r[1] if alone else r[1] - r[2] for r in runs[name])
            switches = statistics.median(r[3] for r in runs[name])
            line += f"  cpu/item {cpu / items * 1e6:6.1f} us  switches {switches:.0f}"
        print(line)


def _arrays(count, seed):
    rng = np.random.default_rng(seed)
    return [rng.normal(120 + k % 40, 30, (512, 512)).clip(0, 255).astype(np.uint8)
            for k in range(count)]


def _rate(arrays, span):
    """Images a second of analyse_many(threads=1), 10 arrays a call, for `span` seconds."""
    start = time.perf_counter()
    done, k = 0, 0
    while time.perf_counter() < start + span:
        histseg.analyse_many(arrays[k:k + 10], threads=1)
        k = (k + 10) % len(arrays)
        done += 10
    return done / (time.perf_counter() - start)


def _process(role, rounds, barrier, results):
    """One of nine processes: role 0 analyses 400 arrays of its own alone, then roles
    1 to 8 analyse 50 each all at once, round after round (the barrier starts each
    turn in every process together)."""
    arrays = _arrays(400 if role == 0 else 50, 100 + role)
    histseg.analyse_many(arrays, threads=1)
    for _ in range(rounds):
        barrier.wait()
        if role == 0:
            results.put((0, _rate(arrays, 0.25)))
        barrier.wait()
        if role > 0:
            results.put((role, _rate(arrays, 0.25)))
    barrier.wait()


def _processes_table(repeats):
    """The first table's work with nothing shared: one process analysing 400 arrays
    of its own alone, then 8 processes at once, 50 arrays each (the same 100 MB in
    all, three times the L3 cache), the two turns alternating."""
    context = multiprocessing.get_context("spawn")
    barrier, results = context.Barrier(9), context.Queue()
    processes = [context.Process(target=_process, args=(role, repeats, barrier, results))
                 for role in range(9)]
    for p in processes:
        p.start()
    rates = [results.get() for _ in range(9 * repeats)]
    for p in processes:
        p.join()
    one = statistics.median(rate for role, rate in rates if role == 0)
    eight = sum(statistics.median(rate for r, rate in rates if r == role) for role in range(1, 9))
    print("\n512 x 512 uint8, analyse_many(threads=1) in processes that share nothing")
    print(f"  1 process alone                                  {1e6 / one:9.1f} us an image")
    print(f"  8 processes at once                              {8e6 / eight:9.1f} us an image each"
          f"  (x{eight / one:4.2f} one alone)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    _processes_table(args.repeats)
    rng = np.random.default_rng(7)

    small = [rng.normal(120 + k % 40, 30, (512, 512)).clip(0, 255).astype(np.uint8)
             for k in range(400)]
    _table("400 arrays of 512 x 512 uint8", [
        ("loop of analyse_image", lambda: [histseg.analyse_image(a) for a in small]),
        ("analyse_many, threads=1", lambda: histseg.analyse_many(small, threads=1)),
        ("analyse_many, threads=8", lambda: histseg.analyse_many(small, threads=8)),
        ("list(analyse_iter), threads=8", lambda: list(histseg.analyse_iter(small, threads=8))),
        ("analyse_many, threads=8, 5 calls in a row", lambda: histseg.analyse_many(small, threads=8), 5),
    ], args.repeats, len(small))

    small16 = [rng.normal(2000 + 10 * (k % 40), 400, (512, 512)).clip(0, 4095).astype(np.uint16)
               for k in range(256)]
    _table("256 arrays of 512 x 512 uint16, window auto", [
        ("loop of analyse_image", lambda: [histseg.analyse_image(a) for a in small16]),
        ("analyse_many, threads=1", lambda: histseg.analyse_many(small16, threads=1)),
        ("analyse_many, threads=8", lambda: histseg.analyse_many(small16, threads=8)),
        ("list(analyse_iter), threads=8", lambda: list(histseg.analyse_iter(small16, threads=8))),
    ], args.repeats, len(small16))
    del small16

    buffers = [os.urandom(1 << 18) for _ in range(8)] * 32

    def hashes(threads):
        with ThreadPoolExecutor(threads) as pool:
            return list(pool.map(lambda b: hashlib.sha256(b * 8).digest(), buffers))

    _table("sha256 of 256 x 2 MB, nothing shared (the machine's ceiling)", [
        ("1 thread", lambda: hashes(1)),
        ("8 threads", lambda: hashes(8)),
    ], args.repeats, len(buffers))

    c8 = rng.normal(120, 30, (4096, 4096)).clip(0, 255).astype(np.uint8)
    f8 = np.asfortranarray(c8)
    wide8 = np.zeros((8192, 8192), np.uint8)
    wide8[::2, ::2] = c8
    _table("4096 x 4096 uint8", [
        ("C order", lambda: histseg.analyse_image(c8)),
        ("Fortran order", lambda: histseg.analyse_image(f8)),
        ("transposed view (a.T of Fortran)", lambda: histseg.analyse_image(f8.T)),
        ("every other pixel of a 8192 x 8192 array",
         lambda: histseg.analyse_image(wide8[::2, ::2])),
    ], args.repeats)

    c16 = (rng.normal(2000, 400, (8192, 8192)).clip(0, 4095)).astype(np.uint16)
    f16 = np.asfortranarray(c16)
    _table("8192 x 8192 uint16, window auto", [
        ("C order", lambda: histseg.analyse_image(c16)),
        ("Fortran order", lambda: histseg.analyse_image(f16)),
        ("transposed view", lambda: histseg.analyse_image(c16.T)),
    ], args.repeats)
    del f16

    try:
        import dask
        import dask.array as da
    except ImportError:
        print("\n(dask is not installed: no dask rows)")
        return
    n16 = c16[:4096, :4096].copy()
    lazy = da.from_array(n16, chunks=(1024, 1024))
    with dask.config.set(scheduler="threads"):
        _table("4096 x 4096 uint16, dask chunks of 1024 x 1024", [
            ("numpy array", lambda: histseg.analyse_image(n16)),
            ("dask array, counted chunk by chunk", lambda: histseg.analyse_image(lazy)),
            ("dask array, np.asarray first", lambda: histseg.analyse_image(np.asarray(lazy))),
        ], args.repeats)


if __name__ == "__main__":
    main()
