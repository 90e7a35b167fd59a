"""The example python/examples/dask_folder.py: a folder of image files analysed on a
dask LocalCluster of worker processes gives the table histseg-batch writes as its
summary for the same folder."""

import json
import os
import subprocess
import sys

import numpy as np
import pytest

import histseg
import images

pytest.importorskip("distributed")
pytest.importorskip("pandas")
Image = pytest.importorskip("PIL.Image")
pytestmark = pytest.mark.skipif(not hasattr(histseg, "load"), reason="built without the batch tool's image loading")

EXAMPLE = os.path.join(images.ROOT, "python", "examples", "dask_folder.py")


def _folder(directory):
    rgb = np.stack([images.two_peaks(), images.three_peaks(), images.comb()], axis=-1)
    Image.fromarray(np.kron(images.sample_array(), np.ones((3, 2), dtype=np.uint8))).save(directory / "big gray.png")
    Image.fromarray(rgb).save(directory / "colour.jpg", quality=92)
    Image.fromarray(rgb[:120]).save(directory / "short.tif")
    Image.fromarray(images.ten_classes()).save(directory / "ten.pgm")
    Image.fromarray(images.wide_comb()[::2, ::3]).save(directory / "small.webp", lossless=True)
    cut = (directory / "big gray.png").read_bytes()
    (directory / "cut.png").write_bytes(cut[: len(cut) // 2])
    (directory / "notes.csv").write_text("not an image\n")


def test_the_dask_table_is_histseg_batchs_summary(tmp_path):
    exe = os.environ.get("HISTSEG_BATCH_EXE")
    if not exe:
        pytest.skip("HISTSEG_BATCH_EXE is not set (CTest sets it to histseg-batch)")
    folder = tmp_path / "scans"
    folder.mkdir()
    _folder(folder)
    # load() and analyse() by default take the histogram of the whole image, as the
    # batch does by default.
    batch = subprocess.run([exe, "-q", "-o", str(tmp_path / "out"), str(folder)], capture_output=True,
                           stdin=subprocess.DEVNULL, timeout=300)
    assert batch.returncode == 1, batch.stderr  # the cut file is an error
    with open(tmp_path / "out" / "summary.jsonl", encoding="utf-8") as f:
        summary = [json.loads(line) for line in f]

    package_parent = os.path.dirname(os.path.dirname(os.path.abspath(histseg.__file__)))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([package_parent, os.environ.get("PYTHONPATH", "")]))
    done = subprocess.run([sys.executable, EXAMPLE, str(folder), "--workers", "2", "--jsonl",
                           str(tmp_path / "dask.jsonl")], env=env, cwd=tmp_path, capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    with open(tmp_path / "dask.jsonl", encoding="utf-8") as f:
        table = [json.loads(line) for line in f]

    assert [os.path.basename(r["input"]) for r in table] == [os.path.basename(r["input"]) for r in summary]
    assert len(table) == 6
    for mine, theirs in zip(table, summary):
        assert mine["status"] == theirs["status"], mine["input"]
        if theirs["status"] == "error":
            assert "cannot be decoded" in mine["message"] and "cannot be decoded" in theirs["message"]
            continue
        for key in ["width", "height", "classes", "limits", "levels", "pixels", "shares", "widths", "message"]:
            assert mine[key] == theirs[key], (mine["input"], key)
