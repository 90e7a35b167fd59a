"""The build step of the Python package: the extension histseg._core is built by the
project's CMake (python/CMakeLists.txt), not by setuptools' compiler driver, so that
it is the same module a CMake build makes. pyproject.toml holds the rest.

CMake runs in a directory below setuptools' build_temp (in a temporary directory
outside the source tree, removed afterwards, or under HISTSEG_BUILD_BASE when it is
set, to keep the build for the next install) with the tests, the report
and the benchmarks left out, for the interpreter that runs this build. Arguments for
it can be added with HISTSEG_CMAKE_ARGS (e.g. "-DHISTSEG_BUILD_BATCH=OFF"); the
number of compile jobs follows CMAKE_BUILD_PARALLEL_LEVEL, else the CPUs.
"""

import atexit
import glob
import os
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig
import tempfile

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(histseg VERSION ([0-9.]+)", f.read())
    if not found:
        sys.exit("setup.py: no version in CMakeLists.txt's project()")
    return found.group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        if shutil.which("cmake") is None:
            sys.exit("setup.py: building histseg needs cmake (Debian: cmake)")
        build_dir = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        os.makedirs(build_dir, exist_ok=True)
        configure = ["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                     f"-DPython_EXECUTABLE={sys.executable}", "-DHISTSEG_BUILD_TESTS=OFF",
                     "-DHISTSEG_BUILD_REPORT=OFF", "-DHISTSEG_BUILD_BENCH=OFF"]
        if shutil.which("ninja") and not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
            configure += ["-G", "Ninja"]
        configure += shlex.split(os.environ.get("HISTSEG_CMAKE_ARGS", ""))
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", build_dir, "--target", "histseg_python", "--parallel", jobs],
                       check=True)
        suffix = sysconfig.get_config_var("EXT_SUFFIX")
        built = glob.glob(os.path.join(build_dir, "python", "histseg", "_core" + suffix))
        if len(built) != 1:
            sys.exit(f"setup.py: CMake made no histseg/_core{suffix} in {build_dir} "
                     "(it says above what the module needs)")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built[0], target)
        # The module of the records, which the build writes from the description of a
        # result, goes next to the extension (and so into the wheel).
        records = os.path.join(build_dir, "python", "histseg", "_result_records.py")
        if not os.path.isfile(records):
            sys.exit(f"setup.py: CMake made no histseg/_result_records.py in {build_dir}")
        shutil.copyfile(records, os.path.join(os.path.dirname(target), "_result_records.py"))


def build_base():
    """Where setuptools and CMake build: not in the source tree, where build/ usually
    holds a CMake build of the project and nothing of an install should stay."""
    kept = os.environ.get("HISTSEG_BUILD_BASE")
    if kept:
        return kept
    base = tempfile.mkdtemp(prefix="histseg-build-")
    atexit.register(shutil.rmtree, base, ignore_errors=True)
    return base


def long_description():
    """docs/python.md for the package's page, its links into the source tree (which
    the wheel does not hold) made plain text."""
    with open(os.path.join(ROOT, "docs", "python.md"), encoding="utf-8") as f:
        text = f.read()
    return re.sub(r"\[([^\]]+)\]\((?!https?://|#)[^)]*\)", r"\1", text)


setup(
    version=project_version(),
    long_description=long_description(),
    long_description_content_type="text/markdown",
    ext_modules=[CMakeExtension("histseg._core")],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": build_base()}},
)
