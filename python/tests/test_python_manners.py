"""The package as Python code expects it: results that pickle, copy and compare by
value and read back from their dictionary, functions that pickle by name and carry
signatures, and argument errors that are short and in Python's words."""

import copy
import inspect
import json
import os
import pickle

import numpy as np
import pytest

import histseg
import images

CASES = ["sample", "two_peaks", "comb", "zeros", "constant", "ten_classes", "out_of_range"]


def _image(name):
    return images.sample_array() if name == "sample" else images.ARRAYS[name]()


def _text_result(tmp_path):
    # A result with reader messages that name a file whose name is not UTF-8.
    path = os.fsencode(tmp_path) + b"/scan-\xff.txt"
    with open(path, "wb") as f:
        f.write(images.malformed_text())
    return histseg.analyse_text(path, warn=False)


def _same_figures(a, b):
    """Every figure of two results, compared one by one (not through ==)."""
    for name in ["raw", "smoothed", "flat_marks", "screen_marks", "fit_marks", "widen_marks",
                 "errors_min", "b_min", "level_table"]:
        x, y = getattr(a, name), getattr(b, name)
        assert x.dtype == y.dtype and x.tobytes() == y.tobytes(), name
    for name in ["image", "levelled"]:
        x, y = getattr(a, name), getattr(b, name)
        assert (x is None) == (y is None), name
        if x is not None:
            assert x.dtype == y.dtype and x.tobytes() == y.tobytes(), name
    for name in ["limits", "scan_windows", "flat_runs", "longest_flat_run", "screened", "fits",
                 "widenings", "classes", "unclassified", "read", "messages", "completed", "status"]:
        assert repr(getattr(a, name)) == repr(getattr(b, name)), name


@pytest.mark.parametrize("name", CASES)
def test_pickle_and_copies_keep_every_figure(name):
    result = histseg.analyse(_image(name))
    for protocol in range(0, pickle.HIGHEST_PROTOCOL + 1):
        back = pickle.loads(pickle.dumps(result, protocol))
        assert type(back) is histseg.Result and back == result
        _same_figures(back, result)
    for other in (copy.copy(result), copy.deepcopy(result), copy.deepcopy([result])[0]):
        assert other == result and other is not result
        _same_figures(other, result)


def test_pickle_keeps_messages_byte_for_byte(tmp_path):
    result = _text_result(tmp_path)
    assert result.messages and "\udcff" in result.messages[0]
    back = pickle.loads(pickle.dumps(result))
    assert back.messages == result.messages and back == result


def test_equal_analyses_are_equal_and_different_ones_are_not():
    a, b = histseg.analyse(images.two_peaks()), histseg.analyse(images.two_peaks().copy(order="F"))
    assert a == b and not (a != b)
    # The same values as int32 are the same analysis.
    assert histseg.analyse(images.two_peaks().astype(np.int32)) == a
    c = histseg.analyse(images.three_peaks())
    assert a != c and not (a == c)
    # One pixel more in another class: same histogram shape nearly, another result.
    d = images.two_peaks()
    d[0, 0] = 255 - d[0, 0]
    assert histseg.analyse(d) != a
    assert (a == "result") is False and a != None  # noqa: E711
    with pytest.raises(TypeError):
        hash(a)


@pytest.mark.parametrize("name", CASES)
def test_from_dict_reads_to_dict_back(name):
    image = _image(name)
    result = histseg.analyse(image)
    d = result.to_dict()
    with_image = histseg.Result.from_dict(d, image=image)
    assert with_image == result
    _same_figures(with_image, result)
    # Through JSON text, as result.json is read back; without the image.
    without = histseg.Result.from_dict(json.loads(json.dumps(d)))
    assert without.image is None and without.levelled is None and without != result
    assert without.to_dict() == d
    assert histseg.Result.from_dict(without.to_dict(), image=image) == result
    assert pickle.loads(pickle.dumps(without)) == without


def test_from_dict_of_a_text_analysis_and_of_result_json_keys(tmp_path):
    result = _text_result(tmp_path)
    d = result.to_dict()
    # result.json of histseg-batch has two more keys, which describe the file.
    d = dict(d, input="scan.txt", source={"format": "txt"})
    back = histseg.Result.from_dict(d)
    assert back.read == result.read and back.classes == result.classes
    # Bytes that are not UTF-8 read back as JSON has them (U+FFFD).
    assert back.messages == [m.encode("utf-8", "surrogateescape").decode("utf-8", "replace")
                             for m in result.messages]


