#!/usr/bin/env python3
"""Times the Python module on the ROM-like benchmark image.

Writes the 4 Mi-nibble image with make_rom, then, in pairs, lists the whole
range through the module (loading both files, in this process) and through
the command line (a whole run, to /dev/null), and walks the whole image with
every Object materialised: each object's fields read and its children
visited. Prints the medians and the ratio. A benchmark, not a test: the
figures depend on the machine.

    bench/python_bench.py [--build build/bench] [--pairs 7]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time


def materialise(obj):
    """Reads every field of the object and of everything it holds; returns the count."""
    count = 1
    _ = (obj.address, obj.size, obj.kind, obj.text, obj.failed, obj.name, obj.target)
    for child in obj.children:
        count += materialise(child)
    return count


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/bench", help="a build folder with the module")
    parser.add_argument("--pairs", type=int, default=7)
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    import tindrel  # noqa: E402  (from the build folder)

    tool = os.path.join(args.build, "tindrel")
    make_rom = os.path.join(args.build, "make_rom")
    with tempfile.TemporaryDirectory() as work:
        subprocess.run([make_rom, work, "4"], check=True, stdout=subprocess.DEVNULL)
        linker, rom = os.path.join(work, "rom.o"), os.path.join(work, "rom.bin")
        module_times, tool_times, walk_times = [], [], []
        expected = subprocess.run([tool, linker, "5", rom, "0", "FFFFFFFF"], check=True,
                                  stdout=subprocess.PIPE).stdout
        objects = 0
        for _ in range(args.pairs):
            start = time.perf_counter()
            decoder = tindrel.Decoder(tindrel.load_symbols(linker), tindrel.load_image(rom), 5)
            listing = decoder.listing(0, 0xFFFFFFFF)
            module_times.append(time.perf_counter() - start)
            if listing != expected:
                sys.exit("python_bench: the module's listing differs from the command line's")
            start = time.perf_counter()
            subprocess.run([tool, linker, "5", rom, "0", "FFFFFFFF"], check=True,
                           stdout=subprocess.DEVNULL)
            tool_times.append(time.perf_counter() - start)
            start = time.perf_counter()
            objects = sum(materialise(entry.object) for entry in decoder.walk())
            walk_times.append(time.perf_counter() - start)
    module, tool_time = statistics.median(module_times), statistics.median(tool_times)
    ratios = [m / t for m, t in zip(module_times, tool_times)]
    print(f"pairs: {args.pairs}")
    print(f"listing, module (loads included): {module * 1000:.1f} ms median")
    print(f"listing, command line (whole run): {tool_time * 1000:.1f} ms median")
    print(f"median ratio module / command line: {statistics.median(ratios):.2f}")
    print(f"walk with every Object materialised: {statistics.median(walk_times) * 1000:.0f} ms "
          f"median, {objects} objects")


if __name__ == "__main__":
    main()
