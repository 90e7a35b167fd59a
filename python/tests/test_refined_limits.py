"""limits="refined": the classes, level table and class maps of the refined limits,
the same as histseg-batch --limits refined gives for the same file; the analysis'
own figures kept, and the choice kept through to_dict, pickling and copies."""

import copy
import json
import os
import pickle
import subprocess

import numpy as np
import pytest

import histseg
from key_paths import without_source


def _smear(size=600, seed=1):
    """Background about 215 and round cells about 150, noise sd 6: the background's
    lower tail is what the analysis' limits give to the cells."""
    rng = np.random.default_rng(seed)
    img = np.full((size, size), 215.0)
    yy, xx = np.mgrid[:size, :size]
    truth = np.zeros((size, size), dtype=bool)
    for _ in range(30 * (size // 600) ** 2):
        cy, cx = rng.integers(20, size - 20, 2)
        truth |= (yy - cy) ** 2 + (xx - cx) ** 2 < 15 ** 2
    img[truth] = 150
    img = (img + rng.normal(0, 6, img.shape)).clip(0, 255).astype(np.uint8)
    return img, truth


@pytest.fixture(scope="module")
def smear():
    return _smear()


def test_refined_classes_follow_the_scenes_kinds(smear):
    img, truth = smear
    own = histseg.analyse_image(img)
    refined = histseg.analyse_image(img, limits="refined")
    # The figures are the analysis' either way; only what is applied differs.
    assert np.array_equal(refined.widen_marks, own.widen_marks) and refined.marked_levels == own.marked_levels
    assert (own.limits_applied, refined.limits_applied) == ("analysis", "refined")
    assert refined.refined_limits == own.refined_limits
    assert own.classes == histseg.analyse_image(img, limits="analysis").classes
    assert [c.last_gray for c in refined.classes] == refined.refined_limits + [255]
    assert len(refined.classes) == len(own.classes)
    assert [c.level for c in refined.classes] == [c.level for c in own.classes]
    # The refined cells' class is the drawn cells, and the largest class the
    # background, to the pixel; the analysis' largest class misses the background's
    # tails (its share off by more than two points).
    levels = histseg.apply_levels(img, refined)
    cells = levels == refined.classes[1].level
    assert (cells == truth).mean() > 0.9999
    true_share = 1 - truth.mean()
    largest = max(refined.classes, key=lambda c: c.pixels)
    own_largest = max(own.classes, key=lambda c: c.pixels)
    assert abs(largest.pixels / 28900 - true_share) < 0.002
    assert abs(own_largest.pixels / 28900 - true_share) > 0.02
    np.testing.assert_array_equal(refined.level_table[img], levels)
    np.testing.assert_array_equal(own.level_table[img], histseg.apply_levels(img, own))
    assert "refined limits applied" in repr(refined) and "refined" not in repr(own)


def test_the_choice_survives_dicts_pickles_and_copies(smear):
    img, _ = smear
    own = histseg.analyse_image(img)
    refined = histseg.analyse_image(img, limits="refined")
    assert own != refined
    assert "limits_refined" not in own.to_dict()["source"]
    d = refined.to_dict()
    assert d["source"]["limits_refined"]["limits"] == refined.refined_limits
    assert d["source"]["limits_refined"]["classes"] == [c._asdict() for c in refined.classes]
    # Everything but the source is the analysis' document.
    d.pop("source")
    assert d == without_source(own.to_dict())
    for back in (histseg.Result.from_dict(refined.to_dict()),
                 histseg.Result.from_dict(json.loads(json.dumps(refined.to_dict()))),
                 pickle.loads(pickle.dumps(refined)), copy.copy(refined), copy.deepcopy(refined)):
        assert back == refined and back.limits_applied == "refined"
        assert back.classes == refined.classes
    assert histseg.Result.from_dict(own.to_dict()) == own


def test_from_dict_refuses_refined_limits_of_another_analysis(smear):
    d = histseg.analyse_image(smear[0], limits="refined").to_dict()
    d["source"]["limits_refined"]["limits"][1] += 1
    with pytest.raises(ValueError, match="limits_refined.*not the refined limits"):
        histseg.Result.from_dict(d)
    d["source"]["limits_refined"]["limits"] = "184"
    with pytest.raises(TypeError, match="limits_refined"):
        histseg.Result.from_dict(d)


@pytest.mark.parametrize("limits, error", [
    ("refine", ValueError), ("Refined", ValueError), (None, TypeError), (1, TypeError),
])
def test_bad_limits_are_refused_by_every_entry(limits, error, smear):
    img, _ = smear
    with pytest.raises(error, match="'limits'"):
        histseg.analyse_image(img, limits=limits)
    with pytest.raises(error, match="'limits'"):
        histseg.analyse_histogram(np.bincount(img.ravel(), minlength=256), limits=limits)


def test_analyse_histogram_takes_refined_limits(smear):
    counts = np.bincount(smear[0].ravel(), minlength=256)
    by_counts = histseg.analyse_histogram(counts, limits="refined")
    assert by_counts.classes == histseg.analyse_image(smear[0], limits="refined").classes
    assert by_counts.limits_applied == "refined"


def test_an_incomplete_result_keeps_its_own_limits(smear):
    d = histseg.analyse_image(smear[0]).to_dict()
    d["completed"] = False
    incomplete = histseg.Result.from_dict(d)
    assert incomplete.refined_limits == [g for g in incomplete.marked_levels if 0 < g < 255]


needs_load = pytest.mark.skipif(not hasattr(histseg, "load"),
                                reason="built without the batch tool's image loading")


@needs_load
def test_load_refined_equals_the_batch_tool(smear, tmp_path):
    exe = os.environ.get("HISTSEG_BATCH_EXE")
    if not exe:
        pytest.skip("HISTSEG_BATCH_EXE is not set (CTest sets it to histseg-batch)")
    image = pytest.importorskip("PIL.Image")
    path = tmp_path / "smear.png"
    image.fromarray(smear[0]).save(path)
    out = str(tmp_path / "out")
    done = subprocess.run([exe, "-q", "--limits", "refined", "-o", out, str(path)],
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    assert done.returncode == 0, done.stderr.decode()
    folder = tmp_path / "out" / "smear"
    document = json.loads((folder / "result.json").read_text())
    loaded = histseg.load(path, limits="refined")
    assert loaded.limits == "refined"
    result = histseg.analyse(loaded)
    assert result.limits_applied == "refined"
    batch = document["source"]["limits_refined"]
    assert result.refined_limits == batch["limits"]
    assert loaded.class_pixels(result) == [c["pixels"] for c in batch["classes"]]
    assert [(c.first_gray, c.last_gray, c.level) for c in result.classes] == [
        (c["first_gray"], c["last_gray"], c["level"]) for c in batch["classes"]]
    png = np.asarray(image.open(folder / "levelled.png"))
    np.testing.assert_array_equal(histseg.apply_levels(loaded.gray, result), png)
    # The analysis' own document is the batch's, whichever limits are applied.
    mine = result.to_dict()
    assert mine.pop("source")["limits_refined"]["limits"] == batch["limits"]
    del document["source"], document["input"]
    assert mine == document
    # The default load follows the analysis' own limits.
    plain = histseg.analyse(histseg.load(path))
    assert plain.limits_applied == "analysis" and plain.classes != result.classes
    assert histseg.analyse_many([loaded, histseg.load(path)], threads=2) == [result, plain]


@needs_load
def test_a_refined_grid_levels_its_image_by_the_refined_limits(smear, tmp_path):
    image = pytest.importorskip("PIL.Image")
    path = tmp_path / "smear.png"
    image.fromarray(smear[0]).save(path)
    loaded = histseg.load(path, histogram="grid", limits="refined")
    result = histseg.analyse(loaded)
    own = histseg.analyse(loaded.image)
    assert result.limits_applied == "refined"
    assert np.array_equal(result.widen_marks, own.widen_marks)
    np.testing.assert_array_equal(result.levelled, histseg.apply_levels(loaded.image, result))
    assert not np.array_equal(result.levelled, own.levelled)
    with pytest.raises(ValueError, match="'limits'"):
        histseg.load(path, limits="refine")
    with pytest.raises(ValueError, match="limits must be 'analysis' or 'refined'"):
        histseg.analyse(loaded._replace(limits="both"))
