"""What scikit-image users hold: arrays of any size in analyse_many and analyse_iter,
float images in [0, 1], colour, integer dtypes by one rule, strided and Fortran-order
views read in place, np.asarray-able input and dask arrays counted chunk by chunk."""

import contextlib
import os
import subprocess
import json

import numpy as np
import pytest

import histseg
from key_paths import batch_source


def _scene(shape=(300, 410), seed=3):
    rng = np.random.default_rng(seed)
    yy, xx = np.mgrid[:shape[0], :shape[1]]
    img = np.full(shape, 200.0)
    for _ in range(12):
        cy, cx = rng.integers(0, shape[0]), rng.integers(0, shape[1])
        img[(yy - cy) ** 2 + (xx - cx) ** 2 < 20 ** 2] = 90
    return (img + rng.normal(0, 8, shape)).clip(0, 255).astype(np.uint8)


@pytest.fixture(scope="module")
def scenes():
    return [_scene((h, w), seed) for seed, (h, w) in enumerate(
        [(512, 512), (300, 410), (171, 170), (170, 170), (64, 1000), (1, 5000)])]


def test_analyse_many_and_iter_take_any_size_equal_to_one_by_one(scenes):
    # 170 x 170 uint8 arrays stay the grid analysis of analyse(); every other
    # array is analysed as analyse_image analyses it.
    expected = [histseg.analyse(a) if a.shape == (170, 170) else histseg.analyse_image(a)
                for a in scenes]
    assert expected[0] == histseg.analyse(scenes[0])
    for threads in (1, 3, 8):
        assert histseg.analyse_many(scenes, threads=threads) == expected
        with histseg.analyse_iter(iter(scenes * 3), threads=threads) as stream:
            assert list(stream) == expected * 3
    wide = [a.astype(np.uint16) * 257 for a in scenes[:3]]
    assert histseg.analyse_many(wide, threads=4) == [histseg.analyse_image(a) for a in wide]


def test_the_images_of_a_stream_are_released_once_analysed(scenes):
    import sys
    image = scenes[1].copy()
    before = sys.getrefcount(image)
    for _ in range(5):
        histseg.analyse_many([image] * 40, threads=4)
        list(histseg.analyse_iter([image] * 40, threads=4))
        histseg.analyse(image)
    assert sys.getrefcount(image) == before


def test_layouts_are_read_in_place_and_give_the_same_result(scenes):
    c = scenes[0]
    expected = histseg.analyse_image(c)
    # The library's own view of the C-ordered array gives the same figures.
    assert histseg._core._analyse_image(c, None, 0, 0, 0, False) == expected
    padded = np.zeros((512, 700), np.uint8)
    padded[:, 50:562] = c
    big = np.zeros((1024, 1024), np.uint8)
    big[::2, ::2] = c
    for view in [np.asfortranarray(c), c.T.copy().T, padded[:, 50:562], big[::2, ::2],
                 c[::-1], c[:, ::-1], np.asfortranarray(c)[::-1, ::-1]]:
        assert histseg.analyse_image(view) == expected
    # The mask is read in its own layout too.
    mask = c > 100
    assert histseg.analyse_image(np.asfortranarray(c), mask=np.asfortranarray(mask)) == \
        histseg.analyse_image(c, mask=mask)


def test_floats_are_counted_as_16_bit_samples(scenes):
    wide = (scenes[1].astype(np.uint32) * 257).astype(np.uint16)
    unit = wide / 65535.0
    for window in ("auto", "full", "high-byte", (1000, 60000)):
        expected = histseg.analyse_image(wide, window=window)
        assert histseg.analyse_image(unit, window=window) == expected
        assert histseg.analyse_image(unit.astype(np.float32), window=window) == expected
        assert histseg.analyse_image(unit, window=window).window == expected.window
    # skimage's own float of an 8-bit image.
    skimage = pytest.importorskip("skimage")
    gray = scenes[0]
    assert histseg.analyse_image(skimage.img_as_float(gray)) == \
        histseg.analyse_image(skimage.img_as_uint(gray))
    levels = histseg.apply_levels(skimage.img_as_uint(gray), histseg.analyse_image(gray / 255))
    assert levels.shape == gray.shape and len(np.unique(levels)) > 1


def test_sample_counts_kept_from_image_to_image_carry_nothing_over(scenes):
    # A workspace keeps its 65536 sample counts from one array to the next and clears
    # only what the last one reached: a narrow range after a wide one, and an array
    # after a float one refused for a NaN once counted, are analysed as alone (their
    # samples counted here by numpy, analysed through fresh counts).
    def alone(a):
        samples = np.bincount(a.ravel(), minlength=65536).astype(np.uint64)
        return histseg._core._analyse_parts(samples, True, 0, 0, 0, 0, False)

    wide = (scenes[1].astype(np.uint32) * 257).astype(np.uint16)  # 0..65535
    narrow = scenes[0].astype(np.uint16) * 4 + 1000                # 1000..2020
    assert alone(wide) != alone(narrow)
    for threads in (1, 4):
        assert histseg.analyse_many([wide, narrow] * 3, threads=threads) == \
            [alone(wide), alone(narrow)] * 3
    refused = wide / 65535.0
    refused[-1, -1] = np.nan
    for before in (wide, refused):
        with pytest.raises(ValueError) if before is refused else contextlib.nullcontext():
            histseg.analyse_image(before)
        assert histseg.analyse_image(narrow) == alone(narrow)
        assert histseg.analyse_image(narrow / 65535.0) == alone(narrow)


