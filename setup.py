"""Builds the tindrel Python module: the library's sources, the command line's
run control (for `python3 -m tindrel list`) and the binding, compiled by
setuptools with pybind11, no CMake needed. A change to any header rebuilds it.

    pip install --no-build-isolation .
"""
import pathlib
import re

from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup

ROOT = pathlib.Path(__file__).resolve().parent
VERSION = re.search(r"project\(tindrel VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text())[1]


def version_header():
    """include/tindrel/version.h, as the CMake build makes it, in a folder of the build."""
    major, minor, patch = VERSION.split(".")
    text = (ROOT / "include/tindrel/version.h.in").read_text()
    for key, value in {
        "PROJECT_VERSION_MAJOR": major,
        "PROJECT_VERSION_MINOR": minor,
        "PROJECT_VERSION_PATCH": patch,
        "PROJECT_VERSION": VERSION,
    }.items():
        text = text.replace(f"@{key}@", value)
    folder = ROOT / "build" / "python-setup" / "include"
    (folder / "tindrel").mkdir(parents=True, exist_ok=True)
    target = folder / "tindrel" / "version.h"
    if not target.exists() or target.read_text() != text:
        target.write_text(text)
    return folder


def relative(paths):
    return sorted(str(path.relative_to(ROOT)) for path in paths)


# The library, and the command line's code without its main().
library = relative(path for path in (ROOT / "src").rglob("*.cpp") if path.name != "main.cpp")
headers = relative([*(ROOT / "include").rglob("*.h"), *(ROOT / "src").rglob("*.h")])
extension = Pybind11Extension(
    "tindrel._tindrel",
    ["python/module.cpp", *library],
    include_dirs=["include", "src", "src/app", str(version_header())],
    depends=[*headers, "include/tindrel/version.h.in"],
    cxx_std=20,
)

setup(version=VERSION, ext_modules=[extension], cmdclass={"build_ext": build_ext})
