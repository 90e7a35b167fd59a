"""histseg.analyse_iter: results in input order from threads of the library, a
bounded number of images in flight, errors in their turn, and memory that does not
grow with the input."""

import threading

import numpy as np
import pytest

import histseg
import images


def _batch(count):
    rng = np.random.default_rng(12)
    base = images.sample_array().astype(np.int16)
    return [np.clip(base + (k % 30) - 15 + rng.integers(-2, 3, size=base.shape), 0, 255).astype(np.uint8)
            for k in range(count)]


class Counted:
    """An iterable that counts the images taken from it."""

    def __init__(self, arrays, repeat=1):
        self.arrays = arrays
        self.repeat = repeat
        self.taken = 0

    def __iter__(self):
        for _ in range(self.repeat):
            for a in self.arrays:
                self.taken += 1
                yield a


@pytest.mark.parametrize("threads", [None, 1, 3, 8])
def test_results_come_in_input_order_and_equal_analyse(threads):
    batch = _batch(40) + [images.out_of_range(), np.asfortranarray(images.comb())]
    serial = [histseg.analyse(a) for a in batch]
    assert list(histseg.analyse_iter(batch, threads=threads)) == serial
    assert list(histseg.analyse_iter(iter(batch), threads=threads)) == serial
    assert list(histseg.analyse_iter(np.stack(batch[:5]), threads=threads)) == serial[:5]
    assert list(histseg.analyse_iter([], threads=threads)) == []


@pytest.mark.parametrize("threads", [1, 2, 6])
def test_images_are_read_a_few_per_thread_ahead_of_the_results(threads):
    source = Counted(_batch(10), repeat=20)
    stream = histseg.analyse_iter(source, threads=threads)
    ahead = []
    for k, _ in enumerate(stream, start=1):
        ahead.append(source.taken - k)
    # At most eight 170 x 170 images (copies) per thread are read ahead of the result.
    assert max(ahead) <= 8 * threads and source.taken == 200


@pytest.mark.parametrize("threads", [2, 6])
def test_arrays_read_in_place_are_read_further_ahead_than_copies(threads):
    # Arrays of any other size cost the window a reference: a worker held up on one
    # image does not stop the others after eight images each. The 170 x 170 grids
    # among them are copies, and stay at eight a thread.
    rng = np.random.default_rng(5)
    whole = [rng.integers(0, 256, (64, 48), dtype=np.uint8) for _ in range(10)]
    for arrays in [whole, _batch(5) + whole[:5]]:
        source = Counted(arrays, repeat=60)
        order = arrays * 60
        expected = [histseg.analyse(a) if a.shape == (170, 170) else histseg.analyse_image(a)
                    for a in order]
        ahead, copies_ahead, results = [], [], []
        for k, r in enumerate(histseg.analyse_iter(source, threads=threads), start=1):
            ahead.append(source.taken - k)
            copies_ahead.append(sum(a.shape == (170, 170) for a in order[k:source.taken]))
            results.append(r)
        assert results == expected and source.taken == len(order)
        assert 8 * threads < max(ahead) <= 64 * threads
        assert max(copies_ahead) <= 8 * threads


def test_memory_stays_flat_over_100000_images():
    # A generator of 100 000 images whose results are dropped as they come: the
    # resident memory after them is that after the first few thousand (all of them
    # kept would be some 6 GB).
    def rss():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * 4096

    arrays = _batch(8)
    source = (arrays[k % 8] for k in range(100_000))
    stream = histseg.analyse_iter(source, threads=4)
    for k, result in enumerate(stream):
        assert result.levelled.shape == (170, 170)
        if k == 5000:
            early = rss()
        elif k > 5000 and k % 1000 == 0:
            # Checked as it goes, so that growth fails the test long before it fills
            # the machine.
            assert rss() - early < 40 << 20, (k, (rss() - early) >> 20)
    assert k == 99_999
    assert rss() - early < 40 << 20, (rss() - early) >> 20


def test_a_bad_image_is_raised_in_its_turn_after_the_results_before_it():
    batch = _batch(9)
    source = batch[:6] + [np.zeros(3, np.uint8)] + batch[6:]
    stream = histseg.analyse_iter(source, threads=4)
    got = [next(stream) for _ in range(6)]
    assert got == [histseg.analyse(a) for a in batch[:6]]
    with pytest.raises(ValueError, match=r"histseg.analyse_iter: image 6: expected a 2-D array.*got a 1-D array"):
        next(stream)
    # The stream has ended; the images after the bad one are not analysed.
    assert list(stream) == []


def test_an_exception_of_the_iterable_is_raised_in_its_turn():
    batch = _batch(5)

    def source():
        yield from batch[:3]
        raise LookupError("no more scans")

    stream = histseg.analyse_iter(source(), threads=2)
    assert [next(stream) for _ in range(3)] == [histseg.analyse(a) for a in batch[:3]]
    with pytest.raises(LookupError, match="no more scans"):
        next(stream)
    assert next(stream, None) is None


def test_keyboard_interrupt_of_the_iterable_is_raised_at_once():
    def source():
        yield from _batch(2)
        raise KeyboardInterrupt

    stream = histseg.analyse_iter(source(), threads=2)
    with pytest.raises(KeyboardInterrupt):
        next(stream)
    assert list(stream) == []


def test_close_and_with_stop_the_stream():
    source = Counted(_batch(4), repeat=1000)
    with histseg.analyse_iter(source, threads=4) as stream:
        first = next(stream)
        assert first == histseg.analyse(_batch(1)[0])
    taken = source.taken
    assert list(stream) == [] and source.taken == taken <= 1 + 8 * 4
    stream = histseg.analyse_iter(_batch(3), threads=2)
    stream.close()
    stream.close()
    assert list(stream) == []


def test_one_stream_is_used_by_one_call_at_a_time():
    # While one thread's call is inside the stream (here: reading ahead from a source
    # that waits), a call from another thread is told so, as a running generator
    # would tell it; the first call then goes on.
    arrays = _batch(2)
    blocked, release = threading.Event(), threading.Event()

    def source():
        yield arrays[0]
        blocked.set()
        release.wait(60)
        yield arrays[1]

    stream = histseg.analyse_iter(source(), threads=2)
    got = []
    first = threading.Thread(target=lambda: got.append(next(stream)))
    first.start()
    assert blocked.wait(60)
    with pytest.raises(ValueError, match="already running"):
        next(stream)
    release.set()
    first.join(60)
    assert got == [histseg.analyse(arrays[0])]
    assert list(stream) == [histseg.analyse(arrays[1])]


@pytest.mark.parametrize("action, message", [("close", "cannot be closed while it runs"),
                                             ("next", "already running")])
def test_the_iterable_cannot_close_or_advance_the_stream_that_reads_it(action, message):
    arrays = _batch(2)
    holder = {}

    def source():
        yield arrays[0]
        getattr(holder["stream"], "close" if action == "close" else "__next__")()
        yield arrays[1]

    stream = holder["stream"] = histseg.analyse_iter(source(), threads=2)
    assert next(stream) == histseg.analyse(arrays[0])
    with pytest.raises(ValueError, match=message):
        next(stream)
    assert list(stream) == []
