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
        ([np.zeros((170, 170), np.uint8), np.zeros((170, 170))], None, TypeError, ["image 1", "float64"]),
        ([np.zeros((170, 170), np.uint8)] * 2 + [None], None, TypeError, ["image 2", "NoneType"]),
        (np.zeros((170, 170), np.uint8), None, ValueError, ["image 0", "2-D"]),
        (None, None, TypeError, []),
        ([np.zeros((170, 170), np.uint8)], 0, ValueError, ["threads", "at least 1"]),
    ],
    ids=["float image", "none in list", "one image", "not iterable", "no threads"],
)
def test_analyse_many_refuses(images_, threads, error, words):
    with pytest.raises(error) as raised:
        histseg.analyse_many(images_, threads=threads)
    for word in words:
        assert word in str(raised.value)