def _spoiled(change):
    d = histseg.analyse(images.two_peaks()).to_dict()
    change(d)
    return d


BAD_DICTS = [
    ("not a dict", lambda d: None, [], TypeError, "d must be a dict, not list"),
    ("missing key", lambda d: d.pop("fits"), None, ValueError, "d has no key 'fits'"),
    ("short histogram", lambda d: d["histogram"]["raw"].pop(), None, ValueError,
     "d['histogram']['raw'] must be 256 elements, not 255"),
    ("float count", lambda d: d["histogram"]["smoothed"].__setitem__(3, 1.5), None, TypeError,
     "d['histogram']['smoothed'][3] must be an int, not float"),
    ("bool count", lambda d: d["classes"][0].__setitem__("pixels", True), None, TypeError,
     "d['classes'][0]['pixels'] must be an int, not bool"),
    ("mark level", lambda d: d["marks"]["widen"][0].__setitem__("level", 256), None, ValueError,
     "d['marks']['widen'][0]['level'] must be an int from 0 to 255, not 256"),
    ("mark twice", lambda d: d["marks"]["fit"].append(dict(d["marks"]["fit"][0])), None, ValueError,
     "must be a level listed once"),
    ("huge int", lambda d: d.__setitem__("unclassified", 10**30), None, ValueError,
     "d['unclassified'] must be an int from 0 to 28900"),
    ("text", lambda d: d.__setitem__("messages", [b"bytes"]), None, TypeError,
     "d['messages'][0] must be a str, not bytes"),
    ("unpeaked width", lambda d: d["fits"][next(i for i, f in enumerate(d["fits"]) if not f["peaked"])]
     .__setitem__("width", 5), None, ValueError, "must be true for a fit with 'width'"),
    ("peaked without width", lambda d: d["fits"][next(i for i, f in enumerate(d["fits"]) if f["peaked"])]
     .pop("width"), None, ValueError, "has no key 'width'"),
]


@pytest.mark.parametrize("change, replace, error, words", [b[1:] for b in BAD_DICTS], ids=[b[0] for b in BAD_DICTS])
def test_from_dict_refuses_what_to_dict_does_not_make(change, replace, error, words):
    d = replace if replace is not None else _spoiled(change)
    with pytest.raises(error) as raised:
        histseg.Result.from_dict(d)
    assert str(raised.value).startswith("histseg.Result.from_dict: ")
    assert words in str(raised.value)


def test_from_dict_refuses_an_image_the_dictionary_was_not_made_of():
    d = histseg.analyse(images.two_peaks()).to_dict()
    with pytest.raises(ValueError, match="made of another image"):
        histseg.Result.from_dict(d, image=images.three_peaks())
    with pytest.raises(TypeError, match="uint8 or int32"):
        histseg.Result.from_dict(d, image=images.two_peaks().astype(float))


def test_a_damaged_pickle_is_refused_not_read():
    result = histseg.analyse(images.comb())
    rebuild, (state,) = result.__reduce__()
    assert rebuild is histseg._result_from_state and rebuild(state) == result
    for cut in list(range(0, 200)) + list(range(200, len(state), 997)):
        with pytest.raises(ValueError, match="histseg.Result"):
            rebuild(state[:cut])
    for position in range(0, len(state), 211):
        spoiled = bytearray(state)
        spoiled[position] ^= 0xFF
        try:
            back = rebuild(bytes(spoiled))
        except ValueError:
            continue
        # A flipped byte inside a figure reads back as another figure, never as the
        # same result.
        assert back != result
    with pytest.raises(TypeError, match="bytes, not str"):
        rebuild("state")


def test_the_functions_and_types_pickle_by_name():
    for obj in [histseg.analyse, histseg.analyse_many, histseg.analyse_iter, histseg.apply_levels,
                histseg.read_text, histseg.analyse_text, histseg.to_frame, histseg.records,
                histseg.Result, histseg.Fit, histseg.LevelClass, histseg.ReadWarning]:
        assert pickle.loads(pickle.dumps(obj)) is obj
    result = histseg.analyse(images.two_peaks())
    for record in [result.classes[0], result.fits[0], result.read, result.scan_windows[0]]:
        back = pickle.loads(pickle.dumps(record))
        assert back == record and type(back) is type(record)
    if hasattr(histseg, "load"):
        assert pickle.loads(pickle.dumps(histseg.load)) is histseg.load
        error = pickle.loads(pickle.dumps(histseg.ImageError("x.png: corrupt")))
        assert type(error) is histseg.ImageError and str(error) == "x.png: corrupt"


