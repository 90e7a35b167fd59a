"""histseg.apply_levels: the class levels of a result on gray images of any shape."""

import numpy as np
import pytest

import histseg
import images
import levelling_rule
import trace_parse

UINT8_CASES = ["sample", "two_peaks", "comb", "uniform", "zeros", "bright", "ten_classes"]


def _image(name):
    return images.sample_array() if name == "sample" else images.ARRAYS[name]()


def _run(runs, name, image):
    return runs(name, images.sample_text() if name == "sample" else images.text_of(image))


@pytest.mark.parametrize("name", UINT8_CASES + ["out_of_range"])
def test_on_the_analysed_image_it_gives_the_levelled_file(name, runs):
    # int32 images too: values outside 0..255 belong to no class and become 0.
    image = _image(name)
    run = _run(runs, name, image)
    result = histseg.analyse(image)
    levels = histseg.apply_levels(image, result)
    np.testing.assert_array_equal(levels, run.levelled)
    # Ten classes or fewer fit in uint8; more go past level 250. The result's own
    # levelled image has the same dtype.
    classes = levelling_rule.classes(trace_parse.marks_array(run.parsed.listings[2]))
    assert levels.dtype == (np.uint8 if len(classes) <= 10 else np.uint16) == result.levelled.dtype


def test_ten_classes_is_the_last_count_that_fits_in_uint8():
    ten = histseg.analyse(images.ten_classes())
    assert len(ten.classes) == 10 and ten.classes[-1].level == 250
    assert histseg.apply_levels(images.ten_classes(), ten).dtype == np.uint8
    eleven = histseg.analyse(images.sample_array())
    assert len(eleven.classes) == 11 and eleven.classes[-1].level == 275
    assert histseg.apply_levels(images.sample_array(), eleven).dtype == np.uint16


def test_the_dtype_follows_the_levels_of_the_result_not_the_pixels(runs):
    # The sample has eleven classes; the eleventh (gray 255, level 275) holds no
    # pixel, yet it decides the dtype.
    result = histseg.analyse(images.sample_array())
    assert len(result.classes) == 11 and result.classes[-1].pixels == 0
    assert histseg.apply_levels(np.zeros((2, 2), dtype=np.uint8), result).dtype == np.uint16
    few = histseg.analyse(images.two_peaks())
    assert len(few.classes) <= 10
    assert histseg.apply_levels(np.full((2, 2), 255, dtype=np.uint8), few).dtype == np.uint8


def test_full_resolution_image_levels_like_its_reduction(sample_run):
    # Every pixel of the sample repeated 3 x 5 times: the class map is the levelled
    # file repeated the same way.
    sample = images.sample_array()
    big = np.repeat(np.repeat(sample, 3, axis=0), 5, axis=1)
    levels = histseg.apply_levels(big, histseg.analyse(sample))
    assert levels.shape == (510, 850)
    np.testing.assert_array_equal(levels, np.repeat(np.repeat(sample_run.levelled, 3, axis=0), 5, axis=1))


def _shapes():
    rng = np.random.default_rng(7)
    gray = rng.integers(0, 256, size=(40, 30, 3), dtype=np.uint8)
    large = rng.integers(0, 256, size=(1200, 900), dtype=np.uint8)
    wide = rng.integers(-300, 600, size=(50, 60), dtype=np.int32)
    raw = np.zeros(wide.size * 4 + 1, dtype=np.uint8)
    unaligned = raw[1:].view(np.int32).reshape(wide.shape)
    unaligned[...] = wide
    return {
        "0-d": np.array(200, dtype=np.uint8),
        "1-d": np.arange(256, dtype=np.uint8),
        "empty": np.zeros((0,), dtype=np.uint8),
        "empty 2-d": np.zeros((0, 7), dtype=np.uint8),
        "3-d": gray,
        "4-d": gray.reshape(2, 20, 30, 3),
        "fortran": np.asfortranarray(gray),
        "negative strides": gray[::-1, ::-2, ::-1],
        "broadcast": np.broadcast_to(np.arange(256, dtype=np.uint8), (4, 256)),
        "channel": gray[:, :, 1],
        "padded rows": large[:170, :170],
        "large": large,
        "large strided": large[::3, ::-2],
        "int32": wide,
        "int32 0-d": np.array(-5, dtype=np.int32),
        "int32 transposed": wide.T,
        "int32 unaligned": unaligned,
        "int32 large": rng.integers(-10, 270, size=(700, 300)).astype(np.int32)[:, ::2],
    }


