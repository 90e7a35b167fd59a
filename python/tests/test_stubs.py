"""The package's stubs (histseg/__init__.pyi) against the package as built, by mypy's
stubtest, and a typed program using the package checked by mypy --strict: what it
does right passes, what it does wrong is flagged. Skipped without mypy (Debian:
mypy)."""

import os
import subprocess
import sys
import textwrap

import pytest

import histseg

pytest.importorskip("mypy")
TESTS = os.path.dirname(os.path.abspath(__file__))


def _mypy(tmp_path, *args):
    package_parent = os.path.dirname(os.path.dirname(os.path.abspath(histseg.__file__)))
    env = dict(os.environ, PYTHONPATH=package_parent, MYPY_CACHE_DIR=str(tmp_path / "cache"))
    return subprocess.run([sys.executable, "-m", *args], cwd=tmp_path, env=env, capture_output=True,
                          text=True, timeout=300)


def test_the_stubs_match_the_package(tmp_path):
    done = _mypy(tmp_path, "mypy.stubtest", "--allowlist", os.path.join(TESTS, "stubtest_allowlist.txt"),
                 "histseg")
    assert done.returncode == 0, done.stdout + done.stderr


GOOD = """
    from typing import List, Optional
    import numpy as np
    import numpy.typing as npt
    import histseg

    image: npt.NDArray[np.uint8] = np.zeros((170, 170), dtype=np.uint8)
    result: histseg.Result = histseg.analyse(image)
    classes: List[histseg.LevelClass] = result.classes
    first: int = classes[0].level
    width: Optional[int] = result.fits[0].width
    many: List[histseg.Result] = histseg.analyse_many([image, image], threads=2)
    with histseg.analyse_iter(iter([image]), threads=None) as stream:
        for r in stream:
            same: bool = r == result
    levels = histseg.apply_levels(image, result)
    back = histseg.Result.from_dict(result.to_dict(), image=image)
    text = histseg.read_text("blood_cells.txt", warn=False)
    summary: histseg.ReadSummary = text.summary
    loaded: histseg.LoadedImage = histseg.load("a.png", "crop", max_pixels=1 << 20)
    whole = histseg.load("a.png", histogram="image", mask=np.ones((4, 4), dtype=bool), window=(0, 4095))
    counted: Optional[int] = whole.pixels_counted
    pixels: List[int] = whole.class_pixels(histseg.analyse(whole))
    grid = histseg.load("a.png", histogram="grid", mask=None, window="high-byte")
    rows = histseg.records(many, names=["a", "b"])
    raw_counts: npt.NDArray[np.int32] = result.histogram.raw
    marked: npt.NDArray[np.int32] = result.marks.fit
    short: npt.NDArray[np.int32] = result.fit_marks
    longest: Optional[histseg.FlatRun] = result.longest_flat_run
    tables: histseg.FitTable = result.fit_table
"""

BAD = """
    import numpy as np
    import histseg

    result = histseg.analyse("blood_cells.txt")
    histseg.analyse_many([], threads="2")
    count: str = histseg.analyse(np.zeros((170, 170), dtype=np.uint8)).classes[0].pixels
    result.clases
    histseg.load("a.png", window=3)
    width: int = result.fits[0].width
    result.histogram.row
"""


def test_a_typed_program_passes_and_its_mistakes_are_flagged(tmp_path):
    (tmp_path / "good.py").write_text(textwrap.dedent(GOOD))
    done = _mypy(tmp_path, "mypy", "--strict", "good.py")
    assert done.returncode == 0, done.stdout + done.stderr
    (tmp_path / "bad.py").write_text(textwrap.dedent(BAD))
    done = _mypy(tmp_path, "mypy", "--strict", "bad.py")
    flagged = sorted(int(line.split(":")[1]) for line in done.stdout.splitlines() if ": error:" in line)
    assert flagged == [5, 6, 7, 8, 9, 10, 11], done.stdout