def test_every_public_function_has_a_signature_and_a_docstring():
    functions = [histseg.analyse, histseg.analyse_many, histseg.analyse_iter, histseg.apply_levels,
                 histseg.read_text, histseg.analyse_text, histseg.records, histseg.class_records,
                 histseg.to_frame, histseg.classes_frame, histseg.Result.to_dict,
                 histseg.Result.from_dict, histseg.ResultIterator.close]
    if hasattr(histseg, "load"):
        functions.append(histseg.load)
    for f in functions:
        signature = inspect.signature(f)
        assert f.__doc__ and len(f.__doc__) > 40, f
        assert "object" not in str(signature) and "handle" not in str(signature), (f, signature)
    assert str(inspect.signature(histseg.analyse_many)) == \
        "(images: Iterable[Union[numpy.ndarray, histseg.LoadedImage]], *, threads: Optional[int] = None) " \
        "-> List[histseg.Result]"
    assert str(inspect.signature(histseg.Result.from_dict)) == "(d, image=None)"
    assert str(inspect.signature(histseg.Result.to_dict)) == "(self, /)"
    assert histseg.Result.__module__ == histseg.ResultIterator.__module__ == histseg.Fit.__module__ == "histseg"


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: histseg.analyse_many([], threads="2"), TypeError,
         "analyse_many() argument 'threads' must be an int or None, not str"),
        (lambda: histseg.analyse_iter([], threads=0), ValueError,
         "analyse_iter(): threads must be from 1 to 1024, got 0"),
        (lambda: histseg.analyse_many([], 8), TypeError, "takes 1 positional argument but 2 were given"),
        (lambda: histseg.analyse(), TypeError, "missing 1 required positional argument: 'image'"),
        (lambda: histseg.read_text(17), TypeError, "expected str, bytes or os.PathLike object, not int"),
        # Cut at the NUL, the name would be another file's (here the sample's).
        (lambda: histseg.read_text(images.SAMPLE + "\0.x"), ValueError, "embedded null byte"),
        (lambda: histseg.analyse(np.zeros((170, 170), dtype=np.complex64)), TypeError,
         "histseg.analyse: expected dtype uint8 or int32, got dtype complex64"),
        (lambda: histseg.analyse(np.zeros((170, 170), dtype=">i4")), TypeError,
         "histseg.analyse: expected dtype uint8 or int32, got dtype >i4 (not in native byte order); "
         "a.astype(numpy.int32) converts it without loss"),
    ],
    ids=["threads str", "threads 0", "threads positional", "no image", "path int", "path with NUL", "complex64",
         "big-endian"],
)
def test_argument_errors_are_short_and_in_pythons_words(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert message in str(raised.value)
    assert len(str(raised.value)) < 200


def test_a_huge_wrong_argument_gives_a_short_message():
    # Nothing of the arguments is repeated in the message.
    big = [list(range(1000))] * 1000
    objects = [[None] * 1000] * 1000
    for call in [lambda: histseg.analyse(objects), lambda: histseg.analyse_many([big]),
                 lambda: histseg.analyse_many([], threads=big), lambda: histseg.apply_levels(big, None)]:
        with pytest.raises(TypeError) as raised:
            call()
        assert len(str(raised.value)) < 200


@pytest.mark.skipif(not hasattr(histseg, "load"), reason="built without the batch tool's image loading")
def test_load_argument_errors(tmp_path):
    path = tmp_path / "a.pgm"
    path.write_bytes(b"P5 4 4 255\n" + bytes(16))
    for kwargs, error, message in [
        ({"max_pixels": 0}, ValueError, "load() argument 'max_pixels' must be at least 1, got 0"),
        ({"max_pixels": 2.5}, TypeError, "load() argument 'max_pixels' must be an int, not float"),
        ({"fit": "stretch"}, ValueError, "load() argument 'fit' must be 'squash' or 'crop', not 'stretch'"),
        ({"fit": 1}, TypeError, "load() argument 'fit' must be a str, not int"),
    ]:
        with pytest.raises(error) as raised:
            histseg.load(path, **kwargs)
        assert str(raised.value) == message
        assert "--" not in str(raised.value)
    assert histseg.load(path, max_pixels=16).width == 4
    assert histseg.load(path, max_pixels=2**70).width == 4


def _empty(cls):
    # What the base class of every compiled class makes: an object holding nothing.
    return cls.__mro__[1].__new__(cls)


HOSTILE = [
    ("Result.__new__", lambda: histseg.Result.__new__(histseg.Result), "cannot be made directly"),
    ("Result()", lambda: histseg.Result(), "cannot be made directly"),
    ("empty .raw", lambda: _empty(histseg.Result).raw, "an empty histseg.Result"),
    ("empty repr", lambda: repr(_empty(histseg.Result)), "an empty histseg.Result"),
    ("empty ==", lambda: histseg.analyse(images.zeros()) == _empty(histseg.Result), "an empty histseg.Result"),
    ("empty pickled", lambda: pickle.dumps(_empty(histseg.Result)), "an empty histseg.Result"),
    ("empty to apply_levels", lambda: histseg.apply_levels(images.zeros(), _empty(histseg.Result)), "an empty"),
    ("method on another type", lambda: histseg.Result.to_dict(5), r"expected a histseg.Result \(.*\), got int"),
    ("ResultIterator.__new__", lambda: histseg.ResultIterator.__new__(histseg.ResultIterator),
     "cannot be made directly"),
    ("empty stream next", lambda: next(_empty(histseg.ResultIterator)), "an empty one"),
    ("empty stream close", lambda: _empty(histseg.ResultIterator).close(), "an empty one"),
    ("stream pickled", lambda: pickle.dumps(histseg.analyse_iter([])), "cannot pickle"),
    ("stream pickled, protocol 0", lambda: pickle.dumps(histseg.analyse_iter([]), 0), "cannot pickle"),
    ("stream copied", lambda: copy.copy(histseg.analyse_iter([])), "cannot pickle"),
]


@pytest.mark.parametrize("call, words", [h[1:] for h in HOSTILE], ids=[h[0] for h in HOSTILE])
def test_objects_the_module_did_not_make_are_refused_not_read(call, words):
    # Each of these once read memory that was never written, or aborted the process.
    with pytest.raises(TypeError, match=words):
        call()


@pytest.mark.parametrize("call, error, words", [
    (lambda: histseg.analyse_histogram(np.histogram(np.arange(9), bins=256, range=(0, 256))),
     TypeError, "numpy.histogram"),
    (lambda: histseg.analyse_histogram(None), TypeError, "NoneType"),
    (lambda: histseg.analyse_histogram([[1, 2], [3]]), ValueError, "ragged"),
    (lambda: histseg.analyse_histogram(np.ones(255, np.int64)), ValueError, "256 counts"),
    (lambda: histseg.analyse_histogram(np.ones(256)), TypeError, "integer counts"),
    (lambda: histseg.to_frame([histseg.analyse(images.constant()), None]), TypeError,
     "result 1 is a NoneType"),
    (lambda: histseg.records([3]), TypeError, "result 0 is a int"),
    (lambda: histseg.analyse_image(np.zeros((4, 4), np.uint8), mask=np.ones((4, 5), bool)),
     ValueError, "the mask is"),
    (lambda: histseg.analyse_image(np.zeros((4, 4), np.uint8), limits="all"), ValueError,
     "'limits'"),
], ids=["np.histogram pair", "None", "ragged", "255 counts", "float counts", "frame of None",
        "records of int", "mask shape", "limits value"])
def test_errors_are_in_the_packages_words(call, error, words):
    with pytest.raises(error, match=words):
        call()


@pytest.mark.skipif(not hasattr(histseg, "objects"), reason="built without the objects library")
def test_objects_tells_shapes_from_types():
    cmap = np.full((8, 8), 25, np.uint8)
    with pytest.raises(ValueError, match=r"\(8, 9\)"):
        histseg.objects(cmap, np.zeros((8, 9), np.uint8))
    with pytest.raises(TypeError, match="float64"):
        histseg.objects(cmap, np.zeros((8, 8)))
