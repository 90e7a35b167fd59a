"""histseg.Result as a Python object: its repr, its arrays' ownership and records."""

import gc
import re

import numpy as np
import pytest

import histseg
import images

ARRAY_ATTRIBUTES = [
    ("image", np.uint8, (170, 170)),
    ("raw", np.int32, (256,)),
    ("smoothed", np.int32, (256,)),
    ("flat_marks", np.int32, (256,)),
    ("screen_marks", np.int32, (256,)),
    ("fit_marks", np.int32, (256,)),
    ("widen_marks", np.int32, (256,)),
    ("errors_min", np.float32, (20,)),
    ("b_min", np.int32, (20,)),
    ("levelled", np.uint16, (170, 170)),  # the sample has eleven classes
]


@pytest.fixture(scope="module")
def sample_result():
    return histseg.analyse(images.sample_array())


def test_repr_names_classes_limits_and_fits(sample_result):
    assert repr(sample_result) == (
        "<histseg.Result: 11 classes, limits [59, 72, 95, 126, 145, 172, 203, 226, 234, 254, 255], "
        "3 fits of 11 intervals, 2 widenings>")


def test_repr_cuts_long_limit_lists():
    text = repr(histseg.analyse(images.comb()))
    listed = re.search(r"limits \[(.*)\]", text).group(1).split(", ")
    assert listed[-1] == "..." and len(listed) == 13


@pytest.mark.parametrize("name, dtype, shape", ARRAY_ATTRIBUTES)
def test_arrays_are_read_only_views_that_keep_the_result_alive(name, dtype, shape, sample_run):
    result = histseg.analyse(images.sample_array())
    array = getattr(result, name)
    assert array.dtype == dtype and array.shape == shape
    with pytest.raises(ValueError):
        array[(0,) * len(shape)] = 1
    copy = array.copy()
    del result
    gc.collect()
    # Other allocations must not reuse the memory the view still points into.
    others = [histseg.analyse(images.uniform()) for _ in range(3)]
    np.testing.assert_array_equal(array, copy)
    if name == "raw":
        np.testing.assert_array_equal(array, sample_run.raw)
    del others


def test_records_are_named_tuples_of_plain_python_values(sample_result):
    r = sample_result
    records = [*r.scan_windows, *r.flat_runs, r.longest_flat_run, *r.screened, *r.fits, *r.widenings,
               *[t for w in r.widenings for t in w.left + w.right], *r.classes, r.read]
    assert all(isinstance(x, tuple) and hasattr(x, "_fields") for x in records)
    assert type(r.fits[0]).__module__ == "histseg" and type(r.fits[0]) is histseg.Fit
    plain = (int, float, bool, type(None), list, tuple)
    for record in records:
        for value in record:
            assert isinstance(value, plain), (record, value)
    assert isinstance(r.limits, list) and all(type(g) is int for g in r.limits)
    assert r.messages == [] and isinstance(r.unclassified, int)


def test_result_cannot_be_made_or_changed_from_python(sample_result):
    with pytest.raises(TypeError):
        histseg.Result()
    with pytest.raises(AttributeError):
        sample_result.raw = np.zeros(256, dtype=np.int32)
