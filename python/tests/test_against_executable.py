"""Every figure of histseg.analyse against what the executable writes and prints.

For each image the executable runs in a scratch directory; its four files and its
trace (parsed back by trace_parse) are the expected values. Figures the trace prints
rounded are compared as the printed text, formatted from the module's value with
the executable's format.
"""

import contextlib
import os

import numpy as np
import pytest

import histseg
import images
import levelling_rule
import trace_parse

TEXT_CASES = sorted(images.TEXTS)
ARRAY_CASES = sorted(images.ARRAYS)


@contextlib.contextmanager
def working_directory(path):
    old = os.getcwd()
    os.chdir(path)
    try:
        yield
    finally:
        os.chdir(old)


class Case:
    def __init__(self, result, run, image):
        self.result = result
        self.run = run
        self.image = image  # the values the executable read, int64
        self.trace = run.parsed


def _text_case(runs, name):
    run = runs(name, images.TEXTS[name]())
    with working_directory(run.workdir):
        text_image = histseg.read_text(run.input_path, warn=False)
    return Case(histseg.analyse(text_image.image), run, text_image.image.astype(np.int64))


def _array_case(runs, name):
    array = images.ARRAYS[name]()
    run = runs(name, images.text_of(array))
    return Case(histseg.analyse(array), run, array.astype(np.int64))


@pytest.fixture(scope="module", params=["text:" + n for n in TEXT_CASES] + ["array:" + n for n in ARRAY_CASES] + ["array:sample"])
def case(request, runs):
    kind, name = request.param.split(":")
    if name == "sample" and kind == "array":
        array = images.sample_array()
        return Case(histseg.analyse(array), runs("sample", images.sample_text()), array.astype(np.int64))
    return _text_case(runs, name) if kind == "text" else _array_case(runs, name)


def test_histograms_equal_out_csv_and_out1_csv(case):
    r = case.result
    assert r.raw.dtype == np.int32 and r.raw.shape == (256,)
    assert r.smoothed.dtype == np.int32 and r.smoothed.shape == (256,)
    np.testing.assert_array_equal(r.raw, case.run.raw)
    np.testing.assert_array_equal(r.smoothed, case.run.smoothed)


def test_levelled_image_equals_blood_cells1_txt(case):
    r = case.result
    # The narrowest dtype of the values: uint8 levels for ten classes or fewer (up to
    # 250), uint16 past that; the image as uint8 unless it holds values outside 0..255.
    classes = levelling_rule.classes(trace_parse.marks_array(case.trace.listings[2]))
    assert r.levelled.dtype == (np.uint8 if len(classes) <= 10 else np.uint16)
    assert r.levelled.shape == r.image.shape == (170, 170)
    in_range = case.image.min() >= 0 and case.image.max() <= 255
    assert r.image.dtype == (np.uint8 if in_range else np.int32)
    np.testing.assert_array_equal(r.levelled, case.run.levelled)
    np.testing.assert_array_equal(r.image, case.image)


def test_scan_windows_and_flat_runs_equal_trace(case):
    r = case.result
    smoothed = case.run.smoothed
    assert len(r.scan_windows) == len(case.trace.windows) == 14
    for w, (index, first, last, vmax, vmin, res, is_flat) in zip(r.scan_windows, case.trace.windows):
        assert (w.index, w.vmax, w.vmin, "%f" % w.ratio, w.flat) == (index, vmax, vmin, res, is_flat)
        # Window k covers 18k .. 18k + 23; the last stops at 254.
        assert (w.first, w.last) == (18 * index, min(18 * index + 23, 254))
        if is_flat:
            assert (w.first, w.last) == (first, last)
        assert (w.vmax, w.vmin) == (smoothed[w.first:w.last + 1].max(), smoothed[w.first:w.last + 1].min())
    # The trace gives a run as (windows, lower, upper).
    assert [(run.windows, run.lower, run.upper) for run in r.flat_runs] == case.trace.runs
    longest = r.longest_flat_run
    assert (None if longest is None else (longest.windows, longest.lower, longest.upper)) == case.trace.longest
    # Both ends of every run carry mark 1, nothing else does.
    expected = np.zeros(256, dtype=np.int32)
    for _, lower, upper in case.trace.runs:
        expected[[lower, upper]] = 1
    np.testing.assert_array_equal(case.result.flat_marks, expected)


