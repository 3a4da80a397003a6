#!/usr/bin/env python3
"""Times tindrel against xxd on the ROM-like benchmark image.

Writes the 16, 4 and 1 Mi-nibble images with make_rom, then runs, in turns
so that the machine's load falls on all alike, each writing to /dev/null:
xxd over the 4 Mi-nibble object file; tindrel's whole listing of it with the
default threads and with one (TINDREL_THREADS=1); the same pinned to one
processor beside xxd pinned there (taskset); the asm and flow views; the 16
Mi-nibble listing; and, with --before, another build's tool the same way.
Prints the medians, the ratios to xxd's time taken in the same turn, the peak
memory of each, the 16 Mi / 4 Mi and 4 Mi / 1 Mi ratios, the share of the run
spent loading the inputs, the machine's load, the run over the linker file
whose records share one value, and a library user's listing
(bench/library_list: the public interface with its defaults) against the
tool's. A benchmark, not a test: the figures depend on the machine.

    bench/compare.py [--build build/bench] [--pairs 7] [--before OLD-TOOL]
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


def ratio_line(name, runs, xxd_runs):
    """The median time and peak of `runs`, and the median of their ratios to
    the xxd runs of the same turns."""
    time_ms = statistics.median(r[0] for r in runs) * 1000
    peak = max(r[1] for r in runs) / 1024
    ratio = statistics.median(r[0] / x[0] for r, x in zip(runs, xxd_runs))
    return f"{name:<36} {time_ms:7.1f} ms  {ratio:5.2f} x xxd  peak {peak:5.1f} MiB"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/bench", help="the bench preset's build folder")
    parser.add_argument("--pairs", type=int, default=7)
    parser.add_argument("--before", help="another build's tool, timed the same way")
    parser.add_argument("--cpu", type=int, default=None,
                        help="the processor of the pinned runs (default: the last one allowed)")
    args = parser.parse_args()
    tool = os.path.join(args.build, "tindrel")
    make_rom = os.path.join(args.build, "make_rom")
    library_list = os.path.join(args.build, "bench", "library_list")
    for path in [tool, make_rom, library_list] + ([args.before] if args.before else []):
        if not os.access(path, os.X_OK):
            sys.exit(f"compare: {path} is missing; build the bench preset first")
    cpu = args.cpu if args.cpu is not None else max(os.sched_getaffinity(0))
    pin = ["taskset", "-c", str(cpu)]
    one = ["env", "TINDREL_THREADS=1"]

    with tempfile.TemporaryDirectory() as work:
        folders = {}
        for size in ("16", "4", "1"):
            folders[size] = os.path.join(work, size)
            os.mkdir(folders[size])
            subprocess.run([make_rom, folders[size], size], check=True)
        big = folders["4"]

        def listing(folder, linker="rom.o", program=tool):
            return [program, os.path.join(folder, linker), "5", os.path.join(folder, "rom.bin"), "0",
                    "FFFFFFFF"]

        xxd = ["xxd", os.path.join(big, "rom.bin")]
        code = run(listing(big))[2]
        if code != 0:
            sys.exit(f"compare: tindrel exited with {code}")
        # One turn: xxd, then each tindrel run, then xxd pinned and the pinned runs.
        kinds = {
            "tindrel, default threads": listing(big),
            "tindrel, one thread": one + listing(big),
            "tindrel --code=asm, default threads": [tool, "--code=asm"] + listing(big)[1:],
            "tindrel --code=flow, default threads": [tool, "--code=flow"] + listing(big)[1:],
            "tindrel, 16 Mi nibbles": listing(folders["16"]),
            "tindrel, 1 Mi nibbles": listing(folders["1"]),
        }
        pinned = {"tindrel pinned, default threads": pin + listing(big)}
        if args.before:
            kinds["before, default threads"] = listing(big, program=args.before)
            kinds["before, one thread"] = one + listing(big, program=args.before)
            pinned["before pinned"] = pin + listing(big, program=args.before)
        times = {name: [] for name in list(kinds) + list(pinned)}
        xxd_runs = []
        xxd_pinned = []
        loads = []
        for _ in range(args.pairs):
            xxd_runs.append(run(xxd))
            for name, argv in kinds.items():
                times[name].append(run(argv))
            xxd_pinned.append(run(pin + xxd))
            for name, argv in pinned.items():
                times[name].append(run(argv))
            # One object from the start: the loads of both files and almost no listing.
            loads.append(run(listing(big)[:5])[0])
        same_time, _, same_code = run(listing(big, "same.o"), limit=30)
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

    mib = 1024 * 1024
    print(f"pairs: {args.pairs}; processors allowed: {len(os.sched_getaffinity(0))};"
          f" load average {os.getloadavg()[0]:.1f} at the end; pinned to processor {cpu}")
    xxd_ms = statistics.median(x[0] for x in xxd_runs) * 1000
    xxd_pinned_ms = statistics.median(x[0] for x in xxd_pinned) * 1000
    print(f"{'xxd, 4 Mi nibbles':<36} {xxd_ms:7.1f} ms;  pinned {xxd_pinned_ms:.1f} ms")
    for name in kinds:
        print(ratio_line(name, times[name], xxd_runs))
    for name in pinned:
        print(ratio_line(name, times[name], xxd_pinned) + "  (against xxd pinned)")
    median = {name: statistics.median(r[0] for r in runs) for name, runs in times.items()}
    whole = median["tindrel, default threads"]
    print(f"listing {listing_size / mib:.1f} MiB; 16 Mi / 4 Mi: "
          f"{median['tindrel, 16 Mi nibbles'] / whole:.2f}; 4 Mi / 1 Mi: "
          f"{whole / median['tindrel, 1 Mi nibbles']:.2f}")
    load_time = statistics.median(loads)
    print(f"loading both inputs: {load_time * 1000:.1f} ms, {100 * load_time / whole:.1f}%"
          " of the listing")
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
