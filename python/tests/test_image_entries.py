"""analyse_image and analyse_histogram: images of any size by the histogram of all
their pixels, masks (and masked arrays), windows of 16-bit samples, given counts, and
the arrays and counts they refuse."""
import numpy as np
import pytest

import histseg
import images


def test_an_image_blown_up_gives_the_analysis_of_its_own_pixels():
    sample = histseg.read_text(images.SAMPLE, warn=False).image.astype(np.uint8)
    plain = histseg.analyse(sample)
    once = histseg.analyse_image(sample)
    big = histseg.analyse_image(np.kron(sample, np.ones((3, 2), dtype=np.uint8)))
    # A strided view: every other column of a wider buffer.
    wide = np.zeros((170, 340), dtype=np.uint8)
    wide[:, ::2] = sample
    strided = histseg.analyse_image(wide[:, ::2])
    for r in (once, big, strided):
        assert [c.last_gray for c in r.classes] == [c.last_gray for c in plain.classes]
        assert np.array_equal(r.to_dict()["histogram"]["raw"], plain.to_dict()["histogram"]["raw"])


def test_masks_and_masked_arrays_leave_pixels_out():
    rng = np.random.default_rng(3)
    image = rng.normal(150, 25, (200, 240)).clip(0, 255).astype(np.uint8)
    marked = image.copy()
    marked[50:60, :] = 5  # a pen mark across
    keep = np.ones(image.shape, dtype=bool)
    keep[50:60, :] = False
    clean = histseg.analyse_image(image, mask=keep)
    masked = histseg.analyse_image(marked, mask=keep)
    as_masked_array = histseg.analyse_image(np.ma.MaskedArray(marked, mask=~keep))
    limits = [c.last_gray for c in clean.classes]
    assert [c.last_gray for c in masked.classes] == limits
    assert [c.last_gray for c in as_masked_array.classes] == limits
    with pytest.raises(ValueError, match="no pixel inside the mask"):
        histseg.analyse_image(image, mask=np.zeros(image.shape, dtype=bool))
    with pytest.raises(ValueError, match="the mask is"):
        histseg.analyse_image(image, mask=keep[:, :10])
    with pytest.raises(ValueError, match="brings its own mask"):
        histseg.analyse_image(np.ma.MaskedArray(marked, mask=~keep), mask=keep)


def test_sixteen_bit_samples_through_the_window():
    ramp = (np.arange(256 * 64) % 4096).astype(np.uint16).reshape(64, 256)
    counts = {}
    for window in ("auto", (1024, 2047), "high-byte"):
        raw = np.asarray(histseg.analyse_image(ramp, window=window).to_dict()["histogram"]["raw"])
        counts[str(window)] = int((raw > 0).sum())
    assert counts == {"auto": 256, "(1024, 2047)": 256, "high-byte": 16}
    # Big-endian samples are the same values.
    assert histseg.analyse_image(ramp.astype(">u2")) == histseg.analyse_image(ramp)
    for bad in [(5, 5), (0, 70000), "middle", 3]:
        with pytest.raises((TypeError, ValueError)):
            histseg.analyse_image(ramp, window=bad)


def test_given_counts_are_scaled_and_analysed():
    sample = histseg.read_text(images.SAMPLE, warn=False).image.astype(np.uint8)
    plain = histseg.analyse(sample)
    raw = np.bincount(sample.ravel(), minlength=256)
    assert histseg.analyse_histogram(raw) == histseg.analyse_image(sample)
    # Ten times the counts scale back to the same histogram.
    tenfold = histseg.analyse_histogram(raw * 10)
    assert [c.last_gray for c in tenfold.classes] == [c.last_gray for c in plain.classes]
    assert histseg.analyse_histogram(list(raw)) == histseg.analyse_histogram(raw)


@pytest.mark.parametrize("array, error", [
    (np.zeros((10, 10), dtype=np.float32), TypeError),
    (np.zeros((10, 10, 3), dtype=np.uint8), TypeError),
    (np.zeros(10, dtype=np.uint8), TypeError),
    (np.zeros((0, 10), dtype=np.uint8), ValueError),
    ([[1, 2], [3, 4]], TypeError),
])
def test_arrays_that_are_refused(array, error):
    with pytest.raises(error):
        histseg.analyse_image(array)


@pytest.mark.parametrize("counts, error", [
    (np.zeros(256, dtype=np.int64), ValueError),
    (np.ones(255, dtype=np.int64), ValueError),
    (np.full(256, -1), ValueError),
    (np.ones(256) * 0.5, TypeError),
])
def test_counts_that_are_refused(counts, error):
    with pytest.raises(error):
        histseg.analyse_histogram(counts)
