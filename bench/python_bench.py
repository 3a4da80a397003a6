#!/usr/bin/env python3
"""Times the Python module on the ROM-like benchmark image.

Writes the 4 Mi-nibble image with make_rom, then measures, each as the median
of a few runs:

- listing(): the whole range through the module (loading both files, in this
  process) against the command line (a whole run, to /dev/null), in pairs;
- a walk of the whole image with every Object materialised (each object's
  fields read and its children visited), and a walk of the entries alone;
- walks of the entries in the asm and flow code views, and disassemble() of
  the whole image;
- 8 walks on 8 threads, each on a decoder of its own, against the same 8
  walks one after another;
- references(name) of the most used name, and 8 references and 8 listings
  on 8 threads against the same one after another;
- to_dict() of every object into a pandas.DataFrame, and the flat records of
  iter_objects() into one (where pandas is installed);
- Ctrl-C: the time from SIGINT to its handler and to the caller's except
  clause, inside list(walk()), listing() and references(), in a child
  process.

A benchmark, not a test: the figures depend on the machine. It runs against
older builds of the module too, skipping what they lack.

    bench/python_bench.py [--build build/release] [--runs 5]
"""
import argparse
import collections
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def materialise(obj):
    """Reads every field of the object and of everything it holds; returns the count."""
    count = 1
    _ = (obj.address, obj.size, obj.kind, obj.text, obj.failed, obj.wraps, obj.name, obj.target)
    for child in obj.children:
        count += materialise(child)
    return count


def flatten(obj):
    yield obj
    for child in obj.children:
        yield from flatten(child)


def median_time(work, runs):
    times = []
    result = None
    for _ in range(runs):
        start = time.perf_counter()
        result = work()
        times.append(time.perf_counter() - start)
    return statistics.median(times), result


CHILD = """
import signal, sys, time
sys.path.insert(0, sys.argv[1])
import tindrel
decoder = tindrel.Decoder(tindrel.load_symbols(sys.argv[2]), tindrel.load_image(sys.argv[3]), 5)
name = sys.argv[5]
calls = {
    "walk": lambda: list(decoder.walk()),
    "listing": lambda: decoder.listing(0, 0xFFFFFFFF),
    "references": lambda: decoder.references(name),
}
call = calls[sys.argv[4]]
noticed = []


def interrupted(number, frame):
    noticed.append(time.monotonic())
    raise KeyboardInterrupt


signal.signal(signal.SIGINT, interrupted)
print("ready", flush=True)
try:
    while True:
        call()
except KeyboardInterrupt:
    # Back in the caller: what the call had made is freed by now.
    print(noticed[0], time.monotonic(), flush=True)
"""


