#!/usr/bin/python3
"""What the Python package costs beyond its speed: how long Ctrl-C takes to stop a
long analyse_many or analyse_iter, how much memory a result takes, and the memory
of analyse_iter and analyse_many over long inputs.

Usage (from the source tree, after building):

    PYTHONPATH=build/python /usr/bin/python3 python/bench/bench_process.py [--runs N]
        [--threads T]

- Ctrl-C: N times each, a fresh interpreter runs analyse_many (then analyse_iter) on
  T threads over a generator of ten million images; after a random 0.2 to 0.6 s the
  script sends SIGINT and takes the time from the signal to the KeyboardInterrupt
  the child catches (both read CLOCK_MONOTONIC), and checks that the child's
  threads are idle then (parked for later streams: no CPU time over the next 0.5 s).
- A result: in a fresh interpreter, the growth of the resident memory over 5 000
  results of one image kept in a list, for images of four kinds (uint8 image with
  ten classes or fewer, with more, int32 image with values outside 0..255).
- Long inputs: the resident memory of analyse_iter after 5 000 and after 100 000
  images (results dropped as they come), and the peak of analyse_many over 15 000.
"""

import argparse
import os
import random
import signal
import statistics
import subprocess
import sys
import textwrap
import time

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
TESTS = os.path.join(ROOT, "python", "tests")


def _env():
    return dict(os.environ, PYTHONPATH=os.pathsep.join([os.environ.get("PYTHONPATH", ""), TESTS]))


INTERRUPT = """
    import os, sys, time
    import histseg, images

    arrays = [images.two_peaks(), images.comb()]

    def source():
        for k in range(10_000_000):
            if k == 200:
                print("started", flush=True)
            yield arrays[k % 2]

    try:
        if sys.argv[1] == "many":
            histseg.analyse_many(source(), threads=int(sys.argv[2]))
        else:
            for _ in histseg.analyse_iter(source(), threads=int(sys.argv[2])):
                pass
    except KeyboardInterrupt:
        caught = time.monotonic()
        cpu = sum(os.times()[:2])
        time.sleep(0.5)
        print(caught, sum(os.times()[:2]) - cpu < 0.1, flush=True)
"""


def interrupt_latency(kind, threads, runs):
    latencies, stopped = [], True
    for _ in range(runs):
        child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(INTERRUPT), kind, str(threads)],
                                 env=_env(), stdout=subprocess.PIPE, text=True)
        assert child.stdout.readline().strip() == "started"
        time.sleep(random.uniform(0.2, 0.6))
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=120)
        caught, gone = out.split()
        latencies.append((float(caught) - sent) * 1000)
        stopped = stopped and gone == "True"
    return latencies, stopped


RESULT_SIZE = """
    import sys
    import numpy as np
    import histseg, images

    def rss():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * 4096

    image = images.sample_array() if sys.argv[1] == "sample" else images.ARRAYS[sys.argv[1]]()
    result = histseg.analyse(image)
    histseg.analyse_many([image] * 200, threads=8)
    before = rss()
    kept = histseg.analyse_many([image] * 5000, threads=8)
    print(len(result.classes), result.image.dtype, result.levelled.dtype, (rss() - before) / 5000)
"""

LONG_INPUTS = """
    import resource
    import histseg, images

    def rss():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * 4096

    arrays = [images.sample_array(), images.two_peaks(), images.comb(), images.ten_classes()]
    for k, result in enumerate(histseg.analyse_iter((arrays[k % 4] for k in range(100_000)), threads=8)):
        if k == 5000:
            early = rss()
    late = rss()
    kept = histseg.analyse_many((arrays[k % 4] for k in range(15_000)), threads=8)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print(early, late, peak)
"""


def run(code, *args):
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code), *args], env=_env(),
                          capture_output=True, text=True, timeout=600, check=True)
    return done.stdout.split()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=10, help="interruptions of each kind (default 10)")
    parser.add_argument("--threads", type=int, default=8, help="threads of the analyses (default 8)")
    args = parser.parse_args()
    print(f"CPUs: {os.cpu_count()}; load average at the start: "
          f"{', '.join(f'{x:.1f}' for x in os.getloadavg())}")
    for kind in ("many", "iter"):
        latencies, stopped = interrupt_latency(kind, args.threads, args.runs)
        print(f"Ctrl-C in analyse_{kind} on {args.threads} threads: {statistics.median(latencies):.1f} ms median, "
              f"{min(latencies):.1f} to {max(latencies):.1f} ms over {args.runs} runs; "
              f"threads idle once caught: {stopped}")
    for name in ("two_peaks", "sample", "comb", "out_of_range"):
        classes, image, levelled, size = run(RESULT_SIZE, name)
        print(f"a result of {name} ({classes} classes, image {image}, levelled {levelled}): "
              f"{float(size) / 1024:.1f} KB")
    early, late, peak = (int(x) for x in run(LONG_INPUTS))
    print(f"analyse_iter: resident {early / 2**20:.0f} MB after 5 000 images, {late / 2**20:.0f} MB after 100 000")
    print(f"analyse_many over 15 000 images: peak resident {peak / 2**20:.0f} MB")
    print(f"load average at the end: {', '.join(f'{x:.1f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
