"""Builds the Python module with the project's own CMake build.

pip and python3 -m build call this through pyproject.toml: CMake configures
the whole project (without its tests and benchmarks) for the interpreter
that runs the build, builds only the module's target, and the module file
goes into the wheel. The version is the CMake project's.
"""

import importlib.util
import os
import re
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(pitchshift VERSION ([0-9.]+)", text).group(1)


# The commands that write a wheel's metadata (setuptools before 70.1 takes
# that from the wheel package) and those that compile the module.
METADATA_COMMANDS = {"dist_info", "bdist_wheel"}
BUILD_COMMANDS = {"bdist_wheel", "build", "build_ext", "install", "develop", "editable_wheel"}


def has_module(name):
    try:
        return importlib.util.find_spec(name) is not None
    except ImportError:
        return False


def pybind11_for_cmake():
    """pybind11 as CMake finds it: the Python package or an installed config."""
    if has_module("pybind11"):
        return True
    roots = [os.environ.get("pybind11_DIR", "")]
    for prefix in os.environ.get("CMAKE_PREFIX_PATH", "").split(os.pathsep) + ["/usr", "/usr/local"]:
        if prefix:
            roots += [f"{prefix}/lib/cmake/pybind11", f"{prefix}/share/cmake/pybind11"]
    return any(root and Path(root, "pybind11Config.cmake").is_file() for root in roots)


def missing_for(commands):
    """What this interpreter lacks for the commands asked, one line each."""
    missing = []
    if commands & METADATA_COMMANDS and not (
        has_module("setuptools.command.bdist_wheel") or has_module("wheel")
    ):
        missing.append("the wheel package (Debian: python3-wheel; elsewhere: pip install wheel)")
    if commands & BUILD_COMMANDS:
        if shutil.which("cmake") is None:
            missing.append("CMake 3.25 or later on PATH (Debian: cmake)")
        headers = Path(sysconfig.get_paths()["include"], "Python.h")
        if not headers.is_file():
            missing.append(f"this interpreter's C headers, {headers} (Debian: python3-dev)")
        if not pybind11_for_cmake():
            missing.append(
                "pybind11 2.6 or later, as a Python package or for CMake "
                "(Debian: python3-pybind11 or pybind11-dev; elsewhere: pip install pybind11)"
            )
    return missing


def check_requirements():
    """Stops with a list of what is missing, before anything is built."""
    missing = missing_for(set(sys.argv[1:]))
    if missing:
        version = ".".join(map(str, sys.version_info[:3]))
        sys.exit(
            f"setup.py: {sys.executable} (Python {version}) cannot build the pitchshift module; "
            "it lacks:\n"
            + "".join(f"  - {line}\n" for line in missing)
            + "Debian's /usr/bin/python3 has them all with python3-setuptools, python3-wheel, "
            "python3-pybind11, python3-dev and python3-numpy: "
            "/usr/bin/python3 -m venv --system-site-packages DIR && "
            "DIR/bin/pip install --no-build-isolation ."
        )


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


check_requirements()
setup(
    version=project_version(),
    ext_modules=[CMakeExtension("pitchshift")],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