def test_screening_equals_trace(case):
    screened = case.result.screened
    assert len(screened) == len(case.trace.screened)
    for s, (lower, upper, left, right, centre) in zip(screened, case.trace.screened):
        assert (s.lower, s.upper) == (lower, upper)
        assert ("%.2f" % s.mean_left, "%.2f" % s.mean_right, "%.2f" % s.mean_centre) == (left, right, centre)
        # The means are sums of whole sixths, so the printed text is exact.
        assert s.marked == (float(centre) > float(left) and float(centre) > float(right))
    np.testing.assert_array_equal(case.result.screen_marks, trace_parse.marks_array(case.trace.listings[0]))


def test_fits_and_fit_tables_equal_trace(case):
    r = case.result
    fits = r.fits
    assert len(fits) == len(case.trace.fits)
    peaked = 0
    for f, t in zip(fits, case.trace.fits):
        assert (f.lower, f.upper, f.center, f.center_count, f.lower_count, f.upper_count) == (
            t.lower, t.upper, t.center, t.center_count, t.lower_count, t.upper_count)
        assert (f.uniform_error, f.uniform_width, f.peaked) == (t.uniform_error, t.uniform_width, t.peaked)
        if t.peaked:
            assert (f.peak_level, f.peak_count, f.width_left, f.width_right, f.width) == (
                t.peak_level, t.peak_count, t.width1, t.width2, t.width)
            assert ("%.2f" % f.error_left, "%f" % f.error_right, "%f" % f.error) == (t.error1, t.error2, t.error)
            assert f.table_entry == (peaked if peaked < 20 else None)
            peaked += 1
        else:
            assert {name for name, value in f._asdict().items() if value is None} == {
                "peak_level", "peak_count", "width_left", "error_left", "width_right", "error_right",
                "width", "error", "table_entry"}
    recorded = [f for f in fits if f.table_entry is not None]
    assert r.b_min.dtype == np.int32 and r.errors_min.dtype == np.float32
    np.testing.assert_array_equal(r.b_min[:len(recorded)], [f.width for f in recorded])
    assert ["%f" % e for e in r.errors_min[:len(recorded)]] == ["%f" % f.error for f in recorded]
    assert not r.b_min[len(recorded):].any() and not r.errors_min[len(recorded):].any()
    np.testing.assert_array_equal(r.fit_marks, trace_parse.marks_array(case.trace.listings[1]))


def test_widenings_equal_trace(case):
    r = case.result
    assert len(r.widenings) == len(case.trace.widenings)
    for w, t in zip(r.widenings, case.trace.widenings):
        assert (w.lower_before, w.upper_before, w.width) == (t.lower_before, t.upper_before, t.width)
        assert (w.lower_after, w.upper_after) == (t.lower_after, t.upper_after)
        assert t.width_after == t.width
        assert "%f" % w.error == t.error
        assert r.b_min[w.table_entry] == w.width
        assert [("%.2f" % x.distance, "%.2f" % x.residual) for x in w.left] == t.left
        assert [("%.2f" % x.distance, "%.2f" % x.residual) for x in w.right] == t.right
        # The limits step one level at a time while the bell reaches; the first level
        # it does not reach ends the walk.
        assert [x.level for x in w.left] == list(range(w.lower_before - 1, w.lower_before - 1 - len(w.left), -1))
        assert [x.level for x in w.right] == list(range(w.upper_before + 1, w.upper_before + 1 + len(w.right)))
        assert [x.taken for x in w.left] == [i < w.lower_before - w.lower_after for i in range(len(w.left))]
        assert [x.taken for x in w.right] == [i < w.upper_after - w.upper_before for i in range(len(w.right))]
    np.testing.assert_array_equal(r.widen_marks, trace_parse.marks_array(case.trace.listings[2]))


def test_classes_equal_the_levelled_file(case):
    r = case.result
    marks = trace_parse.marks_array(case.trace.listings[2])
    classes = levelling_rule.classes(marks)
    gray = case.image
    assert [(c.first_gray, c.last_gray, c.level) for c in r.classes] == classes
    for c in r.classes:
        inside = (gray >= c.first_gray) & (gray <= c.last_gray)
        assert c.pixels == inside.sum()
        assert (case.run.levelled[inside] == c.level).all()
    outside = (gray < 1) | (gray > 255)
    assert r.unclassified == outside.sum()
    assert (case.run.levelled[outside] == 0).all()
    assert r.marked_levels == [g for g in range(256) if marks[g]]
    assert r.limits == [c.last_gray for c in r.classes]
    np.testing.assert_array_equal(r.level_table, levelling_rule.table(marks))


def test_result_is_complete(case):
    assert case.result.completed and case.result.status == 0
