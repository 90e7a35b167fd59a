"""The flags and the unclassified share of a result: the same in histseg-batch's summary
row, its result.json and the module's Result for the same PNG, on scenes drawn here."""

import json
import os
import pickle
import subprocess

import numpy as np
import pytest

import histseg

Image = pytest.importorskip("PIL.Image")


def _smear(rng, size=(300, 400)):
    img = rng.normal(215, 6, size)
    yy, xx = np.mgrid[:size[0], :size[1]]
    for _ in range(40):
        cy, cx = rng.integers(0, size[0]), rng.integers(0, size[1])
        img[(yy - cy) ** 2 + (xx - cx) ** 2 < 12 ** 2] = rng.normal(150, 5)
    return np.clip(np.rint(img), 1, 255).astype(np.uint8)


def _scenes():
    rng = np.random.default_rng(7)
    flat = np.full((200, 300), 200, np.uint8)
    zeros = _smear(rng)
    zeros[:30, :50] = 0  # 1500 true zeros of an 8-bit image
    return {"flat": (flat, 0.0), "zeros": (zeros, 1500 / zeros.size), "smear": (_smear(rng), 0.0)}


@pytest.fixture(scope="module")
def batch(tmp_path_factory):
    exe = os.environ.get("HISTSEG_BATCH_EXE")
    if not exe or not hasattr(histseg, "load"):
        pytest.skip("HISTSEG_BATCH_EXE is not set or load() is not built")
    tmp = tmp_path_factory.mktemp("flags")
    scenes = _scenes()
    for name, (pixels, _) in scenes.items():
        Image.fromarray(pixels).save(tmp / f"{name}.png")
    paths = [str(tmp / f"{name}.png") for name in scenes]
    for limits in ("analysis", "refined"):
        args = [exe, "-q", "-o", str(tmp / limits)]
        args += ["--limits", "refined"] if limits == "refined" else []
        done = subprocess.run(args + paths, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=300)
        assert done.returncode == 0, done.stderr.decode()
    return tmp, scenes


@pytest.mark.parametrize("limits", ["analysis", "refined"])
def test_the_batch_and_the_module_flag_the_same_scenes_alike(batch, limits):
    tmp, scenes = batch
    rows = {json.loads(line)["folder"]: json.loads(line)
            for line in (tmp / limits / "summary.jsonl").read_text().splitlines()}
    for name, (pixels, share) in scenes.items():
        document = json.loads((tmp / limits / name / "result.json").read_text())
        result = histseg.analyse(histseg.load(tmp / f"{name}.png", limits=limits))
        assert result.flags == tuple(rows[name]["flags"]), name
        assert result.flags == tuple(document["source"]["flags"]), name
        assert result.unclassified_share == pytest.approx(share, abs=1e-12)
        assert document["source"]["unclassified_share"] == rows[name]["unclassified"]
        assert result.unclassified_share == document["source"]["unclassified_share"]
        # The image analysed directly: the same pixels, the same flags.
        direct = histseg.analyse_image(pixels, limits=limits)
        assert direct.flags == result.flags
        assert direct.unclassified_share == result.unclassified_share
    flags = {name: histseg.analyse_image(p, limits=limits).flags for name, (p, _) in scenes.items()}
    assert {"dominant_class", "empty_field"} <= set(flags["flat"])
    assert flags["zeros"][-1] == "unclassified" and "empty_field" not in flags["zeros"]
    assert "unclassified" not in flags["smear"] and "empty_field" not in flags["smear"]


def test_the_flags_survive_dicts_and_pickles():
    _, (zeros, _), _ = _scenes().values()
    for result in (histseg.analyse_image(zeros), histseg.analyse_image(zeros, limits="refined")):
        d = result.to_dict()
        assert d["source"]["flags"] == list(result.flags)
        assert d["source"]["unclassified_pixels"] == 1500
        assert d["source"]["pixels_counted"] == zeros.size
        for back in (histseg.Result.from_dict(d),
                     histseg.Result.from_dict(json.loads(json.dumps(d))),
                     pickle.loads(pickle.dumps(result))):
            assert back == result
            assert back.flags == result.flags
            assert back.unclassified_share == result.unclassified_share
    # The 28 900 pixels of a 170 x 170 grid: the share of its own zeros.
    grid = np.full((170, 170), 120, np.uint8)
    grid[:10] = 0
    plain = histseg.analyse(grid)
    assert plain.unclassified == 1700 and plain.unclassified_share == 1700 / 28900
    assert plain.flags[-1] == "unclassified" and "source" not in plain.to_dict()
    assert histseg.Result.from_dict(plain.to_dict(), grid) == plain
