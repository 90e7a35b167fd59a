"""The channels of a colour image: to_gray is the very gray histseg-batch analyses,
analyse_image(channel=) its result, luma today's gray, and the stains' densities those
of scikit-image's colour deconvolution on a real stained image."""
import json
import os
import subprocess

import numpy as np
import pytest

import histseg

pytestmark = pytest.mark.skipif(not hasattr(histseg, "load"),
                                reason="built without the batch tool's image loading")
skimage_io = pytest.importorskip("skimage.io")
skcolor = pytest.importorskip("skimage.color")
IHC = "/usr/lib/python3/dist-packages/skimage/data/ihc.png"
CHANNELS = ["luma", "red", "green", "blue", "hematoxylin", "eosin", "dab", "giemsa-blue",
            "giemsa-eosin", "od:0.2,0.6,0.7"]


def _stained(seed=3, shape=(61, 83)):
    """A colour image of three stains in patches, with noise."""
    rng = np.random.default_rng(seed)
    rgb = np.full(shape + (3,), 235.0)
    rgb[10:40, 5:50] = (120, 60, 150)
    rgb[30:60, 40:80] = (215, 130, 160)
    rgb[5:20, 60:80] = (150, 100, 60)
    return np.clip(rgb + rng.normal(0, 6, rgb.shape), 0, 255).astype(np.uint8)


@pytest.fixture(scope="module")
def batch_runs(tmp_path_factory):
    exe = os.environ.get("HISTSEG_BATCH_EXE")
    if not exe:
        pytest.skip("HISTSEG_BATCH_EXE is not set (CTest sets it to histseg-batch)")
    where = tmp_path_factory.mktemp("channels")
    rgb = _stained()
    skimage_io.imsave(where / "s.png", rgb, check_contrast=False)
    runs = {}
    for channel in ["luma", "green", "hematoxylin", "giemsa-blue"]:
        subprocess.run([exe, "-q", "--channel", channel, "-o", str(where / channel),
                        str(where / "s.png")], check=True)
        runs[channel] = where / channel / "s"
    return rgb, where, runs


def test_to_gray_is_the_gray_of_the_file_for_every_channel(tmp_path):
    rgb = _stained()
    skimage_io.imsave(tmp_path / "s.png", rgb, check_contrast=False)
    for channel in CHANNELS:
        loaded = histseg.load(tmp_path / "s.png", channel=channel)
        np.testing.assert_array_equal(histseg.to_gray(rgb, channel), loaded.gray, channel)
        assert loaded.channel == channel
        assert (loaded.window is not None) == (channel in CHANNELS[4:]), channel


def test_luma_is_todays_gray_and_a_band_is_the_band():
    rgb = _stained()
    wide = rgb.astype(np.uint32)
    luma = (299 * wide[..., 0] + 587 * wide[..., 1] + 114 * wide[..., 2] + 500) // 1000
    np.testing.assert_array_equal(histseg.to_gray(rgb), luma)
    np.testing.assert_array_equal(histseg.to_gray(rgb, "green"), rgb[..., 1])
    ref = histseg.analyse_image(rgb, channel_axis=-1)
    assert histseg.analyse_image(rgb, channel="luma").classes == ref.classes


def test_the_batch_analyses_the_gray_and_gives_the_result_of_analyse_image(batch_runs):
    rgb, _, runs = batch_runs
    for channel, folder in runs.items():
        doc = json.loads((folder / "result.json").read_text())
        assert doc["source"]["channel"] == channel
        result = histseg.analyse_image(rgb, channel=channel)
        assert [c["last_gray"] for c in doc["classes"]] == [c.last_gray for c in result.classes]
        levelled = skimage_io.imread(folder / "levelled.png")
        np.testing.assert_array_equal(
            levelled, histseg.apply_levels(histseg.to_gray(rgb, channel), result), channel)
        if channel in ("hematoxylin", "giemsa-blue"):
            window = doc["source"]["window"]
            assert result.window == ("auto", window["lo"], window["hi"])


def test_a_changed_channel_redoes_the_folder_and_is_in_the_summary(batch_runs):
    _, where, _ = batch_runs
    exe = os.environ["HISTSEG_BATCH_EXE"]
    out = where / "again"
    for channel, expected in [("luma", "analysed"), ("luma", "up to date"),
                              ("eosin", "analysed"), ("eosin", "up to date")]:
        run = subprocess.run([exe, "--channel", channel, "-o", str(out), str(where / "s.png")],
                             capture_output=True, text=True, check=True)
        assert (f"1 {expected}" in run.stderr), run.stderr
        header, row = (out / "summary.csv").read_text().splitlines()
        assert header.endswith(",channel") and row.endswith("," + channel)


