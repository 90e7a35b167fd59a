"""The Python examples of README.md run as written and print what they say."""

import os
import re
import subprocess
import sys

import numpy as np
import pytest

import histseg
import images

README = os.path.join(images.ROOT, "README.md")


def _blocks():
    with open(README, encoding="utf-8") as f:
        text = f.read()
    section = text[text.index("## From Python"):]
    section = section[: section.index("\n## ", 1)]
    return re.findall(r"```python\n(.*?)```", section, re.S)


def _run(code, cwd):
    # The module this test imported, whatever the working directory.
    path = os.pathsep.join([os.path.dirname(os.path.abspath(histseg.__file__)), os.environ.get("PYTHONPATH", "")])
    env = dict(os.environ, MPLBACKEND="Agg", PYTHONPATH=path)
    done = subprocess.run([sys.executable, "-c", code], cwd=cwd, env=env, capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_the_notebook_example_prints_its_comment():
    pytest.importorskip("matplotlib")
    code = _blocks()[0]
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
    _run("import histseg\n" + _blocks()[1] + "\nassert class_map.shape == loaded.gray.shape == (340, 510)\n", tmp_path)
