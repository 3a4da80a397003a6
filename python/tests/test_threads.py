"""Threads: one walk, one decoder, one references call and disassembly shared by 8 threads,
and Ctrl-C.

Under the sanitizer build a race shows as a crash.
"""

import os
import signal
import subprocess
import sys
import threading
import time

import tindrel

THREADS = 8


def on_threads(work):
    """Runs work(i) on 8 threads started together; returns their results in order."""
    results = [None] * THREADS
    errors = []
    start = threading.Barrier(THREADS)

    def run(i):
        start.wait()
        try:
            results[i] = work(i)
        except BaseException as error:  # noqa: B902 (any failure fails the test)
            errors.append(error)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    return results


def test_one_walk_pulled_by_8_threads_hands_each_entry_out_once_in_order(rom):
    linker, image = rom
    decoder = tindrel.Decoder(tindrel.load_symbols(linker), tindrel.load_image(image), 5)
    expected = list(decoder.walk())
    shared = decoder.walk()

    def pull(_):
        return [(entry.address, entry) for entry in shared]

    pulled = on_threads(pull)
    for mine in pulled:
        # Each thread sees the walk's order.
        addresses = [address for address, _ in mine]
        assert addresses == sorted(addresses)
    merged = sorted((pair for mine in pulled for pair in mine), key=lambda pair: pair[0])
    assert [entry for _, entry in merged] == expected
    assert shared.met_later_prologs is False


def test_one_decoder_and_one_references_call_shared_by_8_threads(rom):
    linker, image = rom
    decoder = tindrel.Decoder(tindrel.load_symbols(linker), tindrel.load_image(image), 5)
    name = next(iter(decoder.symbols))
    listing = decoder.listing(0, 0x20000)
    first = decoder.decode(0)
    hits = decoder.references(name)
    walked = list(decoder.walk(0, 0x8000))

    def use(i):
        # Each thread mixes the calls, so that they overlap in every pairing.
        calls = [
            lambda: decoder.listing(0, 0x20000) == listing,
            lambda: decoder.decode(0) == first,
            lambda: decoder.references(name) == hits,
            lambda: list(decoder.walk(0, 0x8000)) == walked,
        ]
        return [calls[(i + k) % len(calls)]() for k in range(8)]

    assert on_threads(use) == [[True] * 8] * THREADS


def test_disassemble_and_a_code_view_shared_by_8_threads(rom):
    linker, image = rom
    decoder = tindrel.Decoder(tindrel.load_symbols(linker), tindrel.load_image(image), 5,
                              code="flow")
    stretches = [(k * 0x9000, k * 0x9000 + 0x20000) for k in range(4)]
    swept = [decoder.disassemble(start, end) for start, end in stretches]
    listing = decoder.listing(0, 0x8000)
    rows = list(decoder.walk(0, 0x8000))
    assert any(row.row == "instruction" for row in rows)

    def use(i):
        calls = [lambda k=k: decoder.disassemble(*stretches[k]) == swept[k] for k in range(4)]
        calls += [lambda: decoder.listing(0, 0x8000) == listing,
                  lambda: list(decoder.walk(0, 0x8000)) == rows]
        return [calls[(i + k) % len(calls)]() for k in range(6)]

    assert on_threads(use) == [[True] * 6] * THREADS


def test_threads_on_their_own_decoders_agree_with_one(example):
    symbols, image = example
    expected = tindrel.Decoder(symbols, image, 5).listing(0, 0xFFFFFFFF)
    outs = on_threads(lambda _: tindrel.Decoder(symbols, image, 5).listing(0, 0xFFFFFFFF))
    assert outs == [expected] * THREADS


INTERRUPTED = """
import sys, tindrel
decoder = tindrel.Decoder(tindrel.load_symbols(sys.argv[1]), tindrel.load_image(sys.argv[2]), 5)
call = sys.argv[3]
walk = decoder.walk()
seen = []
try:
    print("ready", flush=True)
    for _ in range(50):
        if call == "walk":
            # extend() keeps what it took before the interrupt.
            seen.clear()
            seen.extend(walk)
            walk = decoder.walk()
        elif call == "disassemble":
            decoder.disassemble(0, tindrel.ALL)
        else:
            decoder.references(0)
    print("not interrupted")
except KeyboardInterrupt:
    # Stopped inside the call: the walk goes on where it stopped, and loses
    # no entry to the interrupt.
    if call == "walk":
        rest = [entry.address for entry in walk]
        whole = [entry.address for entry in decoder.walk()]
        seen = [entry.address for entry in seen]
        # Between two walks, the one before is whole and the next untouched.
        print("interrupted", seen + rest == whole or seen == rest == whole)
    else:
        print("interrupted", True)
"""


def test_ctrl_c_stops_a_long_call_inside_it(rom):
    linker, image = rom
    # The walk is interrupted at a few moments, so that the signal meets it
    # while it decodes as well as while it makes entries.
    calls = [("walk", delay) for delay in (0.0, 0.03, 0.06, 0.09)]
    for call, delay in calls + [("references", 0.0), ("disassemble", 0.0)]:
        child = subprocess.Popen([sys.executable, "-c", INTERRUPTED, str(linker), str(image), call],
                                 stdout=subprocess.PIPE, env=os.environ)
        assert child.stdout.readline() == b"ready\n"
        time.sleep(delay)
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=60)
        assert out == b"interrupted True\n", (call, delay)
