"""Results as tables: one row per image (the columns of histseg-batch's summary) and
one row per class, as dictionaries and as pandas frames, checked against the
executable's files and trace."""

import numpy as np
import pytest

import histseg
import images
import levelling_rule
import trace_parse

NAMES = ["two_peaks", "comb", "zeros", "out_of_range", "ten_classes"]


@pytest.fixture(scope="module")
def cases(runs):
    arrays = [images.ARRAYS[n]() for n in NAMES]
    return arrays, histseg.analyse_many(arrays, threads=2), [runs(n, images.text_of(a)) for n, a in zip(NAMES, arrays)]


def _expected_row(run):
    """The summary row of an analysed image, worked out from the executable's trace and
    levelled file."""
    classes = levelling_rule.classes(trace_parse.marks_array(run.parsed.listings[2]))
    pixels = [int((run.levelled == level).sum()) for _, _, level in classes]
    return {
        "classes": len(classes),
        "limits": [last for _, last, _ in classes],
        "levels": [level for _, _, level in classes],
        "pixels": pixels,
        "shares": [p / 28900 for p in pixels],
        "widths": [f.width for f in run.parsed.fits if f.peaked],
    }


def test_records_have_one_row_per_image_with_the_summarys_columns(cases):
    _, results, runs = cases
    rows = histseg.records(results, names=NAMES)
    assert [r["input"] for r in rows] == NAMES
    for row, result, run in zip(rows, results, runs):
        expected = _expected_row(run)
        assert {k: row[k] for k in expected} == expected
        # The executable names its file where an array analysis says "image".
        assert row["messages"] == ["image: " + e.split(": ", 1)[1] for e in run.errors]
        assert row["message"] == "; ".join(row["messages"])
        assert row["unclassified"] == int(((run.levelled == 0)).sum()) and row["completed"] is True
    assert "input" not in histseg.records(results)[0]


def test_class_records_have_one_row_per_class(cases):
    _, results, runs = cases
    rows = histseg.class_records(results)
    expected = []
    for position, run in enumerate(runs):
        classes = levelling_rule.classes(trace_parse.marks_array(run.parsed.listings[2]))
        for number, (first, last, level) in enumerate(classes, start=1):
            pixels = int((run.levelled == level).sum())
            expected.append({"image": position, "class": number, "first_gray": first, "last_gray": last,
                             "level": level, "pixels": pixels, "share": pixels / 28900})
    assert rows == expected


def test_frames(cases):
    pandas = pytest.importorskip("pandas")
    _, results, runs = cases
    frame = histseg.to_frame(iter(results), names=NAMES)
    assert list(frame.index) == NAMES and frame.index.name == "input"
    assert frame["classes"].dtype == np.int64 and list(frame["classes"]) == [_expected_row(r)["classes"] for r in runs]
    assert frame.loc["comb", "limits"] == _expected_row(runs[1])["limits"]
    classes = histseg.classes_frame(results, names=NAMES)
    assert len(classes) == sum(len(r.classes) for r in results)
    totals = classes.groupby("image", sort=False)["pixels"].sum()
    assert list(totals) == [28900 - r.unclassified for r in results]
    assert list(classes.columns) == ["image", "class", "first_gray", "last_gray", "level", "pixels", "share"]
    assert isinstance(frame, pandas.DataFrame) and histseg.to_frame([]).empty


def test_names_must_match_the_results(cases):
    _, results, _ = cases
    for function in (histseg.records, histseg.class_records, histseg.to_frame):
        if function is histseg.to_frame:
            pytest.importorskip("pandas")
        with pytest.raises(ValueError, match="4 names for 5 results"):
            function(results, names=NAMES[:4])
