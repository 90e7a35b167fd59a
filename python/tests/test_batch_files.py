"""histseg.load and Result.to_dict against histseg-batch: the same grid, the same
result.json and the same levelled.png for the same files; and load's rules on
images whose grid can be worked out by hand."""

import json
import os
import subprocess

import numpy as np
import pytest

import histseg
import images
from key_paths import key_paths

pytestmark = pytest.mark.skipif(not hasattr(histseg, "load"), reason="built without the batch tool's image loading")
Image = pytest.importorskip("PIL.Image")


def _write(path, array, mode=None):
    Image.fromarray(array, mode).save(path)
    return path


def _inputs(directory):
    rng = np.random.default_rng(21)
    two_peaks = images.two_peaks()
    big = np.kron(two_peaks, np.ones((3, 2), dtype=np.uint8))  # 510 x 340
    rgb = np.stack([two_peaks, np.roll(two_peaks, 7, axis=0), 255 - two_peaks], axis=-1)
    wide = rng.normal(120, 40, size=(200, 333)).clip(0, 255).astype(np.uint8)
    deep = (images.three_peaks().astype(np.uint16) * 257 + rng.integers(0, 257, size=(170, 170))).astype(np.uint16)
    rgba = np.dstack([rgb, rng.integers(0, 256, size=(170, 170), dtype=np.uint8)])
    small = images.comb()[::5, ::4]  # 34 x 43: averaged up to 170 x 170
    files = {
        "gray170.png": _write(directory / "gray170.png", images.sample_array()),
        "big.png": _write(directory / "big.png", big),
        "rgb.png": _write(directory / "rgb.png", rgb),
        "wide.tif": _write(directory / "wide.tif", wide),
        "deep.png": _write(directory / "deep.png", deep, "I;16"),
        "rgba.png": _write(directory / "rgba.png", rgba),
        "small.pgm": _write(directory / "small.pgm", small),
        "photo.jpg": _write(directory / "photo.jpg", rgb),
    }
    sample = directory / "sample.txt"
    sample.write_bytes(images.malformed_text())
    files["sample.txt"] = sample
    return {name: str(path) for name, path in files.items()}


