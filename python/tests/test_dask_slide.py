"""The example python/examples/dask_slide.py: a tiled pyramidal TIFF counted tile by
tile on a distributed LocalCluster gives the counts and the analysis histseg.load
gives for the whole level; and load(level=...) itself on such pyramids."""

import os
import runpy
import types

import numpy as np
import pytest

import histseg
import images

pytest.importorskip("distributed")
tifffile = pytest.importorskip("tifffile")
pytest.importorskip("zarr")
pytestmark = pytest.mark.skipif(not hasattr(histseg, "load"), reason="built without the batch tool's image loading")

EXAMPLE = os.path.join(images.ROOT, "python", "examples", "dask_slide.py")


def _example():
    """The example script's functions, run from its file without its main."""
    return types.SimpleNamespace(**runpy.run_path(EXAMPLE, run_name="dask_slide"))


def _cells(height, width, seed):
    """Discs of three grays on a bright background, with noise: a slide's classes."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    img = np.full((height, width), 205.0)
    for k in range(60):
        cy, cx, r = rng.integers(0, height), rng.integers(0, width), rng.integers(8, 30)
        img[(y - cy) ** 2 + (x - cx) ** 2 < r * r] = (60, 115, 160)[k % 3]
    return np.clip(img + rng.normal(0, 6, img.shape), 0, 255).astype(np.uint8)


def _pyramid(path, full):
    """`full` and two halvings as a tiled pyramid (the levels as reduced pages)."""
    with tifffile.TiffWriter(path) as tif:
        level = full
        for k in range(3):
            photometric = "rgb" if level.ndim == 3 else "minisblack"
            tif.write(level, tile=(128, 128), compression="zlib", photometric=photometric,
                      subfiletype=1 if k else 0, metadata=None)
            level = np.ascontiguousarray(level[::2, ::2])


@pytest.fixture(scope="module")
def client():
    from distributed import Client, LocalCluster

    # Threads, not processes: quick to start, and nothing to spawn in CI.
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=False,
                      dashboard_address=None) as cluster, Client(cluster) as c:
        yield c


@pytest.mark.parametrize("colour", [False, True])
@pytest.mark.parametrize("level", [0, 1])
def test_tiles_summed_on_a_cluster_are_the_whole_levels_counts(tmp_path, client, colour, level):
    gray = _cells(700, 900, seed=3)
    full = np.stack([gray, np.roll(gray, 5, axis=1), gray // 2], axis=-1) if colour else gray
    path = str(tmp_path / "slide.tif")
    _pyramid(path, full)
    example = _example()
    # Tiles that do not divide the sides: the last ones are cut short.
    counts = example.slide_histogram(client, path, level=level, tile=256)

    loaded = histseg.load(path, level=level)
    assert (loaded.height, loaded.width) == (-(-700 // 2 ** level), -(-900 // 2 ** level))
    assert counts.dtype == np.uint64
    np.testing.assert_array_equal(counts, loaded.counts)
    assert int(counts.sum()) == loaded.height * loaded.width
    ours = histseg.analyse_histogram(counts)
    theirs = histseg.analyse(loaded)
    assert list(ours.limits) == list(theirs.limits)
    assert len(ours.classes) >= 4  # the background and the three kinds of disc


def test_a_level_the_pyramid_lacks(tmp_path):
    path = str(tmp_path / "slide.tif")
    _pyramid(path, _cells(300, 300, seed=4))
    with pytest.raises(histseg.ImageError, match="no level 3: the tiff file holds levels 0 to 2"):
        histseg.load(path, level=3)
    with pytest.raises(ValueError, match="no level 3"):
        _example().slide_size(path, 3)
    with pytest.raises(ValueError, match="'level' must be at least 0"):
        histseg.load(path, level=-1)
    with pytest.raises(TypeError, match="'level' must be an int"):
        histseg.load(path, level=1.0)
