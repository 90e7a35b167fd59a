"""The Python examples of README.md and docs/python.md run as written and print what
they say."""

import os
import re
import subprocess
import sys

import numpy as np
import pytest

import histseg
import images

README = os.path.join(images.ROOT, "README.md")
DOCS = os.path.join(images.ROOT, "docs", "python.md")


def _blocks(path, heading=None):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if heading is not None:
        text = text[text.index(heading):]
        text = text[: text.index("\n## ", 1)]
    return re.findall(r"```python\n(.*?)```", text, re.S)


def _run(code, cwd):
    # The package this test imported, whatever the working directory.
    package_parent = os.path.dirname(os.path.dirname(os.path.abspath(histseg.__file__)))
    path = os.pathsep.join([package_parent, os.environ.get("PYTHONPATH", "")])
    env = dict(os.environ, MPLBACKEND="Agg", PYTHONPATH=path)
    done = subprocess.run([sys.executable, "-c", code], cwd=cwd, env=env, capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout


@pytest.mark.parametrize("code", [_blocks(README, "## From Python")[0], _blocks(DOCS)[0]],
                         ids=["README", "docs/python.md"])
def test_the_notebook_example_prints_its_comment(code):
    pytest.importorskip("matplotlib")
    printed = _run(code, images.ROOT)
    comment = re.search(r"print\(result\)\n((?:# .*\n)+)", code).group(1)
    expected = " ".join(line[2:].strip() for line in comment.splitlines())
    assert printed.strip() == expected


@pytest.mark.skipif(not hasattr(histseg, "load"), reason="built without the batch tool's image loading")
def test_the_file_example_runs(tmp_path):
    Image = pytest.importorskip("PIL.Image")
    rgb = np.stack([images.two_peaks()] * 3, axis=-1)
    Image.fromarray(np.kron(rgb, np.ones((2, 3, 1), dtype=np.uint8))).save(tmp_path / "smear.jpg")
    # The second example goes on from the first one's imports.
    _run("import histseg\n" + _blocks(README, "## From Python")[1] +
         "\nassert class_map.shape == loaded.gray.shape == (340, 510)\n", tmp_path)


@pytest.mark.skipif(not hasattr(histseg, "load"), reason="built without the batch tool's image loading")
def test_the_folder_example_runs(tmp_path):
    pytest.importorskip("pandas")
    Image = pytest.importorskip("PIL.Image")
    (tmp_path / "scans").mkdir()
    for k, name in enumerate(["two_peaks", "comb", "ten_classes"]):
        Image.fromarray(images.ARRAYS[name]()).save(tmp_path / "scans" / f"{k}.png")
    printed = _run(_blocks(DOCS)[1] + "\nassert len(table) == 3 and list(table.index) == paths\n", tmp_path)
    assert printed.splitlines()[0].startswith("level")


@pytest.mark.skipif(not hasattr(histseg, "load"), reason="built without the batch tool's image loading")
def test_the_folder_example_gives_each_images_own_pixels(tmp_path):
    pytest.importorskip("pandas")
    Image = pytest.importorskip("PIL.Image")
    (tmp_path / "scans").mkdir()
    # Every pixel of two_peaks four times over: the counts scale back to its own, so
    # the classes are its classes and the image's own pixels four times theirs.
    Image.fromarray(np.kron(images.two_peaks(), np.ones((2, 2), dtype=np.uint8))).save(tmp_path / "scans" / "big.png")
    expected = [4 * c.pixels for c in histseg.analyse(images.two_peaks()).classes]
    _run(_blocks(DOCS)[1] + f"\nassert table['own_pixels'].tolist() == [{expected!r}]\n"
         f"assert table['pixels'].tolist() == [{[p // 4 for p in expected]!r}]\n", tmp_path)
