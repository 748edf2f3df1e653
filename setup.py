"""Builds the Python module with the project's own CMake build.

pip and python3 -m build call this through pyproject.toml: CMake configures
the whole project (without its tests and benchmarks) for the interpreter
that runs the build, builds only the module's target, and the module file
goes into the wheel. The version is the CMake project's.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(pitchshift VERSION ([0-9.]+)", text).group(1)


class CMakeExtension(Extension):
    """An extension module that CMake builds; setuptools compiles nothing."""

    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        destination = Path(self.get_ext_fullpath(ext.name)).resolve()
        build_dir = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DPITCHSHIFT_PYTHON=ON", "-DPITCHSHIFT_TESTS=OFF", "-DPITCHSHIFT_BENCH=OFF",
            f"-DPITCHSHIFT_PYTHON_EXECUTABLE={sys.executable}",
        ]
        try:
            # pybind11 from PyPI (an isolated build) brings its CMake files here.
            import pybind11

            configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except (ImportError, AttributeError):
            pass
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.run(configure, check=True)
        subprocess.run(
            ["cmake", "--build", str(build_dir), "--target", "pitchshift_python", "-j", jobs],
            check=True,
        )
        suffix = destination.name[len("pitchshift"):]
        built = build_dir / "python" / ("pitchshift" + suffix)
        if not built.is_file():
            sys.exit(f"setup.py: CMake built no {built.name} in {built.parent}")
        destination.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, destination)


setup(
    version=project_version(),
    ext_modules=[CMakeExtension("pitchshift")],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
