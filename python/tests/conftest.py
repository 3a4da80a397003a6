"""Shared fixtures: the example's inputs and, where make_rom is given, the ROM-like image."""

import os
import pathlib
import subprocess

import pytest

import tindrel

ROOT = pathlib.Path(os.environ.get("TINDREL_ROOT", pathlib.Path(__file__).resolve().parents[2]))
EXAMPLES = ROOT / "examples"


@pytest.fixture(scope="session")
def example():
    return tindrel.load_symbols(EXAMPLES / "demo.o"), tindrel.load_image(EXAMPLES / "demo.bin")


@pytest.fixture(scope="session")
def rom(tmp_path_factory):
    """The 1 Mi-nibble ROM-like image's linker file and object file, from make_rom."""
    make_rom = os.environ.get("TINDREL_MAKE_ROM")
    if make_rom is None:
        pytest.skip("make_rom's path is not given (TINDREL_MAKE_ROM)")
    folder = tmp_path_factory.mktemp("rom")
    subprocess.run([make_rom, str(folder), "1"], check=True, stdout=subprocess.DEVNULL)
    return folder / "rom.o", folder / "rom.bin"
