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
    # Every gray but 0, which is in no class: no sample is lost to it.
    assert counts == {"auto": 255, "(1024, 2047)": 255, "high-byte": 15}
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


@pytest.mark.parametrize("array, error, words", [
    (np.zeros((10, 10), dtype=bool), TypeError, "a mask, not an image"),
    (np.zeros((10, 10), dtype=complex), TypeError, "numbers"),
    (np.zeros((10, 10), dtype=object), TypeError, "numbers"),
    ("image.png", TypeError, "numbers"),
    (None, TypeError, "numbers"),
    (np.zeros((10, 10, 3), dtype=np.uint8), ValueError, "channel_axis=-1"),
    (np.zeros((10, 10, 2), dtype=np.uint8), ValueError, "2-D"),
    (np.zeros(10, dtype=np.uint8), ValueError, "2-D"),
    (np.zeros((0, 10), dtype=np.uint8), ValueError, "no pixel"),
    (np.full((4, 4), np.nan, dtype=np.float32), ValueError, "NaN"),
    (np.full((4, 4), -0.5), ValueError, r"\[0, 1\]"),
    (np.full((4, 4), 256, dtype=np.int16), ValueError, "no value in 0..255"),
])
def test_arrays_that_are_refused(array, error, words):
    with pytest.raises(error, match=words):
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


def _smear12(hot=None):
    """A 12-bit smear-like scene (background, cells, nuclei, noise), 300 x 400, with an
    optional hot pixel."""
    rng = np.random.default_rng(11)
    scene = np.full((300, 400), 3400.0)
    yy, xx = np.mgrid[0:300, 0:400]
    for cy, cx in [(60, 60), (60, 200), (150, 320), (220, 90), (230, 250), (120, 140)]:
        scene[(yy - cy) ** 2 + (xx - cx) ** 2 < 30 ** 2] = 2200
    for cy, cx in [(60, 200), (230, 250)]:
        scene[(yy - cy) ** 2 + (xx - cx) ** 2 < 12 ** 2] = 700
    scene += rng.normal(0, 50, scene.shape)
    image = scene.clip(0, 4095).astype(np.uint16)
    if hot is not None:
        image[5, 7] = hot
    return image


@pytest.mark.parametrize("spot", [65535, 0])
def test_one_hot_or_dead_pixel_moves_no_limit_by_more_than_one_level(spot):
    clean = histseg.analyse_image(_smear12())
    spoilt = histseg.analyse_image(_smear12(spot))
    assert len(spoilt.limits) == len(clean.limits)
    assert max(abs(a - b) for a, b in zip(spoilt.limits, clean.limits)) <= 1
    # The whole range (the old automatic window) is ruined by the same pixel.
    full = histseg.analyse_image(_smear12(spot), window="full")
    assert max(abs(a - b) for a, b in zip(full.limits, clean.limits)) > 1
    if spot == 65535:  # the scene squeezed into the lowest sixteenth of the grays
        assert max(c.pixels for c in full.classes) > 0.95 * 28900


@pytest.mark.parametrize("window, same_as", [
    ("LO:HI", None), ("1000:3000", (1000, 3000)), ([1000, 3000], (1000, 3000)),
    ((1000, 3000), (1000, 3000)), ("full", "full"), ("high-byte", "high-byte"), ("auto", "auto"),
])
def test_windows_spelt_as_the_batch_spells_them(window, same_as):
    image = _smear12(65535)
    if same_as is None:
        with pytest.raises(ValueError, match="window must be"):
            histseg.analyse_image(image, window=window)
        return
    result = histseg.analyse_image(image, window=window)
    assert result == histseg.analyse_image(image, window=same_as)
    kind = {"full": "full", "high-byte": "high-byte", "auto": "auto"}.get(same_as, "fixed")
    assert result.window[0] == kind
    if kind == "fixed":
        assert result.window[1:] == (1000, 3000)
    if kind == "full":
        assert result.window[1:] == (int(image.min()), 65535)


@pytest.mark.parametrize("bad, error", [
    ("3000:1000", ValueError), ("0:70000", ValueError), ("5:5", ValueError), ("a:b", ValueError),
    ([1, 2, 3], TypeError), ((1.0, 2.0), TypeError), (3, TypeError), (None, TypeError),
])
def test_windows_that_are_refused(bad, error):
    with pytest.raises(error):
        histseg.analyse_image(_smear12(), window=bad)


def test_a_dark_background_loses_no_pixel_to_gray_zero():
    # 16-bit: a background at 40 (the darkest samples) and four cells at 900.
    image = np.full((170, 200), 40, dtype=np.uint16)
    yy, xx = np.mgrid[0:170, 0:200]
    cells = np.zeros(image.shape, dtype=bool)
    for cy, cx in [(40, 40), (40, 150), (120, 60), (120, 150)]:
        cells |= (yy - cy) ** 2 + (xx - cx) ** 2 < 22 ** 2
    image[cells] = 900
    for window in ("auto", "full", "high-byte", (0, 1000)):
        result = histseg.analyse_image(image, window=window)
        assert result.unclassified == 0, window
        class_map = histseg.apply_levels(image, result)
        assert (class_map > 0).all(), window
        if window != "high-byte":  # which gives the two only grays 1 and 3
            assert len(np.unique(class_map[cells])) == 1
            assert set(np.unique(class_map[~cells])).isdisjoint(np.unique(class_map[cells]))


def test_whole_image_results_hold_no_placeholder_images():
    sample = histseg.read_text(images.SAMPLE, warn=False).image.astype(np.uint8)
    big = np.kron(sample, np.ones((2, 3), dtype=np.uint8))
    raw = np.bincount(big.ravel(), minlength=256)
    for result in (histseg.analyse_image(big), histseg.analyse_histogram(raw),
                   histseg.analyse_image(_smear12())):
        assert result.image is None and result.levelled is None
        assert histseg.Result.from_dict(result.to_dict()) == result
        import pickle
        assert pickle.loads(pickle.dumps(result)) == result
    # The class map is apply_levels' at the image's own size.
    result = histseg.analyse_image(big)
    assert histseg.apply_levels(big, result).shape == big.shape
    # An analysed 170 x 170 image keeps both.
    grid = histseg.analyse(sample)
    assert grid.image is not None and grid.levelled is not None


def test_a_result_with_an_int32_plane_through_pickle():
    import pickle
    values = histseg.read_text(images.SAMPLE, warn=False).image.astype(np.int32)
    values[0, :10] = [-5, 300, 70000, -1, 256, 999, -70000, 1000, 2**31 - 1, -2**31]
    result = histseg.analyse(values)
    assert result.image.dtype == np.int32
    back = pickle.loads(pickle.dumps(result))
    assert back == result
    assert back.image.dtype == np.int32 and np.array_equal(back.image, values)
    assert np.array_equal(back.levelled, result.levelled)
    # A changed value of the plane is a different result.
    other = values.copy()
    other[0, 0] = -6
    assert histseg.analyse(other) != result
