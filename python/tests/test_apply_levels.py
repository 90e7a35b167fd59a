"""histseg.apply_levels: the class levels of a result on gray images of any shape."""

import numpy as np
import pytest

import histseg
import images
import levelling_rule
import trace_parse

UINT8_CASES = ["sample", "two_peaks", "comb", "uniform", "zeros", "bright"]


def _image(name):
    return images.sample_array() if name == "sample" else images.ARRAYS[name]()


def _run(runs, name, image):
    return runs(name, images.sample_text() if name == "sample" else images.text_of(image))


@pytest.mark.parametrize("name", UINT8_CASES)
def test_on_the_analysed_image_it_gives_the_levelled_file(name, runs):
    image = _image(name)
    run = _run(runs, name, image)
    levels = histseg.apply_levels(image, histseg.analyse(image))
    np.testing.assert_array_equal(levels, run.levelled)
    # Ten classes or fewer fit in uint8; more go past level 250.
    classes = levelling_rule.classes(trace_parse.marks_array(run.parsed.listings[2]))
    assert levels.dtype == (np.uint8 if len(classes) <= 10 else np.uint16)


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
        "large": large,
        "large strided": large[::3, ::-2],
    }


@pytest.mark.parametrize("name", sorted(_shapes()))
def test_any_shape_and_layout(name, sample_run):
    image = _shapes()[name]
    result = histseg.analyse(images.sample_array())
    table = levelling_rule.table(trace_parse.marks_array(sample_run.parsed.listings[2]))
    levels = histseg.apply_levels(image, result)
    assert levels.shape == image.shape and levels.flags.c_contiguous
    np.testing.assert_array_equal(levels, table[image])


@pytest.mark.parametrize(
    "image, result, error, words",
    [
        (np.zeros((4, 4)), None, TypeError, ["uint8", "float64"]),
        (np.zeros((170, 170), dtype=np.int32), None, TypeError, ["uint8", "int32"]),
        ([[1, 2], [3, 4]], None, TypeError, ["numpy.ndarray", "list"]),
        (None, None, TypeError, ["numpy.ndarray", "NoneType"]),
        (np.zeros((4, 4), dtype=np.uint8), "result", TypeError, ["histseg.Result", "str"]),
        (np.zeros((4, 4), dtype=np.uint8), np.zeros(256, dtype=np.int32), TypeError, ["histseg.Result", "ndarray"]),
    ],
    ids=["float", "int32", "list", "none", "result str", "result array"],
)
def test_bad_arguments_are_refused(image, result, error, words):
    if result is None:
        result = histseg.analyse(images.constant())
    with pytest.raises(error) as raised:
        histseg.apply_levels(image, result)
    for word in words:
        assert word in str(raised.value)