@pytest.mark.parametrize("name", sorted(_shapes()))
def test_any_shape_and_layout(name, sample_run):
    image = _shapes()[name]
    result = histseg.analyse(images.sample_array())
    table = levelling_rule.table(trace_parse.marks_array(sample_run.parsed.listings[2]))
    levels = histseg.apply_levels(image, result)
    assert levels.shape == image.shape and levels.flags.c_contiguous
    values = np.asarray(image, dtype=np.int64)
    inside = (values >= 0) & (values <= 255)
    np.testing.assert_array_equal(levels, np.where(inside, table[np.clip(values, 0, 255)], 0))


def test_a_masked_array_keeps_its_mask():
    result = histseg.analyse(images.sample_array())
    data = images.two_peaks()[:40, :50]
    mask = np.zeros(data.shape, dtype=bool)
    mask[5:9, 10:30] = True
    levels = histseg.apply_levels(np.ma.MaskedArray(data, mask=mask), result)
    assert isinstance(levels, np.ma.MaskedArray)
    np.testing.assert_array_equal(np.ma.getmaskarray(levels), mask)
    np.testing.assert_array_equal(levels.data[~mask], histseg.apply_levels(data, result)[~mask])
    # The mask is the levels' own: changing the image's afterwards changes nothing.
    before = np.ma.getmaskarray(levels).copy()
    mask[:] = False
    np.testing.assert_array_equal(np.ma.getmaskarray(levels), before)


@pytest.mark.parametrize(
    "image, result, error, words",
    [
        (np.zeros((4, 4)), None, ValueError, ["uint16 samples", "window"]),
        (np.full((4, 4), np.nan), None, ValueError, ["NaN"]),
        (np.full((4, 4), 1.5), None, ValueError, ["[0, 1]"]),
        (np.zeros((4, 4), dtype=bool), None, TypeError, ["bool", "mask"]),
        (np.zeros((4, 4), dtype=complex), None, TypeError, ["uint8, uint16 or int32", "complex128"]),
        (np.zeros((4, 4), dtype=np.uint16), None, ValueError, ["uint16", "window", "analyse_image"]),
        ([[1, 2], [3, 4]], None, TypeError, ["numpy.ndarray", "list"]),
        (None, None, TypeError, ["numpy.ndarray", "NoneType"]),
        (np.zeros((4, 4), dtype=np.uint8), "result", TypeError, ["histseg.Result", "str"]),
        (np.zeros((4, 4), dtype=np.uint8), np.zeros(256, dtype=np.int32), TypeError, ["histseg.Result", "ndarray"]),
    ],
    ids=["float", "NaN", "float past 1", "bool", "complex", "uint16", "list", "none", "result str", "result array"],
)
def test_bad_arguments_are_refused(image, result, error, words):
    if result is None:
        result = histseg.analyse(images.constant())
    with pytest.raises(error) as raised:
        histseg.apply_levels(image, result)
    for word in words:
        assert word in str(raised.value)
    assert len(str(raised.value)) < 300


@pytest.mark.parametrize("dtype", [np.uint8, np.int32, np.int64, ">i4"])
def test_labels_and_thresholds_give_the_class_index(dtype):
    gray = histseg.read_text(images.SAMPLE, warn=False).image.astype(np.uint8)
    result = histseg.analyse(gray)
    assert result.limits == [c.last_gray for c in result.classes] and result.limits[-1] == 255
    assert result.thresholds.tolist() == [c.first_gray for c in result.classes[1:]]
    every = np.arange(256).astype(dtype).reshape(16, 16)
    labels = histseg.apply_levels(every, result, labels=True)
    assert labels.dtype == np.uint8
    np.testing.assert_array_equal(labels, np.digitize(every, result.thresholds))
    levels = histseg.apply_levels(every, result)
    # Every gray 1..255: its class's level is 25 (label + 1).
    np.testing.assert_array_equal(levels.ravel()[1:], 25 * (labels.ravel()[1:].astype(int) + 1))
    assert labels.max() == len(result.classes) - 1
