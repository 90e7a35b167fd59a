"""`pip install --no-build-isolation .` of the source tree into a fresh virtual
environment (with the system's packages, as Debian's setuptools, wheel and numpy
are), offline, then the package imported from another directory: the module pip
built, with its stubs, gives the build tree's results.

The source tree is copied first (the files a source distribution holds), so that the
build leaves nothing in the tree under test. The C++ build takes most of the time:
about 30 s on 15 CPUs."""

import inspect
import os
import pickle
import shutil
import subprocess
import sys
import textwrap

import pytest

import histseg
import images

SOURCES = ["CMakeLists.txt", "cmake", "include", "src", "apps", "man", "tools", "data", "python", "docs",
           "pyproject.toml", "setup.py", "MANIFEST.in", "README.md"]


def _has(module):
    return subprocess.run([sys.executable, "-c", f"import {module}"], capture_output=True).returncode == 0


@pytest.mark.skipif(not all(_has(m) for m in ("ensurepip", "venv", "setuptools", "wheel")),
                    reason="needs python3-venv, python3-setuptools and python3-wheel")
def test_pip_installs_the_package_into_a_fresh_virtual_environment(tmp_path):
    source = tmp_path / "source"
    source.mkdir()
    for name in SOURCES:
        path = os.path.join(images.ROOT, name)
        if os.path.isdir(path):
            shutil.copytree(path, source / name, ignore=shutil.ignore_patterns("__pycache__", "*.egg-info"))
        else:
            shutil.copy(path, source / name)
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME")}
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True, env=env,
                   timeout=300)
    python = str(venv / "bin" / "python")
    done = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", str(source)],
                          cwd=tmp_path, env=env, capture_output=True, text=True, timeout=1200)
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    # Nothing of the build is left in the source tree.
    assert not (source / "build-python").exists() and not (source / "build").exists()

    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    check = textwrap.dedent(f"""
        import inspect, os, pickle, sys
        import numpy as np
        import histseg
        where = os.path.dirname(histseg.__file__)
        assert where.startswith({str(venv)!r}), where
        assert os.path.exists(os.path.join(where, "py.typed"))
        assert os.path.exists(os.path.join(where, "__init__.pyi"))
        image = histseg.read_text({images.SAMPLE!r}, warn=False).image.astype(np.uint8)
        result = histseg.analyse(image)
        import importlib.metadata as md
        page = md.metadata("histseg")["Description"] or md.metadata("histseg").get_payload()
        assert "histseg" in page and "](../" not in page and "](batch.md" not in page, page[:200]
        print(histseg.__version__, hasattr(histseg, "load"), inspect.signature(histseg.analyse_iter))
        sys.stdout.buffer.write(pickle.dumps(result.to_dict()))
        """)
    done = subprocess.run([python, "-c", check], cwd=elsewhere, env=env, capture_output=True, timeout=300)
    assert done.returncode == 0, done.stderr.decode()
    first, _, state = done.stdout.partition(b"\n")
    version, has_load, signature = first.decode().split(" ", 2)
    assert version == histseg.__version__ and has_load == str(hasattr(histseg, "load"))
    assert signature == str(inspect.signature(histseg.analyse_iter))
    assert pickle.loads(state) == histseg.analyse(images.sample_array()).to_dict()