def interrupt_latency(python_dir, linker, rom, call, name, tries):
    """Milliseconds from SIGINT to its handler, and to the caller's except clause, in a child
    busy with `call`: the median and the most of each."""
    noticed, back = [], []
    for attempt in range(tries):
        child = subprocess.Popen([sys.executable, "-c", CHILD, python_dir, linker, rom, call, name],
                                 stdout=subprocess.PIPE, text=True)
        child.stdout.readline()
        # Land the signal at a different point of the call each time.
        time.sleep(0.3 + 0.137 * attempt)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        handled, caught = map(float, child.stdout.readline().split())
        child.wait()
        noticed.append((handled - sent) * 1000)
        back.append((caught - sent) * 1000)
    return (statistics.median(noticed), max(noticed)), (statistics.median(back), max(back))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/release", help="a build folder with the module")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    python_dir = os.path.abspath(os.path.join(args.build, "python"))
    sys.path.insert(0, python_dir)
    import tindrel  # noqa: E402  (from the build folder)

    tool = os.path.join(args.build, "tindrel")
    make_rom = os.path.join(args.build, "make_rom")
    runs = args.runs
    with tempfile.TemporaryDirectory() as work:
        subprocess.run([make_rom, work, "4"], check=True, stdout=subprocess.DEVNULL)
        linker, rom = os.path.join(work, "rom.o"), os.path.join(work, "rom.bin")
        command = [tool, linker, "5", rom, "0", "FFFFFFFF"]
        expected = subprocess.run(command, check=True, stdout=subprocess.PIPE).stdout
        module_times, tool_times = [], []
        decoder = listing = None
        for _ in range(runs):
            # The round before is freed outside the timing: it is not this call's work.
            decoder = listing = None
            start = time.perf_counter()
            decoder = tindrel.Decoder(tindrel.load_symbols(linker), tindrel.load_image(rom), 5)
            listing = decoder.listing(0, 0xFFFFFFFF)
            module_times.append(time.perf_counter() - start)
            if listing != expected:
                sys.exit("python_bench: the module's listing differs from the command line's")
            start = time.perf_counter()
            subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
            tool_times.append(time.perf_counter() - start)
        ratio = statistics.median(m / t for m, t in zip(module_times, tool_times))
        print(f"module {tindrel.__version__}, {runs} runs each")
        print(f"listing, module (loads included): {statistics.median(module_times) * 1000:.0f} ms; "
              f"command line: {statistics.median(tool_times) * 1000:.0f} ms; "
              f"ratio {ratio:.2f}")

        walked, objects = median_time(
            lambda: sum(materialise(entry.object) for entry in decoder.walk()), runs)
        print(f"walk, every Object materialised: {walked * 1000:.0f} ms ({objects} objects)")
        entries_only, entries = median_time(lambda: sum(1 for _ in decoder.walk()), runs)
        print(f"walk, entries only: {entries_only * 1000:.0f} ms ({entries} entries)")
        try:
            bare = tindrel.Decoder(decoder.symbols, decoder.image, 5, text=False)
        except TypeError:
            bare = None
        if bare is not None:
            untexted, _ = median_time(lambda: sum(1 for _ in bare.walk()), runs)
            print(f"walk, entries only, no text: {untexted * 1000:.0f} ms")
        if hasattr(decoder, "disassemble"):
            for view in ("asm", "flow"):
                viewed = tindrel.Decoder(decoder.symbols, decoder.image, 5, code=view)
                took, rows = median_time(lambda: sum(1 for _ in viewed.walk()), runs)
                print(f"walk, {view} view: {took * 1000:.0f} ms ({rows} rows; "
                      f"{took / entries_only:.2f} times the hex view)")
            size = decoder.image.size
            swept, count = median_time(lambda: len(decoder.disassemble(0, size)), runs)
            print(f"disassemble of {size} nibbles: {swept * 1000:.0f} ms ({count} instructions)")

        decoders = [tindrel.Decoder(decoder.symbols, decoder.image, 5) for _ in range(8)]

        def serial():
            for each in decoders:
                sum(1 for _ in each.walk())

        def threaded():
            threads = [threading.Thread(target=lambda d=d: sum(1 for _ in d.walk()))
                       for d in decoders]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()

        # In turns, so that the machine's load falls on both alike; the
        # ratio is the median of each turn's.
        serial_times, threaded_times = [], []
        for _ in range(runs):
            serial_times.append(median_time(serial, 1)[0])
            threaded_times.append(median_time(threaded, 1)[0])
        serial_time = statistics.median(serial_times)
        threaded_time = statistics.median(threaded_times)
        ratio = statistics.median(t / s for t, s in zip(threaded_times, serial_times))
        print(f"8 walks: one after another {serial_time * 1000:.0f} ms; on 8 threads, 8 decoders "
              f"{threaded_time * 1000:.0f} ms (threads / serial {ratio:.2f}, median of {runs} turns)")

        names = collections.Counter(
            decoder.symbols.name_at(obj.target) for entry in decoder.walk()
            for obj in flatten(entry.object) if obj.target is not None)
        names.pop(None, None)
        name = names.most_common(1)[0][0]
        referenced, hits = median_time(lambda: len(decoder.references(name)), runs)
        print(f"references({name!r}): {referenced * 1000:.0f} ms ({hits} hits)")

        def on_threads(work):
            threads = [threading.Thread(target=work, args=(d,)) for d in decoders]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()

        for call, work in (("references", lambda d: d.references(name)),
                           ("listing", lambda d: d.listing(0, 0xFFFFFFFF))):
            one_by_one, _ = median_time(lambda: [work(d) for d in decoders], max(1, runs // 2))
            together, _ = median_time(lambda: on_threads(work), max(1, runs // 2))
            print(f"8 {call} calls: one after another {one_by_one * 1000:.0f} ms; on 8 threads "
                  f"{together * 1000:.0f} ms (threads / serial {together / one_by_one:.2f})")

        try:
            import pandas
        except ImportError:
            pandas = None
        if pandas is not None:
            framed, rows = median_time(lambda: len(pandas.DataFrame(
                [obj.to_dict() for entry in decoder.walk() for obj in flatten(entry.object)])),
                max(1, runs // 2))
            print(f"to_dict() of every object into a DataFrame: {framed * 1000:.0f} ms ({rows} rows)")
            if hasattr(decoder, "iter_objects"):
                flat, rows = median_time(lambda: len(pandas.DataFrame(decoder.iter_objects())),
                                         max(1, runs // 2))
                print(f"iter_objects() into a DataFrame: {flat * 1000:.0f} ms ({rows} rows)")

        for call in ("walk", "listing", "references"):
            noticed, back = interrupt_latency(python_dir, linker, rom, call, name, runs)
            print(f"Ctrl-C inside {call}: handled after {noticed[0]:.0f} ms median, "
                  f"{noticed[1]:.0f} ms at most; back in the caller after {back[0]:.0f} ms "
                  f"median, {back[1]:.0f} ms at most")


if __name__ == "__main__":
    main()
