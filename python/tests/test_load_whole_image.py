"""histseg.load(..., histogram="image"): image files analysed by the histogram of all
their pixels, as histseg-batch analyses them by default. The results, the figures of
its result.json's source and its levelled.png are held against the batch tool run on
the same files (sizes, fits, 16-bit windows, masks, --histogram grid); the counts,
windows and class pixels of small images against answers worked by hand; and the
arguments load refuses."""

import json
import os
import pickle
import subprocess

import numpy as np
import pytest

import histseg
import images
from key_paths import batch_source, without_source

pytestmark = pytest.mark.skipif(not hasattr(histseg, "load"), reason="built without the batch tool's image loading")
Image = pytest.importorskip("PIL.Image")


def _write(path, array, mode=None):
    Image.fromarray(array, mode).save(path)
    return str(path)


def _peaks(shape, rng, centres=(60, 120, 190), spread=9):
    """A gray image of a few blobs of gray levels, in patches, so that the grid's
    averaging and the whole image's histogram differ."""
    rows, cols = shape
    patch = 10
    labels = rng.integers(0, len(centres), size=(-(-rows // patch), -(-cols // patch)))
    base = np.kron(labels, np.ones((patch, patch), dtype=np.int64))[:rows, :cols]
    values = np.asarray(centres)[base] + rng.normal(0, spread, size=shape)
    return values.clip(0, 255).astype(np.uint8)


# The image files of the batch runs (made by _make) and what each is.
FILES = {
    "sq170.png": "the 170 x 170 grid itself",
    "r400x300.png": "8-bit gray, 400 wide and 300 high",
    "big1200.png": "8-bit gray, 1200 x 1200",
    "colour.tif": "8-bit RGB TIFF, 400 x 300",
    "deep.png": "16-bit gray PNG of 12-bit samples, 400 x 300",
    "deep16.tif": "16-bit gray TIFF, 230 x 170",
    "tall16.png": "16-bit gray PNG, 320 x 700: a PNG of 600 rows or more is decoded twice for its window",
}


def _make(directory):
    rng = np.random.default_rng(40)
    gray = _peaks((300, 400), rng)
    rgb = np.stack([_peaks((300, 400), rng, (50, 140, 220)), gray, _peaks((300, 400), rng, (30, 90, 200))], axis=-1)
    deep = (_peaks((300, 400), rng).astype(np.uint16) * 16 + rng.integers(0, 16, size=(300, 400))).astype(np.uint16)
    deep_tif = (_peaks((170, 230), rng).astype(np.uint16) * 200 + 3000).astype(np.uint16)
    tall = (_peaks((700, 320), rng).astype(np.uint16) * 16 + rng.integers(0, 16, size=(700, 320))).astype(np.uint16)
    paths = {
        "sq170.png": _write(directory / "sq170.png", images.sample_array()),
        "r400x300.png": _write(directory / "r400x300.png", gray),
        "big1200.png": _write(directory / "big1200.png", _peaks((1200, 1200), rng)),
        "colour.tif": _write(directory / "colour.tif", rgb),
        "deep.png": _write(directory / "deep.png", deep, "I;16"),
        "deep16.tif": _write(directory / "deep16.tif", deep_tif, "I;16"),
        "tall16.png": _write(directory / "tall16.png", tall, "I;16"),
    }
    # A mask for the 400 x 300 files: a pen mark and a border left out.
    keep = np.full((300, 400), 255, dtype=np.uint8)
    keep[:, :40] = 0
    keep[120:150, :] = 0
    paths["mask"] = _write(directory / "mask.png", keep)
    return paths


# Each run of the batch tool: its options and the inputs it is given.
RUNS = {
    "image-squash": ([], list(FILES)),
    "image-crop": (["--fit", "crop"], list(FILES)),
    "grid-squash": (["--histogram", "grid"], list(FILES)),
    "grid-crop": (["--histogram", "grid", "--fit", "crop"], list(FILES)),
    "fixed": (["--window", "1000:3000"], ["deep.png", "deep16.tif"]),
    "high-byte": (["--window", "high-byte"], ["deep.png", "deep16.tif"]),
    "mask-squash": (["--mask", "MASK"], ["r400x300.png", "colour.tif", "deep.png"]),
    "mask-crop": (["--mask", "MASK", "--fit", "crop"], ["r400x300.png", "deep.png"]),
}

# The same, as load's arguments.
LOAD_ARGS = {
    "image-squash": {},
    "image-crop": {"fit": "crop"},
    "grid-squash": {"histogram": "grid"},
    "grid-crop": {"histogram": "grid", "fit": "crop"},
    "fixed": {"window": (1000, 3000)},
    "high-byte": {"window": "high-byte"},
    "mask-squash": {"mask": "MASK"},
    "mask-crop": {"mask": "MASK", "fit": "crop"},
}

CASES = [(run, name) for run, (_, names) in RUNS.items() for name in names]


@pytest.fixture(scope="module")
def batch(tmp_path_factory):
    exe = os.environ.get("HISTSEG_BATCH_EXE")
    if not exe:
        pytest.skip("HISTSEG_BATCH_EXE is not set (CTest sets it to histseg-batch)")
    root = tmp_path_factory.mktemp("whole")
    (root / "in").mkdir()
    paths = _make(root / "in")
    outputs = {}
    for run, (options, names) in RUNS.items():
        out = root / run
        options = [paths["mask"] if o == "MASK" else o for o in options]
        done = subprocess.run([exe, "-q", *options, "-o", str(out), *(paths[n] for n in names)],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
        assert done.returncode == 0, done.stderr.decode()
        outputs[run] = out
    return paths, outputs


def _load(paths, run, name, **extra):
    kwargs = dict(LOAD_ARGS[run], **extra)
    if kwargs.get("mask") == "MASK":
        kwargs["mask"] = paths["mask"]
    return histseg.load(paths[name], **kwargs)


def _document(outputs, run, name):
    return json.loads((outputs[run] / os.path.splitext(name)[0] / "result.json").read_text())


def _region_view(array, loaded):
    left, top, width, height = loaded.region
    return array[top:top + height, left:left + width]


@pytest.mark.parametrize("run, name", CASES)
def test_load_and_analyse_give_the_batch_tools_result_and_source(run, name, batch):
    paths, outputs = batch
    document = _document(outputs, run, name)
    source = document.pop("source")
    assert document.pop("input") == paths[name]
    loaded = _load(paths, run, name)
    result = histseg.analyse(loaded)
    # The batch's row and the module's result list the same flags and share.
    assert result.flags == tuple(source["flags"])
    assert result.unclassified_share == source["unclassified_share"]
    # Of the source, the window the samples were counted through is the result's own.
    if "source" in result.to_dict():
        document["source"] = batch_source(result.to_dict(), source)
    if source["window"] is not None:
        assert result.window == (source["window"]["kind"], source["window"]["lo"], source["window"]["hi"])
    else:
        assert result.window is None
    assert result.to_dict() == document
    assert histseg.Result.from_dict(result.to_dict(), result.image) == result

    assert loaded.histogram == source["histogram"]
    assert (loaded.format, loaded.width, loaded.height, loaded.bands, loaded.bits, loaded.fit) == (
        source["format"], source["width"], source["height"], source["bands"], source["bits"], source["fit"])
    region = source["region"]
    assert loaded.region == (region["left"], region["top"], region["width"], region["height"])
    window = source["window"]
    assert loaded.window == (None if window is None else (window["kind"], window["lo"], window["hi"]))
    if loaded.histogram == "image":
        assert loaded.pixels_counted == source["pixels_counted"] == int(loaded.counts.sum())
        assert loaded.class_pixels(result) == source["class_pixels"]
    else:
        assert "pixels_counted" not in source and loaded.counts is None and loaded.pixels_counted is None
    mask = source["mask"]
    if mask is None:
        assert loaded.mask is None
    else:
        area = region["width"] * region["height"]
        inside = int(_region_view(loaded.mask, loaded).sum())
        assert (mask["pixels_in"], mask["pixels_out"]) == (loaded.pixels_counted, area - loaded.pixels_counted)
        assert inside == loaded.pixels_counted

    # The class map at the file's own size is levelled.png (0 outside the mask).
    png = np.asarray(Image.open(outputs[run] / os.path.splitext(name)[0] / "levelled.png"))
    levels = histseg.apply_levels(loaded.gray, result)
    if loaded.mask is not None:
        levels[~loaded.mask] = 0
    np.testing.assert_array_equal(levels, png)


@pytest.mark.parametrize("run, name", [c for c in CASES if c[0] in ("image-squash", "image-crop", "fixed",
                                                                      "high-byte", "mask-squash", "mask-crop")])
def test_analyse_image_of_the_loaded_gray_gives_the_same_result(run, name, batch):
    paths, _ = batch
    loaded = _load(paths, run, name)
    mask = None if loaded.mask is None else _region_view(loaded.mask, loaded)
    direct = histseg.analyse_image(_region_view(loaded.gray, loaded), mask=mask)
    if (loaded.region[2:] == (170, 170)) and loaded.mask is None:
        # The grid itself: analysed as a 170 x 170 image, whose read summary counts
        # the pixels read; analyse_image reads none.
        expected = histseg.analyse(loaded.image).to_dict()
        assert expected["read"]["stored"] == 28900 and direct.to_dict()["read"]["stored"] == 0
        expected["read"]["stored"] = 0
        assert direct.to_dict() == expected
    else:
        # The same but the window, which the gray given as uint8 went through already.
        whole = histseg.analyse(loaded)
        assert direct.window is None and (whole.window is None) == (loaded.window is None)
        assert without_source(direct.to_dict()) == without_source(whole.to_dict())
        assert (direct.flags, direct.unclassified_share) == (whole.flags, whole.unclassified_share)
        np.testing.assert_array_equal(direct.raw, histseg.analyse_histogram(loaded.counts).raw)


def test_many_and_iter_give_the_results_of_one_at_a_time(batch):
    paths, outputs = batch
    loaded = [_load(paths, run, name) for run, name in CASES]
    expected = [_document(outputs, run, name) for run, name in CASES]
    for d in expected:
        del d["input"]
    # Mixed with a plain array and a nine-field LoadedImage, which are analysed by
    # their grids.
    plain = images.two_peaks()
    old = histseg.LoadedImage(*loaded[1][:9])
    assert old.histogram == "grid" and histseg.analyse(old) == histseg.analyse(old.image)
    inputs = loaded + [plain, old]
    singles = [histseg.analyse(x) for x in inputs]
    for r, d in zip(singles, expected):
        assert r.to_dict() == {**without_source(d), **(
            {"source": batch_source(r.to_dict(), d["source"])} if "source" in r.to_dict() else {})}
    for threads in (1, 3):
        assert histseg.analyse_many(inputs, threads=threads) == singles
        with histseg.analyse_iter(iter(inputs), threads=threads) as stream:
            assert list(stream) == singles


def test_the_grid_170_by_170_is_the_same_through_every_door(batch):
    paths, outputs = batch
    sample = images.sample_array()
    plain = histseg.analyse(sample)
    for run in ("image-squash", "image-crop", "grid-squash", "grid-crop"):
        loaded = _load(paths, run, "sq170.png")
        np.testing.assert_array_equal(loaded.image, sample)
        np.testing.assert_array_equal(loaded.gray, sample)
        assert histseg.analyse(loaded) == plain
        document = _document(outputs, run, "sq170.png")
        del document["source"], document["input"]
        assert document == plain.to_dict()
    # analyse_image counts the same pixels; only its read summary differs, since it
    # reads no image text.
    direct = histseg.analyse_image(sample).to_dict()
    assert direct.pop("read")["stored"] == 0
    expected = plain.to_dict()
    assert expected.pop("read")["stored"] == 28900
    assert direct == expected


def test_a_loaded_image_pickles_with_its_counts_and_mask(batch):
    paths, _ = batch
    loaded = _load(paths, "mask-crop", "deep.png")
    back = pickle.loads(pickle.dumps(loaded))
    assert type(back) is histseg.LoadedImage
    assert back.histogram == "image" and back.window == loaded.window and back.region == loaded.region
    for field in ("image", "gray", "mask", "counts"):
        np.testing.assert_array_equal(getattr(back, field), getattr(loaded, field))
        assert getattr(back, field).dtype == getattr(loaded, field).dtype
    assert histseg.analyse(back) == histseg.analyse(loaded)


# Worked by hand.

def test_counts_region_and_mask_of_a_small_image(tmp_path):
    # 10 x 6: columns 0..4 gray 60, 5..9 gray 180; the bottom row gray 20.
    image = np.full((6, 10), 60, dtype=np.uint8)
    image[:, 5:] = 180
    image[5, :] = 20
    path = _write(tmp_path / "s.png", image)
    whole = histseg.load(path)
    assert whole.region == (0, 0, 10, 6) and whole.pixels_counted == 60
    assert {g: int(n) for g, n in enumerate(whole.counts) if n} == {20: 10, 60: 25, 180: 25}
    assert whole.counts.dtype == np.uint64 and whole.window is None and whole.mask is None
    # The centred square: side 6, left (10 - 6) // 2 = 2, so columns 2..7.
    crop = histseg.load(path, "crop")
    assert crop.region == (2, 0, 6, 6)
    assert {g: int(n) for g, n in enumerate(crop.counts) if n} == {20: 6, 60: 15, 180: 15}
    # A mask leaving out column 0 and the bottom row: 45 pixels of 60 and 180.
    keep = np.ones((6, 10), dtype=bool)
    keep[:, 0] = False
    keep[5, :] = False
    masked = histseg.load(path, mask=keep)
    assert {g: int(n) for g, n in enumerate(masked.counts) if n} == {60: 20, 180: 25}
    assert masked.pixels_counted == 45 and masked.mask.dtype == np.bool_
    np.testing.assert_array_equal(masked.mask, keep)
    keep[0, 0] = True  # load took a copy
    assert not masked.mask[0, 0]
    # The same mask as a file: gray 0 outside.
    mask_file = _write(tmp_path / "m.png", np.where(masked.mask, 7, 0).astype(np.uint8))
    from_file = histseg.load(path, mask=mask_file)
    np.testing.assert_array_equal(from_file.counts, masked.counts)
    np.testing.assert_array_equal(from_file.mask, masked.mask)
    # The analysis of the counts scaled to 28 900: 20/45 and 25/45 of them,
    # 12 844.44... and 16 055.55..., the larger remainder (the 180s) takes the unit.
    result = histseg.analyse(masked)
    assert (result.raw[60], result.raw[180], int(result.raw.sum())) == (12844, 16056, 28900)
    pixels = masked.class_pixels(result)
    assert sum(pixels) == 45 and sorted(pixels, reverse=True)[:2] == [25, 20]


@pytest.mark.parametrize("window, expected_window, grays", [
    # Inside the mask (the top-left 2 x 2 corner of 1500 is left out): 1000 and 2000
    # twice, 3000 four times. Onto 1..255: 1 + round(254 (v - lo) / (hi - lo)). Of 8
    # samples, auto leaves ceil(8 / 10 000) = 1 out at each end: ranks 1 and 6.
    ("auto", ("auto", 1000, 3000), {1: 2, 128: 2, 255: 4}),  # 1 + 127
    ("full", ("full", 1000, 3000), {1: 2, 128: 2, 255: 4}),
    ((1000, 2000), ("fixed", 1000, 2000), {1: 2, 255: 6}),
    ("1000:2000", ("fixed", 1000, 2000), {1: 2, 255: 6}),
    ((0, 4000), ("fixed", 0, 4000), {65: 2, 128: 2, 192: 4}),  # 1 + 63.5, 1 + 127, 1 + 190.5
    ("high-byte", ("high-byte", 0, 0), {3: 2, 7: 2, 11: 4}),  # 1000 >> 8, 2000 >> 8, 3000 >> 8
])
def test_windows_of_16_bit_samples(window, expected_window, grays, tmp_path):
    samples = np.array([[1500, 1500, 1000], [1500, 1500, 2000], [1000, 2000, 3000], [3000, 3000, 3000]],
                       dtype=np.uint16)
    path = _write(tmp_path / "d.png", samples, "I;16")
    keep = np.ones(samples.shape, dtype=bool)
    keep[:2, :2] = False
    loaded = histseg.load(path, mask=keep, window=window)
    assert loaded.bits == 16 and loaded.window == expected_window
    assert {g: int(n) for g, n in enumerate(loaded.counts) if n} == grays
    whole = histseg.analyse(loaded)
    assert whole.window == expected_window
    direct = histseg.analyse_image(loaded.gray, mask=keep)
    assert direct.window is None
    assert without_source(direct.to_dict()) == without_source(whole.to_dict())
    # Through its window, the samples themselves level as the gray does.
    np.testing.assert_array_equal(histseg.apply_levels(samples, whole),
                                  histseg.apply_levels(loaded.gray, whole))
    if window == "auto":
        # Without the mask the range is the same here, but 1500 gets a gray of its own.
        unmasked = histseg.load(path)
        assert unmasked.window == ("auto", 1000, 3000) and unmasked.counts[65] == 4  # 1 + 63.5


@pytest.mark.parametrize("shape", [(1000, 400), (300, 2000), (1200, 1200)])
@pytest.mark.parametrize("window", ["auto", (500, 3500), "high-byte"])
def test_16_bit_files_of_many_rows_give_analyse_image_of_their_samples(shape, window, tmp_path):
    # Read twice under "auto" (the range first, then the gray), which a file of many
    # rows must survive: the decoder reads its rows once, top to bottom.
    rng = np.random.default_rng(shape[0])
    samples = (_peaks(shape, rng).astype(np.uint16) * 16 + rng.integers(0, 16, size=shape)).astype(np.uint16)
    path = _write(tmp_path / "tall.png", samples, "I;16")
    keep = np.ones(shape, dtype=bool)
    keep[: shape[0] // 3] = False
    for mask in (None, keep):
        loaded = histseg.load(path, mask=mask, window=window)
        assert loaded.pixels_counted == (samples.size if mask is None else int(keep.sum()))
        assert histseg.analyse(loaded) == histseg.analyse_image(samples, mask=mask, window=window)
        if window == "auto":
            # ceil(N / 10 000) samples left out at each end, ranks counted from 0.
            inside = np.sort(samples if mask is None else samples[keep], axis=None)
            k = -(-inside.size // 10000)
            assert loaded.window == ("auto", int(inside[k]), int(inside[inside.size - 1 - k]))


def test_an_automatic_window_is_taken_inside_the_mask(tmp_path):
    samples = np.array([[100, 5000, 6000], [7000, 8000, 60000]], dtype=np.uint16)
    path = _write(tmp_path / "w.png", samples, "I;16")
    keep = np.array([[False, True, True], [True, True, False]])
    loaded = histseg.load(path, mask=keep, window="full")
    assert loaded.window == ("full", 5000, 8000)
    # 5000 -> 1, 6000 -> 1 + round(84.67) = 86, 7000 -> 1 + 169, 8000 -> 255; the gray
    # of the samples left out clamps.
    np.testing.assert_array_equal(loaded.gray, [[1, 1, 86], [170, 255, 255]])
    # Of four samples, auto leaves one out at each end.
    assert histseg.load(path, mask=keep).window == ("auto", 6000, 7000)


def test_an_image_of_one_sample_value_gets_the_middle_gray(tmp_path):
    path = _write(tmp_path / "one.png", np.full((5, 7), 1234, dtype=np.uint16), "I;16")
    loaded = histseg.load(path)
    assert loaded.window == ("auto", 1234, 1234) and int(loaded.counts[128]) == 35


# Refusals.

def _file(tmp_path, shape=(6, 10)):
    return _write(tmp_path / "f.png", np.arange(np.prod(shape), dtype=np.uint8).reshape(shape))


@pytest.mark.parametrize("kwargs, error, message", [
    ({"histogram": "whole"}, ValueError, "load() argument 'histogram' must be 'image' or 'grid', not 'whole'"),
    ({"histogram": 1}, TypeError, "load() argument 'histogram' must be a str, not int"),
    ({"window": "middle"}, ValueError, "window must be 'auto', 'full', 'high-byte', 'LO:HI' or (lo, hi)"),
    ({"window": 3}, TypeError, "window must be 'auto', 'full', 'high-byte', 'LO:HI' or (lo, hi), not int"),
        ({"window": "9:5"}, ValueError, "need 0 <= lo < hi <= 65535"),
    ({"window": (5, 5)}, ValueError, "need 0 <= lo < hi <= 65535"),
    ({"window": (0, 70000)}, ValueError, "need 0 <= lo < hi <= 65535"),
    ({"window": (True, 9)}, TypeError, "window must be"),
    ({"mask": np.ones((6, 10), dtype=bool), "histogram": "grid"}, ValueError, "a mask needs histogram='image'"),
    ({"mask": np.ones((6, 10), dtype=np.uint8)}, TypeError, "must be a bool array, not dtype uint8"),
    ({"mask": np.ones((6, 10, 1), dtype=bool)}, ValueError, "must be 2-D"),
    ({"mask": np.ones((10, 6), dtype=bool)}, ValueError, "the mask is (10, 6), the image (6, 10)"),
    ({"mask": np.ma.MaskedArray(np.ones((6, 10), dtype=bool))}, TypeError, "not a masked array"),
    ({"mask": [[True] * 10] * 6}, TypeError, "must be a path or a bool array, not list"),
    ({"mask": np.zeros((6, 10), dtype=bool)}, "ImageError", "no pixel inside the mask"),
])
def test_load_refuses_bad_arguments(kwargs, error, message, tmp_path):
    if error == "ImageError":
        error = histseg.ImageError
    with pytest.raises(error) as raised:
        histseg.load(_file(tmp_path), **kwargs)
    assert message in str(raised.value)


def test_mask_files_that_are_refused(tmp_path):
    path = _file(tmp_path)
    with pytest.raises(FileNotFoundError):
        histseg.load(path, mask=tmp_path / "none.png")
    other = _write(tmp_path / "o.png", np.ones((6, 9), dtype=np.uint8))
    with pytest.raises(histseg.ImageError, match="mask: .* is 9 x 6, the image 10 x 6"):
        histseg.load(path, mask=other)
    empty = _write(tmp_path / "z.png", np.zeros((6, 10), dtype=np.uint8))
    with pytest.raises(histseg.ImageError, match="no pixel inside the mask"):
        histseg.load(path, mask=empty)
    (tmp_path / "bad.png").write_bytes(b"not an image")
    with pytest.raises(histseg.ImageError, match="mask: "):
        histseg.load(path, mask=tmp_path / "bad.png")



def test_damaged_files_are_refused_with_the_batch_tools_reason(tmp_path):
    """A file whose pixels cannot be decoded is refused by load for the reason the
    batch tool gives for it, not only that it is damaged."""
    exe = os.environ.get("HISTSEG_BATCH_EXE")
    if not exe:
        pytest.skip("HISTSEG_BATCH_EXE is not set (CTest sets it to histseg-batch)")
    rng = np.random.default_rng(7)
    gray = _peaks((300, 400), rng)
    deep = (gray.astype(np.uint16) * 200 + 3000).astype(np.uint16)
    whole = {"g.png": _write(tmp_path / "g.png", gray), "d.tif": _write(tmp_path / "d.tif", deep),
             "g.jpg": _write(tmp_path / "g.jpg", gray)}
    reasons = {}
    for name, path in whole.items():
        data = open(path, "rb").read()
        cut = tmp_path / ("cut-" + name)
        cut.write_bytes(data[:len(data) // 2])
        with pytest.raises(histseg.ImageError) as raised:
            histseg.load(cut)
        reasons[str(cut)] = str(raised.value)
    done = subprocess.run([exe, "-q", "-o", str(tmp_path / "out"), *reasons],
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
    assert done.returncode == 1, done.stderr.decode()
    said = done.stderr.decode().splitlines()
    for path, reason in reasons.items():
        assert "histseg-batch: " + reason in said
        assert reason.startswith(
            path + ": the pixels cannot be decoded: truncated or corrupt file: ")

def _spoiled(loaded, **fields):
    return loaded._replace(**fields)


@pytest.mark.parametrize("fields, error, message", [
    ({"counts": None}, TypeError, "counts must be a numpy array of 256 integers, not NoneType"),
    ({"counts": np.ones(256, dtype=np.float64)}, TypeError, "must be integers, not dtype float64"),
    ({"counts": np.ones(255, dtype=np.uint64)}, ValueError, "must be 256, not shape (255,)"),
    ({"counts": np.full(256, -1, dtype=np.int64)}, ValueError, "a count is negative"),
    ({"counts": np.zeros(256, dtype=np.uint64)}, ValueError, "sum to 0"),
    ({"counts": np.full(256, 2**62, dtype=np.uint64)}, ValueError, "sum to 0 (or past 6e14)"),
    ({"histogram": "whole"}, ValueError, "histogram must be 'image' or 'grid', not 'whole'"),
    ({"histogram": None}, TypeError, "histogram must be 'image' or 'grid', not NoneType"),
])
def test_analyse_refuses_a_spoiled_loaded_image(fields, error, message, tmp_path):
    loaded = _spoiled(histseg.load(_file(tmp_path)), **fields)
    with pytest.raises(error) as raised:
        histseg.analyse(loaded)
    assert message in str(raised.value) and str(raised.value).startswith("histseg.analyse: ")
    good = histseg.load(_file(tmp_path))
    with pytest.raises(error) as raised:
        histseg.analyse_many([good, loaded], threads=2)
    assert "image 1" in str(raised.value)
    # Counts given as int64 (as numpy sums make them) are taken.
    assert histseg.analyse(good._replace(counts=good.counts.astype(np.int64))) == histseg.analyse(good)


def test_from_dict_takes_a_loaded_images_grid(tmp_path):
    # Result.from_dict's image is the image the dictionary was made of: of a
    # LoadedImage its grid, whatever analyse takes of it.
    big = np.kron(images.two_peaks(), np.ones((2, 2), dtype=np.uint8))
    big[:5] = 255  # so that the grid's histogram is not the whole image's scaled
    loaded = histseg.load(_write(tmp_path / "b.png", big))
    whole = histseg.analyse(loaded)
    with pytest.raises(ValueError, match="made of another image"):
        histseg.Result.from_dict(whole.to_dict(), image=loaded)
    of_grid = histseg.analyse(loaded.image)
    assert histseg.Result.from_dict(of_grid.to_dict(), image=loaded) == of_grid


@pytest.mark.parametrize("run", ["image-squash", "fixed", "high-byte", "mask-squash"])
def test_apply_levels_of_sixteen_bit_samples_is_the_batch_tools_levelled_png(run, batch):
    paths, outputs = batch
    for name in ("deep.png", "deep16.tif"):
        if name not in RUNS[run][1]:
            continue
        result = histseg.analyse(_load(paths, run, name))
        assert result.image is None and result.levelled is None
        samples = np.asarray(Image.open(paths[name]), dtype=np.uint16)
        class_map = histseg.apply_levels(samples, result)
        if run.startswith("mask"):
            keep = np.asarray(Image.open(paths["mask"])) != 0
            class_map = np.where(keep, class_map, 0)
        levelled = np.asarray(Image.open(outputs[run] / os.path.splitext(name)[0] / "levelled.png"))
        np.testing.assert_array_equal(class_map, levelled)
        # Through the window: no pixel of a 16-bit image is left in no class.
        assert (class_map > 0).all() or run.startswith("mask")
