"""The records and attributes of a Result against the description of a result: the
same names in the same order as to_dict() gives them, holding the same figures; the
types the build wrote for them; the short forms; and the lists of them in the docs
and the stubs."""

import ast
import math
import os
import pickle
import re
import typing
from typing import List, Optional

import numpy as np
import numpy.typing as npt
import pytest

import histseg
import images
from histseg import _result_records

CASES = {
    "sample": images.sample_array,
    "comb": images.comb,  # no window flat: longest_flat_run is None
    "two_peaks": images.two_peaks,
    "zeros": images.zeros,  # no peaked fit
    "out_of_range": images.out_of_range,  # int32, values outside 0..255
}


def _text_result(tmp_path):
    """A text analysis with the reader's warnings, so messages and read are not empty."""
    path = tmp_path / "malformed.txt"
    path.write_bytes(images.malformed_text())
    result = histseg.analyse_text(str(path), warn=False)
    assert result.messages and result.read.malformed > 0
    return result


def _is_record(value):
    return isinstance(value, tuple) and hasattr(value, "_fields")


def _agree(value, d, path):
    """`value` (an attribute of a Result, or part of one) holds what the dict `d` of
    to_dict() holds, under the same names in the same order."""
    if _is_record(value):
        assert isinstance(d, dict), path
        # Every key of the dict is a field, in the same order; a field the dict
        # leaves out (the bell of a fit that is not peaked) is None.
        assert [f for f in value._fields if f in d] == list(d), path
        for name in value._fields:
            if name in d:
                _agree(getattr(value, name), d[name], f"{path}.{name}")
            else:
                assert getattr(value, name) is None, f"{path}.{name}"
    elif isinstance(value, list):
        assert isinstance(d, list) and len(value) == len(d), path
        for i, (v, x) in enumerate(zip(value, d)):
            _agree(v, x, f"{path}[{i}]")
    elif isinstance(value, np.ndarray):
        assert isinstance(d, list), path
        if len(d) == value.size and not (d and isinstance(d[0], dict)):
            np.testing.assert_array_equal(value, np.array(d, dtype=value.dtype), err_msg=path)
        else:
            # Marks: the dict lists the marked levels only.
            assert value.shape == (256,) and value.dtype == np.int32, path
            assert d == [{"level": g, "mark": int(m)} for g, m in enumerate(value) if m != 0], path
    elif value is None:
        assert d is None, path
    elif isinstance(value, float):
        if d is None:
            assert not math.isfinite(value), path
        else:
            assert np.float32(d) == np.float32(value), path
    else:
        # bool, int, str: the same type (a bool is no int here) and value.
        assert type(value) is type(d) and value == d, path


@pytest.mark.parametrize("name", CASES)
def test_the_attributes_and_records_are_the_dicts_names_in_order(name):
    result = histseg.analyse(CASES[name]())
    d = result.to_dict()
    assert list(d) == list(_result_records.RESULT_ATTRIBUTES)
    for key in d:
        _agree(getattr(result, key), d[key], key)


def test_a_text_analysis_with_messages_agrees_too(tmp_path):
    result = _text_result(tmp_path)
    d = result.to_dict()
    for key in d:
        _agree(getattr(result, key), d[key], key)
    assert result.read == histseg.ReadSummary(**d["read"])


def test_a_result_read_back_from_its_dict_has_the_same_records():
    result = histseg.analyse(images.two_peaks())
    back = histseg.Result.from_dict(result.to_dict())
    assert back.image is None
    for key in _result_records.RESULT_ATTRIBUTES:
        _agree(getattr(back, key), result.to_dict()[key], key)


def test_every_record_type_of_a_result_is_reached():
    # Every class the build wrote is the type of an attribute or of a field of one.
    result = histseg.analyse(images.sample_array())
    met = set()

    def walk(value):
        if _is_record(value):
            met.add(type(value))
            for item in value:
                walk(item)
        elif isinstance(value, list):
            for item in value:
                walk(item)

    for key in _result_records.RESULT_ATTRIBUTES:
        walk(getattr(result, key))
    assert met == set(_result_records.RECORD_TYPES)


