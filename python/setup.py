"""Builds sondrell._core with the project's own CMake tree (the same core
library, flags and checks as every other target) and puts it in the package."""

import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        # SONDRELL_PYTHON_BUILD_DIR: another place for the CMake tree (the tests).
        tree = pathlib.Path(os.environ.get("SONDRELL_PYTHON_BUILD_DIR") or
                            pathlib.Path(self.build_temp) / "cmake").resolve()
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(tree), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        "-DSONDRELL_TESTS=OFF", "-DSONDRELL_PYTHON=ON", f"-DPython_EXECUTABLE={sys.executable}"],
                       check=True)
        subprocess.run(["cmake", "--build", str(tree), "--target", "sondrell_python", "-j", jobs], check=True)
        built = sorted((tree / "python" / "sondrell").glob("_core*.so"))
        if not built:
            sys.exit("CMake did not build the extension sondrell._core (are python3-dev and pybind11-dev installed?)")
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(ext_modules=[Extension("sondrell._core", sources=[])], cmdclass={"build_ext": CMakeBuild})
