"""histseg.read_text against the executable's reader: its echo and its warnings."""

import os
import pathlib
import warnings

import numpy as np
import pytest

import histseg
import images


@pytest.fixture(params=sorted(images.TEXTS))
def text_run(request, runs):
    return runs(request.param, images.TEXTS[request.param]())


def test_image_and_warnings_equal_the_executables_echo_and_errors(text_run, monkeypatch):
    monkeypatch.chdir(text_run.workdir)
    image, messages, summary = histseg.read_text(text_run.input_path, warn=False)
    echo = text_run.parsed.echo
    assert image.dtype == np.int32 and image.shape == (170, 170)
    assert [i for i, _ in echo] == list(range(len(echo)))
    expected = np.zeros(170 * 170, dtype=np.int64)
    expected[:len(echo)] = [v for _, v in echo]
    np.testing.assert_array_equal(image.ravel(), expected)
    assert messages == text_run.errors
    assert summary.stored == len(echo)


@pytest.mark.parametrize(
    "name, stored, surplus, malformed",
    [("sample", 28900, 0, 0), ("malformed", 28900, 0, 3), ("short", 1000, 0, 0),
     ("surplus", 28900, 5, 0), ("empty", 0, 0, 0)],
)
def test_summary_counts(name, stored, surplus, malformed, tmp_path):
    path = tmp_path / "image.txt"
    path.write_bytes(images.TEXTS[name]())
    summary = histseg.read_text(path, warn=False).summary
    assert (summary.stored, summary.surplus, summary.malformed, summary.out_of_range) == (
        stored, surplus, malformed, 0)
    assert not summary.bounded


def test_values_outside_0_255_are_kept_and_counted(tmp_path):
    path = tmp_path / "image.txt"
    path.write_bytes(b"-7 256 2147483647 99999999999 -99999999999 12\n")
    image, messages, summary = histseg.read_text(str(path), warn=False)
    # atoi clamped to the 32-bit range.
    np.testing.assert_array_equal(image.ravel()[:7], [-7, 256, 2**31 - 1, 2**31 - 1, -(2**31), 12, 0])
    assert summary.out_of_range == 5
    assert messages == [f"{path}: 5 values outside 0..255 are left out of the histogram and the levelling"]


def test_warnings_are_issued_as_read_warning_unless_warn_is_false(tmp_path):
    path = tmp_path / "bad.txt"
    path.write_bytes(images.malformed_text())
    with pytest.warns(histseg.ReadWarning) as caught:
        returned = histseg.read_text(path).warnings
    assert [str(w.message) for w in caught] == returned and len(returned) == 3
    assert all(w.filename == __file__ for w in caught)  # attributed to the caller
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert histseg.read_text(path, warn=False).warnings == returned
        with pytest.raises(histseg.ReadWarning):
            histseg.read_text(path)


def test_path_types(tmp_path):
    path = tmp_path / "x.txt"
    path.write_bytes(b"1 2 3")
    for p in (path, str(path), os.fsencode(str(path)), pathlib.PurePath(path)):
        assert histseg.read_text(p).image.ravel()[:4].tolist() == [1, 2, 3, 0]


@pytest.mark.parametrize(
    "path, error",
    [("/nonexistent/histseg/image.txt", FileNotFoundError), (".", IsADirectoryError),
     (None, TypeError), (17, TypeError), (["a"], TypeError)],
)
def test_unreadable_paths_raise(path, error):
    with pytest.raises(error):
        histseg.read_text(path)


def test_analyse_text_reports_what_the_executable_reports(text_run, monkeypatch):
    monkeypatch.chdir(text_run.workdir)
    result = histseg.analyse_text(text_run.input_path, warn=False)
    assert result.messages == text_run.errors
    assert result.read.stored == len(text_run.parsed.echo)
    np.testing.assert_array_equal(result.raw, text_run.raw)
    np.testing.assert_array_equal(result.levelled, text_run.levelled)
    assert result.completed and result.status == 0


BOUND = 64 << 20


@pytest.mark.parametrize(
    "name, make",
    [
        # Exactly at the bound: read whole, no warning about it.
        ("at_bound", lambda s: s + b" " * (BOUND - len(s))),
        # Blanks past the bound, then values that are never read.
        ("blank_past_bound", lambda s: s + b" " * (BOUND - len(s)) + b" 1 2 3"),
        # Values running past the bound.
        ("values_past_bound", lambda s: s + b"7\n" * ((BOUND - len(s)) // 2 + 5)),
    ],
)
def test_the_input_bound_is_the_executables(name, make, runs, monkeypatch):
    run = runs(name, make(images.sample_text()))
    monkeypatch.chdir(run.workdir)
    text_image = histseg.read_text(run.input_path, warn=False)
    assert text_image.warnings == run.errors
    assert text_image.summary.bounded == (name != "at_bound")
    assert histseg.analyse_text(run.input_path, warn=False).messages == run.errors


def test_an_endless_file_ends_at_the_bound():
    summary = histseg.read_text("/dev/zero", warn=False).summary
    assert summary.bounded and summary.stored == 1 and summary.malformed == 1


def test_file_names_that_are_not_utf8_come_back_as_their_bytes(tmp_path):
    path = os.path.join(os.fsencode(str(tmp_path)), b"gray\xff.txt")
    with open(path, "wb") as f:
        f.write(b"1 x 3")
    warnings_ = histseg.read_text(path, warn=False).warnings
    assert len(warnings_) == 1 and os.fsencode(warnings_[0]).startswith(path + b":")
    result = histseg.analyse_text(path, warn=False)
    assert [os.fsencode(m) for m in result.messages] == [os.fsencode(w) for w in warnings_]
    # result.json holds UTF-8 only: the stray byte reads back as U+FFFD.
    assert result.to_dict()["messages"] == [
        w.encode("utf-8", "surrogateescape").decode("utf-8", "replace") for w in warnings_]
    assert "\ufffd" in result.to_dict()["messages"][0]
