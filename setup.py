"""Builds the zip2apng package's extension with this CMake project.

The extension (zip2apng._zip2apng) is the CMake target _zip2apng, built with
the Python that runs this file and the pybind11 it imports, and put where
setuptools packs it. CMake's own build folder is build-python/ under the
project (or $ZIP2APNG_PYTHON_BUILD_DIR), kept between builds, and setuptools'
is build-python/setuptools, apart from the CMake presets' build/.
"""

import os
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


class CMakeExtension(Extension):
    def __init__(self, name: str) -> None:
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        import pybind11

        output = Path(self.get_ext_fullpath(ext.name)).resolve()
        build = Path(os.environ.get("ZIP2APNG_PYTHON_BUILD_DIR", ROOT / "build-python"))
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DZIP2APNG_TESTS=OFF",
            "-DZIP2APNG_PYTHON=ON",
            # A shared object takes only position-independent code, which
            # Debian's libdeflate.a is not.
            "-DZIP2APNG_STATIC_LIBDEFLATE=OFF",
            f"-DPython_EXECUTABLE={sys.executable}",
            f"-Dpybind11_DIR={pybind11.get_cmake_dir()}",
            f"-DZIP2APNG_PYTHON_OUTPUT_DIR={output.parent}",
        ]
        jobs = os.environ.get("ZIP2APNG_BUILD_JOBS", "4")
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_zip2apng", "-j", jobs],
                       check=True)
        if not output.exists():
            raise RuntimeError(f"CMake built no {output.name} in {output.parent}")


setup(
    ext_modules=[CMakeExtension("zip2apng._zip2apng")],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": str(Path("build-python") / "setuptools")}},
)