# Types worked out by hand from the C++ records: integers int, floats float, fields
# the description gives only for a peaked fit (or an index that may be none)
# Optional, fixed arrays numpy arrays of their element type.
FIELD_TYPES = [
    ("Fit", "lower", int),
    ("Fit", "uniform_error", int),
    ("Fit", "peaked", bool),
    ("Fit", "width", Optional[int]),
    ("Fit", "error_left", Optional[float]),
    ("Fit", "peak_level", Optional[int]),
    ("Fit", "table_entry", Optional[int]),
    ("ScanWindow", "index", int),
    ("ScanWindow", "ratio", float),
    ("ScanWindow", "flat", bool),
    ("Widening", "left", List[histseg.LimitTest]),
    ("Widening", "table_entry", int),
    ("Widening", "error", float),
    ("LevelClass", "pixels", int),
    ("ReadSummary", "bounded", bool),
    ("Histogram", "raw", npt.NDArray[np.int32]),
    ("Marks", "widen", npt.NDArray[np.int32]),
    ("FitTable", "b_min", npt.NDArray[np.int32]),
    ("FitTable", "errors_min", npt.NDArray[np.float32]),
]


@pytest.mark.parametrize("cls, field, expected", FIELD_TYPES)
def test_the_fields_have_the_types_of_the_c_records(cls, field, expected):
    assert typing.get_type_hints(getattr(histseg, cls))[field] == expected


ATTRIBUTE_TYPES = {
    "classes": "List[LevelClass]", "completed": "bool", "fit_table": "FitTable", "fits": "List[Fit]",
    "flat_runs": "List[FlatRun]", "histogram": "Histogram", "longest_flat_run": "Optional[FlatRun]",
    "marks": "Marks", "messages": "List[str]", "read": "ReadSummary", "scan_windows": "List[ScanWindow]",
    "screened": "List[ScreenedInterval]", "status": "int", "unclassified": "int",
    "widenings": "List[Widening]",
}


def test_the_attributes_have_the_types_of_the_description():
    assert _result_records.RESULT_ATTRIBUTES == ATTRIBUTE_TYPES


def _conforms(value, hint):
    origin, args = typing.get_origin(hint), typing.get_args(hint)
    if origin is typing.Union:
        return any(_conforms(value, a) for a in args)
    if hint is type(None):
        return value is None
    if origin is list:
        return isinstance(value, list) and all(_conforms(v, args[0]) for v in value)
    if origin is np.ndarray:
        dtype = typing.get_args(args[1])[0]
        return isinstance(value, np.ndarray) and value.dtype == dtype
    if hint is int:
        return type(value) is int
    return type(value) is hint


@pytest.mark.parametrize("name", CASES)
def test_every_value_has_its_fields_type(name):
    result = histseg.analyse(CASES[name]())
    namespace = vars(_result_records)

    def check(value, path):
        hints = typing.get_type_hints(type(value))
        for field in value._fields:
            item = getattr(value, field)
            assert _conforms(item, hints[field]), (f"{path}.{field}", item, hints[field])
            for nested in (item if isinstance(item, list) else [item]):
                if _is_record(nested):
                    check(nested, f"{path}.{field}")

    for key, annotation in _result_records.RESULT_ATTRIBUTES.items():
        value = getattr(result, key)
        assert _conforms(value, eval(annotation, dict(namespace))), key
        for item in (value if isinstance(value, list) else [value]):
            if _is_record(item):
                check(item, key)


# The short forms callers use, and the field each stands for.
SHORT_FORMS = {
    "raw": ("histogram", "raw"), "smoothed": ("histogram", "smoothed"),
    "flat_marks": ("marks", "flat"), "screen_marks": ("marks", "screen"), "fit_marks": ("marks", "fit"),
    "widen_marks": ("marks", "widen"), "errors_min": ("fit_table", "errors_min"),
    "b_min": ("fit_table", "b_min"),
}


def test_the_short_forms_are_the_fields_of_the_groups():
    assert _result_records.SHORT_FORMS == SHORT_FORMS
    result = histseg.analyse(images.comb())
    for short, (group, field) in SHORT_FORMS.items():
        a, b = getattr(result, short), getattr(getattr(result, group), field)
        assert a.dtype == b.dtype and a.shape == b.shape, short
        np.testing.assert_array_equal(a, b, err_msg=short)
        assert not a.flags.writeable and not b.flags.writeable, short
        # Both are views of the result's own arrays.
        assert a.ctypes.data == b.ctypes.data, short
    assert result.widen_marks.nonzero()[0].tolist() == result.marked_levels