@pytest.mark.parametrize("dtype", [np.int8, np.int16, np.int32, np.int64, np.uint32, np.uint64])
def test_other_integers_are_gray_levels_in_every_entry(dtype, scenes):
    grid = scenes[3]
    big = scenes[1]
    # The same gray levels give the same analysis whatever the integer dtype; a
    # value outside 0..255 is left out and said.
    if np.iinfo(dtype).max >= 255:
        assert histseg.analyse_image(big.astype(dtype)) == histseg.analyse_image(big)
        assert histseg.analyse(grid.astype(dtype)) == histseg.analyse(grid.astype(np.int32))
        assert histseg.analyse_many([big.astype(dtype)]) == [histseg.analyse_image(big)]
    odd = big.astype(np.int64)
    odd[0, :7] = 300
    counted = histseg.analyse_image(odd.astype(dtype) if np.iinfo(dtype).max >= 300 else odd)
    assert counted.messages == ["7 values outside 0..255 left out of the histogram"]


def test_asarray_able_input_is_taken(scenes):
    gray = scenes[4]
    assert histseg.analyse_image(gray.tolist()) == histseg.analyse_image(gray.astype(np.int64))
    pil = pytest.importorskip("PIL.Image")
    assert histseg.analyse_image(pil.fromarray(gray)) == histseg.analyse_image(gray)
    assert histseg.analyse(pil.fromarray(scenes[3])) == histseg.analyse(scenes[3])


def test_colour_is_taken_by_the_batch_tools_gray(scenes, tmp_path):
    rng = np.random.default_rng(5)
    rgb = np.stack([scenes[1], np.roll(scenes[1], 9, axis=0), 255 - scenes[1]], axis=-1)
    rgba = np.dstack([rgb, rng.integers(0, 256, rgb.shape[:2], dtype=np.uint8)])
    weights = rgb.astype(np.uint32) @ np.array([299, 587, 114], dtype=np.uint32)
    gray = ((weights + 500) // 1000).astype(np.uint8)
    assert histseg.analyse_image(rgb, channel_axis=-1) == histseg.analyse_image(gray)
    assert histseg.analyse_image(rgba, channel_axis=2) == histseg.analyse_image(gray)
    with pytest.raises(ValueError, match="channel_axis=-1"):
        histseg.analyse_image(rgb)
    with pytest.raises(ValueError, match="channel_axis must be -1"):
        histseg.analyse_image(rgb, channel_axis=0)
    with pytest.raises(TypeError, match="uint8 channels"):
        histseg.analyse_image(rgb.astype(np.uint16), channel_axis=-1)
    exe = os.environ.get("HISTSEG_BATCH_EXE")
    if not exe:
        pytest.skip("HISTSEG_BATCH_EXE is not set (CTest sets it to histseg-batch)")
    pil = pytest.importorskip("PIL.Image")
    for name, pixels in (("rgb.png", rgb), ("rgba.png", rgba)):
        pil.fromarray(pixels).save(tmp_path / name)
    done = subprocess.run([exe, "-q", "-o", str(tmp_path / "out"), str(tmp_path / "rgb.png"),
                           str(tmp_path / "rgba.png")],
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    assert done.returncode == 0, done.stderr.decode()
    for name, pixels in (("rgb", rgb), ("rgba", rgba)):
        document = json.loads((tmp_path / "out" / name / "result.json").read_text())
        source = document.pop("source")
        del document["input"]
        result = histseg.analyse_image(pixels, channel_axis=-1)
        assert result.to_dict() == {**document, "source": batch_source(result.to_dict(), source)}
        assert result.flags == tuple(source["flags"])
        levelled = np.asarray(pil.open(tmp_path / "out" / name / "levelled.png"))
        np.testing.assert_array_equal(histseg.apply_levels(gray, result), levelled)


def test_a_dask_array_is_counted_chunk_by_chunk(scenes):
    da = pytest.importorskip("dask.array")
    import dask

    gray = np.tile(scenes[1], (3, 2))
    wide = (gray.astype(np.uint32) * 257).astype(np.uint16)
    loaded = []

    def watched(block):
        loaded.append(block.size)
        return block

    for image in (gray, wide, wide / 65535.0):
        lazy = da.from_array(image, chunks=(256, 300)).map_blocks(watched, dtype=image.dtype)
        loaded.clear()
        with dask.config.set(scheduler="threads"):
            assert histseg.analyse_image(lazy) == histseg.analyse_image(image)
        # Every chunk was made once, none of them the whole image.
        assert sum(loaded) == image.size and max(loaded) <= 256 * 300
    mask = gray > 60
    lazy = da.from_array(gray, chunks=(200, 200))
    assert histseg.analyse_image(lazy, mask=da.from_array(mask, chunks=(100, 300))) == \
        histseg.analyse_image(gray, mask=mask)
    assert (gray > 225).any()
    nan = da.from_array(np.where(gray > 225, np.nan, gray / 255.0), chunks=200)
    with pytest.raises(ValueError, match="NaN"):
        histseg.analyse_image(nan)
    with pytest.raises(TypeError, match="mask"):
        histseg.analyse_image(da.from_array(mask, chunks=200))