def test_a_gray_image_has_no_stain_and_the_batch_exits_2(batch_runs, tmp_path):
    exe = os.environ["HISTSEG_BATCH_EXE"]
    skimage_io.imsave(tmp_path / "g.png", np.full((9, 9), 90, np.uint8), check_contrast=False)
    run = subprocess.run([exe, "--channel", "dab", "-o", str(tmp_path / "o"),
                          str(tmp_path / "g.png")], capture_output=True, text=True)
    assert run.returncode == 2
    assert "the image is gray: it has no dab channel" in run.stderr
    with pytest.raises(histseg.ImageError, match="no dab channel"):
        histseg.load(tmp_path / "g.png", channel="dab")
    with pytest.raises(ValueError, match="not a channel"):
        histseg.to_gray(_stained(), "purple")
    with pytest.raises(ValueError, match="colour image"):
        histseg.to_gray(np.zeros((4, 4), np.uint8), "dab")
    with pytest.raises(TypeError, match="uint8 or uint16"):
        histseg.to_gray(np.zeros((4, 4, 3), np.float32), "dab")


def test_stain_densities_follow_scikit_images_deconvolution_on_a_real_image():
    rgb = skimage_io.imread(IHC)[..., :3]
    hed = skcolor.rgb2hed(rgb)
    gdx = skcolor.separate_stains(rgb, skcolor.bex_from_rgb)
    for channel, theirs in [("hematoxylin", hed[..., 0]), ("eosin", hed[..., 1]),
                            ("dab", hed[..., 2]), ("giemsa-blue", gdx[..., 0]),
                            ("giemsa-eosin", gdx[..., 1])]:
        samples = histseg._core._channel_samples(np.ascontiguousarray(rgb), channel)
        r = np.corrcoef(samples.ravel().astype(float), theirs.ravel())[0, 1]
        assert r <= -0.99, (channel, r)  # more stain is a lower sample
    for channel, theirs in [("hematoxylin", hed[..., 0]), ("dab", hed[..., 2])]:
        gray = histseg.to_gray(rgb, channel).astype(float)
        assert np.corrcoef(gray.ravel(), theirs.ravel())[0, 1] <= -0.99, channel


def test_objects_under_a_stain_are_measured_in_its_density_samples(tmp_path):
    """mean_gray and sd_gray of an object are of the density samples 65535 - 10000 D,
    worked here from the H-E-DAB matrix over each object of labels.tif."""
    exe = os.environ.get("HISTSEG_BATCH_EXE")
    if not exe:
        pytest.skip("HISTSEG_BATCH_EXE is not set (CTest sets it to histseg-batch)")
    from skimage.draw import disk
    rng = np.random.default_rng(5)
    rgb = np.full((200, 200, 3), (235.0, 225.0, 230.0))
    for (r, c), tint in zip([(50, 50), (50, 150), (150, 100)],
                            [(110, 80, 160), (140, 110, 180), (90, 60, 140)]):
        rgb[disk((r, c), 25, shape=(200, 200))] = tint
    rgb = np.clip(rgb + rng.normal(0, 3, rgb.shape), 0, 255).astype(np.uint8)
    skimage_io.imsave(tmp_path / "d.png", rgb, check_contrast=False)
    subprocess.run([exe, "-q", "--channel", "hematoxylin", "--objects", "darker", "-o",
                    str(tmp_path / "out"), str(tmp_path / "d.png")], check=True)
    folder = tmp_path / "out" / "d"
    labels = skimage_io.imread(folder / "labels.tif")
    rows = np.genfromtxt(folder / "objects.csv", delimiter=",", names=True)
    hed = np.array([[0.650, 0.704, 0.286], [0.072, 0.990, 0.105], [0.268, 0.570, 0.776]])
    hed /= np.linalg.norm(hed, axis=1, keepdims=True)
    density = -np.log10(np.maximum(rgb, 1) / 255.0) @ np.linalg.inv(hed)[:, 0]
    samples = 65535 - np.round(np.clip(density * 10000, 0, 65535))
    assert len(rows) == 3
    for row in rows:
        inside = labels == row["id"]
        assert row["mean_gray"] == pytest.approx(samples[inside].mean(), abs=1e-3)
        assert row["sd_gray"] == pytest.approx(samples[inside].std(), abs=1e-3)
        # Turned back as the documents say, the object's mean density.
        assert (65535 - row["mean_gray"]) / 10000 == pytest.approx(
            np.clip(density[inside], 0, None).mean(), abs=1e-4)