@pytest.fixture(scope="module")
def batch(tmp_path_factory):
    exe = os.environ.get("HISTSEG_BATCH_EXE")
    if not exe:
        pytest.skip("HISTSEG_BATCH_EXE is not set (CTest sets it to histseg-batch)")
    root = tmp_path_factory.mktemp("batch")
    (root / "in").mkdir()
    inputs = _inputs(root / "in")
    outputs = {}
    for fit in ("squash", "crop"):
        out = root / f"out-{fit}"
        # load() gives the 170 x 170 grid of 16-bit samples' high bytes: the batch of
        # the same grid to hold it to.
        done = subprocess.run([exe, "-q", "--trace", "--histogram", "grid", "--window", "high-byte",
                               "--fit", fit, "-o", str(out), *inputs.values()],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        assert done.returncode == 0, done.stderr.decode()
        outputs[fit] = out
    return inputs, outputs


def _folder(outputs, fit, name):
    return outputs[fit] / os.path.splitext(name)[0]


def _grid_file(folder):
    values = np.array((folder / "blood_cells.txt").read_bytes().split(), dtype=np.int64)
    return values.reshape(170, 170)


IMAGE_FILES = ["gray170.png", "big.png", "rgb.png", "wide.tif", "deep.png", "rgba.png", "small.pgm", "photo.jpg"]


@pytest.mark.parametrize("fit", ["squash", "crop"])
@pytest.mark.parametrize("name", IMAGE_FILES)
def test_load_gives_the_batch_tools_grid_result_and_levelled_png(name, fit, batch):
    inputs, outputs = batch
    folder = _folder(outputs, fit, name)
    loaded = histseg.load(inputs[name], fit, histogram="grid", window="high-byte")
    assert loaded.image.dtype == np.uint8 and loaded.image.shape == (170, 170)
    np.testing.assert_array_equal(loaded.image, _grid_file(folder))

    document = json.loads((folder / "result.json").read_text())
    source = document.pop("source")
    assert document.pop("input") == inputs[name]
    assert (loaded.format, loaded.width, loaded.height, loaded.bands, loaded.bits, loaded.fit) == (
        source["format"], source["width"], source["height"], source["bands"], source["bits"], source["fit"])
    region = source["region"]
    assert loaded.region == (region["left"], region["top"], region["width"], region["height"])

    result = histseg.analyse(loaded.image)
    assert result.to_dict() == document
    assert key_paths(result.to_dict()) == key_paths(document)

    png = Image.open(folder / "levelled.png")
    levels = histseg.apply_levels(loaded.gray, result)
    assert loaded.gray.shape == (loaded.height, loaded.width)
    np.testing.assert_array_equal(levels, np.asarray(png))
    # Both go to 16 bits for the same results: when a class level passes 255.
    assert (levels.dtype == np.uint16) == (png.mode != "L")


def test_analyse_text_gives_the_batch_tools_result_json(batch):
    inputs, outputs = batch
    folder = _folder(outputs, "squash", "sample.txt")
    document = json.loads((folder / "result.json").read_text())
    del document["source"], document["input"]
    result = histseg.analyse_text(inputs["sample.txt"], warn=False)
    assert result.messages and result.to_dict() == document
    assert key_paths(result.to_dict()) == key_paths(document)
    assert key_paths(histseg._core._result_dict_direct(result)) == key_paths(document)


def test_the_modules_own_dict_equals_the_batch_tools(batch):
    inputs, _ = batch
    for name in IMAGE_FILES:
        result = histseg.analyse(histseg.load(inputs[name]).image)
        assert histseg._core._result_dict_direct(result) == result.to_dict()


# The rules of load worked by hand on small files.

def test_a_170_by_170_gray_image_is_taken_pixel_for_pixel(tmp_path):
    sample = images.sample_array()
    loaded = histseg.load(_write(tmp_path / "g.png", sample))
    np.testing.assert_array_equal(loaded.image, sample)
    np.testing.assert_array_equal(loaded.gray, sample)


def test_area_average_of_whole_blocks_rounds_halves_up(tmp_path):
    rng = np.random.default_rng(5)
    big = rng.integers(0, 256, size=(340, 510), dtype=np.uint8)  # cells of 2 x 3 pixels
    loaded = histseg.load(_write(tmp_path / "b.png", big))
    sums = big.reshape(170, 2, 170, 3).sum(axis=(1, 3), dtype=np.int64)
    np.testing.assert_array_equal(loaded.image, (2 * sums + 6) // 12)


def test_colour_becomes_rec601_luma_rounded_and_alpha_is_dropped(tmp_path):
    rng = np.random.default_rng(6)
    rgba = rng.integers(0, 256, size=(170, 170, 4), dtype=np.uint8)
    r, g, b = (rgba[..., k].astype(np.int64) for k in range(3))
    luma = (299 * r + 587 * g + 114 * b + 500) // 1000
    np.testing.assert_array_equal(histseg.load(_write(tmp_path / "c.png", rgba)).image, luma)
    np.testing.assert_array_equal(histseg.load(_write(tmp_path / "d.png", rgba[..., :3])).image, luma)


def test_16_bit_samples_keep_their_high_byte(tmp_path):
    deep = np.random.default_rng(7).integers(0, 65536, size=(170, 170)).astype(np.uint16)
    loaded = histseg.load(_write(tmp_path / "e.png", deep, "I;16"), window="high-byte")
    # At least 1: gray 0, in no class, is left to a true 0 of an 8-bit image.
    np.testing.assert_array_equal(loaded.image, np.maximum(deep >> 8, 1))
    assert loaded.bits == 16


def test_crop_keeps_the_centred_square(tmp_path):
    wide = np.zeros((170, 175), dtype=np.uint8)
    wide[:, 2:172] = images.sample_array()  # (175 - 170) // 2 = 2 columns cut on the left
    loaded = histseg.load(_write(tmp_path / "w.png", wide), "crop")
    np.testing.assert_array_equal(loaded.image, images.sample_array())
    assert loaded.region == (2, 0, 170, 170) and loaded.gray.shape == (170, 175)


@pytest.mark.parametrize(
    "make, error",
    [
        (lambda d: d / "missing.png", FileNotFoundError),
        (lambda d: d, IsADirectoryError),
        (lambda d: (d / "x.png").write_bytes(b"not an image") and d / "x.png", "ImageError"),
        (lambda d: (d / "t.png").write_bytes(b"\x89PNG\r\n\x1a\n" + b"\0" * 40) and d / "t.png", "ImageError"),
        (lambda d: (d / "i.txt").write_bytes(b"1 2 3") and d / "i.txt", ValueError),
        (lambda d: None, TypeError),
    ],
    ids=["missing", "directory", "not an image", "corrupt png", "text image", "none"],
)
def test_files_load_refuses(make, error, tmp_path):
    if error == "ImageError":
        error = histseg.ImageError  # exists only when load does
    with pytest.raises(error):
        histseg.load(make(tmp_path))


def test_truncated_file_and_pixel_limit_and_fit_name(tmp_path):
    path = _write(tmp_path / "big.png", np.random.default_rng(8).integers(0, 256, size=(400, 400), dtype=np.uint8))
    data = path.read_bytes()
    cut = tmp_path / "cut.png"
    cut.write_bytes(data[: len(data) // 2])
    with pytest.raises(histseg.ImageError, match="cannot be decoded"):
        histseg.load(cut)
    with pytest.raises(histseg.ImageError) as refused:
        histseg.load(path, max_pixels=400 * 400 - 1)
    assert str(refused.value) == f"{path}: 400 x 400 = 160000 pixels, more than max_pixels=159999"
    assert histseg.load(path, max_pixels=400 * 400).width == 400
    with pytest.raises(ValueError, match="squash"):
        histseg.load(path, "stretch")
