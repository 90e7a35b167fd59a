"""Result.to_dict(): the document histseg-batch writes as result.json, checked
against the executable's files and trace, and against the batch tool's own
conversion where it is built."""

import json

import numpy as np
import pytest

import histseg
import images
import levelling_rule
from key_paths import key_paths
import trace_parse

CASES = ["sample", "two_peaks", "comb", "wide_comb", "zeros", "out_of_range"]


def _case(runs, name):
    if name == "sample":
        return histseg.analyse(images.sample_array()), runs("sample", images.sample_text())
    image = images.ARRAYS[name]()
    return histseg.analyse(image), runs(name, images.text_of(image))


def f32(value):
    """A float of the document as the float32 it stands for (its text has just the
    digits to read back to that float, not those to print it with %f)."""
    return float(np.float32(value))


def _listing(marks):
    return [{"level": level, "mark": mark} for mark, level in marks]


@pytest.mark.parametrize("name", CASES)
def test_figures_equal_the_executables(name, runs):
    result, run = _case(runs, name)
    d = result.to_dict()
    trace = run.parsed
    assert d["histogram"]["raw"] == run.raw.tolist()
    assert d["histogram"]["smoothed"] == run.smoothed.tolist()
    assert d["marks"]["screen"] == _listing(trace.listings[0])
    assert d["marks"]["fit"] == _listing(trace.listings[1])
    assert d["marks"]["widen"] == _listing(trace.listings[2])
    assert [(r["windows"], r["lower"], r["upper"]) for r in d["flat_runs"]] == trace.runs
    assert [(w["index"], w["vmax"], w["vmin"], "%f" % f32(w["ratio"])) for w in d["scan_windows"]] == [
        (index, vmax, vmin, res) for index, _, _, vmax, vmin, res, _ in trace.windows]
    assert [(s["lower"], s["upper"], "%.2f" % f32(s["mean_left"]), "%.2f" % f32(s["mean_right"]), "%.2f" % f32(s["mean_centre"]))
            for s in d["screened"]] == trace.screened
    for f, t in zip(d["fits"], trace.fits, strict=True):
        assert (f["lower"], f["upper"], f["uniform_error"], f["peaked"]) == (t.lower, t.upper, t.uniform_error, t.peaked)
        if t.peaked:
            assert (f["width_left"], f["width_right"], f["width"]) == (t.width1, t.width2, t.width)
            assert ("%.2f" % f32(f["error_left"]), "%f" % f32(f["error_right"]), "%f" % f32(f["error"])) == (t.error1, t.error2, t.error)
        else:
            assert "width" not in f and "peak_level" not in f
    for w, t in zip(d["widenings"], trace.widenings, strict=True):
        assert (w["lower_before"], w["upper_before"], w["lower_after"], w["upper_after"], w["width"]) == (
            t.lower_before, t.upper_before, t.lower_after, t.upper_after, t.width)
        assert [("%.2f" % f32(x["distance"]), "%.2f" % f32(x["residual"])) for x in w["left"]] == t.left
        assert "%f" % f32(w["error"]) == t.error
    classes = levelling_rule.classes(trace_parse.marks_array(trace.listings[2]))
    assert [(c["first_gray"], c["last_gray"], c["level"]) for c in d["classes"]] == classes
    levelled = run.levelled
    assert [c["pixels"] for c in d["classes"]] == [int((levelled == level).sum()) for _, _, level in classes]


@pytest.mark.parametrize("name", CASES)
def test_floats_are_the_shortest_text_of_the_float32(name, runs):
    # result.json writes a float with the fewest digits that read back to the same
    # float32; the dict holds that decimal number.
    result, _ = _case(runs, name)
    d = result.to_dict()
    pairs = [(w.ratio, x["ratio"]) for w, x in zip(result.scan_windows, d["scan_windows"])]
    pairs += [(f.error, x["error"]) for f, x in zip(result.fits, d["fits"]) if f.peaked]
    pairs += [(t.residual, x["residual"]) for w, y in zip(result.widenings, d["widenings"])
              for t, x in zip(w.left + w.right, y["left"] + y["right"])]
    for exact, written in pairs:
        assert np.float32(written) == np.float32(exact)
        assert written == float(repr(np.float32(exact)))


def test_the_dict_is_plain_json():
    result = histseg.analyse(images.comb())
    d = result.to_dict()
    assert json.loads(json.dumps(d)) == d
    assert set(d) == {"completed", "status", "read", "messages", "histogram", "marks", "scan_windows",
                      "flat_runs", "longest_flat_run", "screened", "fits", "fit_table", "widenings",
                      "classes", "unclassified"}


@pytest.mark.parametrize("name", CASES)
def test_the_keys_ascend_at_every_level_in_every_build(name, runs):
    # The order result.json has (its objects sorted), whether to_dict() goes through
    # the batch tool's conversion or is built by the module itself.
    result, _ = _case(runs, name)
    for d in (result.to_dict(), histseg._core._result_dict_direct(result)):
        siblings = {}
        for path in key_paths(d):
            parent, _, key = path.rpartition(".")
            siblings.setdefault(parent, []).append(key)
        for parent, keys in siblings.items():
            assert keys == sorted(keys), parent
    recorded = [f for f in d["fits"] if f["table_entry"] is not None]
    assert d["fit_table"]["b_min"][:len(recorded)] == [f["width"] for f in recorded]


@pytest.mark.skipif(not histseg._core._TO_DICT_FROM_BATCH_JSON, reason="built without the batch tool's JSON conversion")
@pytest.mark.parametrize("name", CASES + ["uniform", "bright", "constant"])
def test_the_modules_own_dict_equals_the_batch_tools_conversion(name, runs):
    # The conversion built into the module (used without the batch tool) must give
    # the same document as the batch tool's.
    result, _ = _case(runs, name)
    direct = histseg._core._result_dict_direct(result)
    assert direct == result.to_dict()
    # The same keys in the same order at every level, in a build with or without it.
    assert key_paths(direct) == key_paths(result.to_dict())
