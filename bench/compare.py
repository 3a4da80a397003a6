#!/usr/bin/env python3
"""Times tindrel against xxd on the ROM-like benchmark image.

Writes the 4 Mi-nibble and 1 Mi-nibble images with make_rom, then runs
tindrel over the whole range and xxd over the same object file alternately,
both writing to /dev/null, and prints the median ratio, the peak memory of
each, the ratio of the 4 Mi to the 1 Mi time, the share of the run spent
loading the inputs, the run over the linker file whose records share one
value, and a library user's listing (bench/library_list: the public interface
with its defaults) against the tool's, alternately, and the asm and flow code
views against the hex view, in turns. A benchmark, not a test: the figures
depend on the machine.

    bench/compare.py [--build build/bench] [--pairs 7]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time


# A child forked from Python inherits Python's resident pages in its peak, so
# the peak is taken by GNU time where it is installed.
GNU_TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None


def run(argv, stdout=subprocess.DEVNULL, limit=120):
    """Wall time in seconds, peak resident memory in KiB and the exit code.
    A run still going after `limit` seconds is killed."""
    with tempfile.NamedTemporaryFile("r") as peak_file:
        wrapped = [GNU_TIME, "-q", "-f", "%M", "-o", peak_file.name] + argv if GNU_TIME else argv
        start = time.perf_counter()
        child = subprocess.Popen(wrapped, stdout=stdout, stderr=subprocess.DEVNULL)
        timer = threading.Timer(limit, child.kill)
        timer.start()
        _, status, usage = os.wait4(child.pid, 0)
        timer.cancel()
        elapsed = time.perf_counter() - start
        peak = usage.ru_maxrss
        if GNU_TIME:
            text = peak_file.read().strip()
            peak = int(text.splitlines()[-1]) if text else peak
    return elapsed, peak, os.waitstatus_to_exitcode(status)


def median_run(argv, times):
    results = [run(argv) for _ in range(times)]
    return statistics.median(r[0] for r in results), max(r[1] for r in results)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/bench", help="the bench preset's build folder")
    parser.add_argument("--pairs", type=int, default=7)
    args = parser.parse_args()
    tool = os.path.join(args.build, "tindrel")
    make_rom = os.path.join(args.build, "make_rom")
    library_list = os.path.join(args.build, "bench", "library_list")
    for path in (tool, make_rom, library_list):
        if not os.access(path, os.X_OK):
            sys.exit(f"compare: {path} is missing; build the bench preset first")

    with tempfile.TemporaryDirectory() as work:
        big = os.path.join(work, "4")
        small = os.path.join(work, "1")
        for folder, size in ((big, "4"), (small, "1")):
            os.mkdir(folder)
            subprocess.run([make_rom, folder, size], check=True)

        def listing(folder, linker="rom.o"):
            return [tool, os.path.join(folder, linker), "5", os.path.join(folder, "rom.bin"), "0",
                    "FFFFFFFF"]

        xxd = ["xxd", os.path.join(big, "rom.bin")]
        code = run(listing(big))[2]
        if code != 0:
            sys.exit(f"compare: tindrel exited with {code}")
        pairs = []
        for _ in range(args.pairs):
            pairs.append((run(listing(big)), run(xxd)))
        ratios = [t[0] / x[0] for t, x in pairs]
        tool_time = statistics.median(t[0] for t, _ in pairs)
        xxd_time = statistics.median(x[0] for _, x in pairs)
        tool_peak = max(t[1] for t, _ in pairs)
        xxd_peak = max(x[1] for _, x in pairs)
        small_time, _ = median_run(listing(small), args.pairs)
        # One object from the start: the loads of both files and almost no listing.
        load_time, _ = median_run(listing(big)[:5], args.pairs)
        same_time, _, same_code = run(listing(big, "same.o"), limit=30)
        views = {}
        for _ in range(args.pairs):
            for view in ("hex", "asm", "flow"):
                views.setdefault(view, []).append(run([tool, "--code=" + view] + listing(big)[1:])[0])
        library = [library_list, os.path.join(big, "rom.o"), "5", os.path.join(big, "rom.bin")]
        library_pairs = [(run(library), run(listing(big))) for _ in range(args.pairs)]

        outputs = []
        for linker in ("same.o", "last.o"):
            out_path = os.path.join(work, linker + ".lst")
            with open(out_path, "wb") as out:
                run(listing(big, linker), stdout=out, limit=30)
            with open(out_path, "rb") as out:
                outputs.append(out.read())
        with open(os.path.join(work, "full.lst"), "wb") as out:
            run(listing(big), stdout=out)
        listing_size = os.path.getsize(os.path.join(work, "full.lst"))
        image_nibbles = 2 * os.path.getsize(os.path.join(big, "rom.bin"))

    mib = 1024 * 1024
    budget = (image_nibbles + 1.5 * listing_size) / 1024 + 16 * 1024
    print(f"pairs: {args.pairs}")
    print(f"tindrel, 4 Mi nibbles: {tool_time * 1000:.1f} ms median, peak {tool_peak / 1024:.1f} MiB"
          f" (budget {budget / 1024:.1f} MiB), listing {listing_size / mib:.1f} MiB")
    print(f"xxd, same file:        {xxd_time * 1000:.1f} ms median, peak {xxd_peak / 1024:.1f} MiB")
    print(f"median ratio tindrel / xxd: {statistics.median(ratios):.2f}")
    print(f"tindrel, 1 Mi nibbles: {small_time * 1000:.1f} ms median;"
          f" 4 Mi / 1 Mi: {tool_time / small_time:.2f}")
    print(f"loading both inputs: {load_time * 1000:.1f} ms, {100 * load_time / tool_time:.1f}%"
          " of the listing")
    hex_time = statistics.median(views["hex"])
    for view in ("asm", "flow"):
        view_time = statistics.median(views[view])
        print(f"--code={view}, 4 Mi nibbles: {view_time * 1000:.1f} ms median,"
              f" {view_time / hex_time:.2f} times the hex view's {hex_time * 1000:.1f} ms")
    library_time = statistics.median(l[0] for l, _ in library_pairs)
    library_ratio = statistics.median(l[0] / t[0] for l, t in library_pairs)
    print(f"library user's write_listing, 4 Mi nibbles: {library_time * 1000:.1f} ms median;"
          f" median ratio to tindrel: {library_ratio:.2f}")
    if same_code < 0:
        print(f"linker file with 65,535 records on one value: killed after {same_time:.0f} s")
    else:
        print(f"linker file with 65,535 records on one value: {same_time * 1000:.1f} ms; output"
              f" {'same as' if outputs[0] == outputs[1] else 'DIFFERS from'} the last record's")


if __name__ == "__main__":
    main()
