"""Shared fixtures: runs of the real histseg executable on the test images.

CTest sets HISTSEG_EXE to histseg_e2e_local, the build of the executable whose data
directory is data/ below its working directory, and PYTHONPATH to the module's build
directory. Each run happens in a scratch directory with standard input from
/dev/null, so the 18 pauses return at once.
"""

import os
import subprocess
import sys
from dataclasses import dataclass

import numpy as np
import pytest

sys.path.insert(0, os.path.dirname(__file__))

import images  # noqa: E402
import trace_parse  # noqa: E402


@dataclass
class ExecutableRun:
    status: int
    trace: str
    errors: list  # standard error, one line each, without the "histseg: " prefix
    raw: np.ndarray  # out.csv
    smoothed: np.ndarray  # out1.csv
    out2: np.ndarray  # out2.csv
    levelled: np.ndarray  # blood_cells1.txt
    input_path: str  # the input as the executable named it
    workdir: str

    @property
    def parsed(self):
        if not hasattr(self, "_parsed"):
            self._parsed = trace_parse.parse(self.trace)
        return self._parsed


def _histogram_file(path):
    with open(path, "rb") as f:
        text = f.read().decode()
    assert text.endswith("\n")
    values = [int(line) for line in text[:-1].split("\n")]
    assert len(values) == 256
    return np.array(values, dtype=np.int64)


def _levelled_file(path):
    with open(path, "rb") as f:
        lines = f.read().decode().split("\n")
    assert lines[-1] == "" and len(lines) == 171
    rows = []
    for line in lines[:-1]:
        assert line.endswith("\t")
        rows.append([int(v) for v in line[:-1].split("\t")])
    return np.array(rows, dtype=np.int64)


def run_executable(exe, workdir, text):
    data = os.path.join(workdir, "data")
    os.makedirs(data, exist_ok=True)
    with open(os.path.join(data, "blood_cells.txt"), "wb") as f:
        f.write(text)
    done = subprocess.run(
        [exe], cwd=workdir, stdin=subprocess.DEVNULL, capture_output=True, timeout=300
    )
    errors = done.stderr.decode().splitlines()
    assert all(line.startswith("histseg: ") for line in errors), errors
    return ExecutableRun(
        status=done.returncode,
        trace=done.stdout.decode(),
        errors=[line[len("histseg: "):] for line in errors],
        raw=_histogram_file(os.path.join(data, "out.csv")),
        smoothed=_histogram_file(os.path.join(data, "out1.csv")),
        out2=_histogram_file(os.path.join(data, "out2.csv")),
        levelled=_levelled_file(os.path.join(data, "blood_cells1.txt")),
        input_path="data/blood_cells.txt",
        workdir=workdir,
    )


@pytest.fixture(scope="session")
def executable():
    exe = os.environ.get("HISTSEG_EXE")
    if not exe:
        pytest.skip("HISTSEG_EXE is not set (CTest sets it to the histseg_e2e_local executable)")
    assert os.access(exe, os.X_OK), exe
    return exe


class _Runs:
    """Executable runs by image name, each made once per session."""

    def __init__(self, exe, factory):
        self._exe = exe
        self._factory = factory
        self._runs = {}

    def __call__(self, name, text):
        if name not in self._runs:
            workdir = str(self._factory.mktemp(name))
            self._runs[name] = run_executable(self._exe, workdir, text)
            assert self._runs[name].status == 0, self._runs[name].errors
        return self._runs[name]


@pytest.fixture(scope="session")
def runs(executable, tmp_path_factory):
    return _Runs(executable, tmp_path_factory)


@pytest.fixture(scope="session")
def sample_run(runs):
    return runs("sample", images.sample_text())
