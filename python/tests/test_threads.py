"""Threads analyse at once: the same results as one after another, and other Python
threads run while an analysis is in progress (the GIL is released)."""

import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import gil_probe
import histseg
import images

THREADS = 8


def _images(count):
    """Different images: the sample with a different gray offset and noise each."""
    rng = np.random.default_rng(11)
    base = images.sample_array().astype(np.int16)
    out = []
    for k in range(count):
        shifted = base + (k % 40) - 20 + rng.integers(-3, 4, size=base.shape)
        out.append(np.clip(shifted, 0, 255).astype(np.uint8))
    return out


def _figures(result):
    return (result.raw.tobytes(), result.smoothed.tobytes(), result.widen_marks.tobytes(),
            result.levelled.tobytes(), repr(result.fits), repr(result.widenings), repr(result.classes))


def test_eight_threads_give_the_serial_results():
    batch = _images(64)
    serial = [_figures(histseg.analyse(a)) for a in batch]
    start = threading.Barrier(THREADS)

    def work(k):
        start.wait()
        return [(i, _figures(histseg.analyse(batch[i]))) for i in range(k, len(batch), THREADS)]

    with ThreadPoolExecutor(THREADS) as pool:
        parallel = dict(pair for part in pool.map(work, range(THREADS)) for pair in part)
    assert [parallel[i] for i in range(len(batch))] == serial
    # The images differ, so equal lists do not come from one repeated result.
    assert len(set(serial)) > len(batch) // 2


def test_another_thread_runs_while_analyse_runs():
    # The GIL is released during the analysis: a Python thread that only runs while
    # the caller has released it advances during some call. Which call depends on
    # when the system schedules that thread, never on how fast either runs.
    image = images.sample_array()
    assert gil_probe.others_advance_during(lambda: histseg.analyse(image), tries=20000) is not None


def test_another_thread_runs_while_analyse_many_and_analyse_iter_run():
    # Both release the GIL while their threads analyse, and between two results even
    # when the next one is ready at once.
    batch = _images(16)
    calls = {
        "analyse_many": lambda: histseg.analyse_many(batch, threads=4),
        "analyse_many on one thread": lambda: histseg.analyse_many(batch, threads=1),
        "analyse_iter": lambda: list(histseg.analyse_iter(batch, threads=4)),
        "analyse_iter on one thread": lambda: list(histseg.analyse_iter(batch, threads=1)),
    }
    for name, call in calls.items():
        assert gil_probe.others_advance_during(call, tries=2000) is not None, name


def test_the_probe_sees_a_call_that_keeps_the_gil():
    # A call that holds the GIL throughout (a loop in C over a range) is never seen,
    # however often it is tried: the check above can fail.
    assert gil_probe.others_advance_during(lambda: sum(range(50000)), tries=300) is None


def test_analyse_many_gives_each_images_own_result(runs):
    # uint8 and int32 images and views mixed, on more threads than CPUs may give.
    names = ["two_peaks", "comb", "out_of_range", "zeros", "bright"]
    arrays = [images.ARRAYS[n]() for n in names]
    inputs = arrays + [np.asfortranarray(arrays[0]), arrays[1][::-1, ::-1].copy()[::-1, ::-1]]
    results = histseg.analyse_many(inputs, threads=32)
    assert len(results) == len(inputs)
    for name, array, result in zip(names, arrays, results):
        run = runs(name, images.text_of(array))
        np.testing.assert_array_equal(result.raw, run.raw)
        np.testing.assert_array_equal(result.levelled, run.levelled)
    assert _figures(results[5]) == _figures(results[0]) and _figures(results[6]) == _figures(results[1])
    assert results[2].messages == histseg.analyse(arrays[2]).messages != []


def test_analyse_many_on_threads_equals_the_serial_results():
    batch = _images(48)
    serial = [_figures(histseg.analyse(a)) for a in batch]
    for threads in (None, 1, 5):
        assert [_figures(r) for r in histseg.analyse_many(batch, threads=threads)] == serial
    # A 3-D stack is an iterable of its 170 x 170 planes; a generator is taken too.
    stack = np.stack(batch[:6])
    assert [_figures(r) for r in histseg.analyse_many(stack)] == serial[:6]
    assert [_figures(r) for r in histseg.analyse_many(a for a in batch[:3])] == serial[:3]
    assert histseg.analyse_many([]) == []


@pytest.mark.parametrize(
    "images_, threads, error, words",
    [
        ([np.zeros((170, 170), np.uint8), np.zeros((170, 170), bool)], None, TypeError,
         ["image 1", "bool", "mask"]),
        ([np.zeros((170, 170), np.uint8)] * 2 + [None], None, TypeError, ["image 2", "NoneType"]),
        (np.zeros((170, 170), np.uint8), None, ValueError, ["image 0", "2-D"]),
        (None, None, TypeError, []),
        ([np.zeros((170, 170), np.uint8)], 0, ValueError, ["threads", "from 1 to 1024", "got 0"]),
        ([np.zeros((170, 170), np.uint8)], 1025, ValueError, ["threads", "from 1 to 1024"]),
        ([np.zeros((170, 170), np.uint8)], "8", TypeError, ["'threads' must be an int or None, not str"]),
        ([np.zeros((170, 170), np.uint8)], 2.0, TypeError, ["'threads' must be an int or None, not float"]),
        ([np.zeros((170, 170), np.uint8)], True, TypeError, ["'threads' must be an int or None, not bool"]),
        ([np.zeros((170, 170), np.uint8)] * 3 + [np.zeros(170, np.uint8)], 2, ValueError,
         ["image 3", "(170,)"]),
    ],
    ids=["bool image", "none in list", "one image", "not iterable", "no threads", "too many threads",
         "threads str", "threads float", "threads bool", "late bad image"],
)
@pytest.mark.parametrize("function", ["analyse_many", "analyse_iter"])
def test_analyse_many_and_iter_refuse(function, images_, threads, error, words):
    with pytest.raises(error) as raised:
        list(getattr(histseg, function)(images_, threads=threads))
    message = str(raised.value)
    for word in words:
        assert word.replace("analyse_many", function) in message
    # Short, whatever the size of the arguments (the images are not repeated).
    assert len(message) < 300