def test_the_record_types_are_members_of_the_package_and_pickle_by_name():
    result = histseg.analyse(images.sample_array())
    for cls in _result_records.RECORD_TYPES:
        assert cls.__module__ == "histseg" and getattr(histseg, cls.__name__) is cls
        assert cls.__name__ in histseg.__all__
    for record in [result.histogram, result.marks, result.fit_table, result.longest_flat_run, result.read,
                   result.fits[-1], result.widenings[0], result.classes[0]]:
        data = pickle.dumps(record)
        assert b"_result_records" not in data
        back = pickle.loads(data)
        assert type(back) is type(record) and back._fields == record._fields
        for a, b in zip(back, record):
            if isinstance(a, np.ndarray):
                np.testing.assert_array_equal(a, b)
            else:
                assert a == b


def test_the_records_module_exports_what_callers_import():
    from histseg import _records

    for name in ["ScanWindow", "FlatRun", "ScreenedInterval", "Fit", "LimitTest", "Widening", "LevelClass",
                 "ReadSummary", "TextImage", "LoadedImage"]:
        assert getattr(_records, name) is getattr(histseg, name), name
        assert getattr(_records, name) in _records.RECORD_TYPES, name
    assert set(_result_records.RECORD_TYPES) <= set(_records.RECORD_TYPES)


# ---- The lists in the docs and the stubs ------------------------------------------

def _read(*parts):
    with open(os.path.join(images.ROOT, *parts), encoding="utf-8") as f:
        return f.read()


def _after_marker(text, marker):
    """The block of the page after the comment `marker`, up to the next blank line."""
    start = text.index(f"<!-- {marker}:")
    start = text.index("\n", start) + 1
    end = text.find("\n\n", start)
    return text[start:] if end < 0 else text[start:end]


def _names(text):
    return re.findall(r"`([A-Za-z_][A-Za-z_0-9.]*)`", text)


def test_python_md_lists_the_attributes_of_the_description():
    block = _after_marker(_read("docs", "python.md"), "attributes")
    assert _names(block) == list(_result_records.RESULT_ATTRIBUTES)


def test_python_md_lists_every_record_with_its_fields_in_order():
    rows = _after_marker(_read("docs", "python.md"), "records").splitlines()[2:]
    listed = {}
    for row in rows:
        cls, _, fields = [cell.strip() for cell in row.strip("|").split("|")]
        listed[_names(cls)[0]] = _names(fields)
    assert listed == {cls.__name__: list(cls._fields) for cls in _result_records.RECORD_TYPES}


def test_python_md_lists_the_short_forms():
    rows = _after_marker(_read("docs", "python.md"), "short forms").splitlines()[2:]
    listed = {}
    for row in rows:
        short, field = (_names(cell)[0] for cell in row.strip().strip("|").split("|"))
        listed[short] = tuple(field.split("."))
    assert listed == _result_records.SHORT_FORMS


def test_batch_md_lists_the_keys_of_result_json():
    text = _read("docs", "batch.md")
    paragraph = text[text.index("`result.json` holds the whole result"):]
    paragraph = paragraph[:paragraph.index("\n\n")]
    keys = _names(paragraph[paragraph.index("`to_dict()`") + len("`to_dict()`"):])
    assert keys == list(histseg.analyse(images.two_peaks()).to_dict())


def _stub_properties():
    tree = ast.parse(_read("python", "histseg", "__init__.pyi"))
    result = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == "Result")
    return {f.name: ast.unparse(f.returns) for f in result.body
            if isinstance(f, ast.FunctionDef) and any(ast.unparse(d) == "property" for d in f.decorator_list)}


def _generated_field_annotations():
    with open(_result_records.__file__, encoding="utf-8") as f:
        tree = ast.parse(f.read())
    return {(c.name, a.target.id): ast.unparse(a.annotation) for c in tree.body if isinstance(c, ast.ClassDef)
            for a in c.body if isinstance(a, ast.AnnAssign)}


def test_the_stubs_type_the_attributes_as_the_description():
    properties = _stub_properties()
    for name, annotation in _result_records.RESULT_ATTRIBUTES.items():
        assert properties.get(name) == annotation, name
    fields = _generated_field_annotations()
    classes = {name: annotation for name, annotation in _result_records.RESULT_ATTRIBUTES.items()}
    for short, (group, field) in _result_records.SHORT_FORMS.items():
        assert properties.get(short) == fields[(classes[group], field)], short
