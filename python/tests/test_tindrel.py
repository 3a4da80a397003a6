"""The Python module: the command line's bytes, sound trees, uses, errors, the dump."""

import json
import os
import pathlib
import subprocess
import sys

import pytest

import tindrel
from tindrel.__main__ import entry_line, read_decimal, read_hex

ROOT = pathlib.Path(os.environ.get("TINDREL_ROOT", pathlib.Path(__file__).resolve().parents[2]))
EXAMPLES = ROOT / "examples"
GOLDEN = ROOT / "tests" / "golden"
TOOL = os.environ.get("TINDREL_TOOL")


def golden_cases():
    """The golden runs that list: (name, arguments)."""
    for case in sorted(GOLDEN.iterdir()):
        args = (case / "args").read_text().splitlines() if (case / "args").exists() else []
        # Runs with options (the code views) are the Python module's to follow.
        if args and args[0].startswith("-"):
            continue
        if len(args) >= 4 and (case / "expected.code").read_text().strip() == "0":
            yield pytest.param(case, args, id=case.name)


@pytest.fixture(scope="module")
def example():
    return tindrel.load_symbols(EXAMPLES / "demo.o"), tindrel.load_image(EXAMPLES / "demo.bin")


def tree_fault(obj):
    """What is wrong with a tree, or None: children in order in their parent's text."""
    if (obj.target is not None) != (obj.kind == "PTR"):
        return f"{obj!r}: target and kind disagree"
    at = 0
    for child in obj.children:
        found = obj.text.find(child.text, at)
        if found < 0:
            return f"{child!r} is not in order in {obj!r}"
        at = found + len(child.text)
        fault = tree_fault(child)
        if fault:
            return fault
    return None


@pytest.mark.parametrize("case,args", list(golden_cases()))
def test_listing_is_the_command_lines_bytes(case, args):
    symbols = tindrel.load_symbols(ROOT / args[0])
    image = tindrel.load_image(str(ROOT / args[2]))
    decoder = tindrel.Decoder(symbols, image, read_decimal(args[1]))
    length = read_hex(args[4]) if len(args) > 4 else None
    assert decoder.listing(read_hex(args[3]), length) == (case / "expected.out").read_bytes()
    for entry in decoder.walk(read_hex(args[3])):
        assert tree_fault(entry.object) is None
        assert entry.object.address == entry.address


def test_objects_are_trees(example):
    symbols, image = example
    decoder = tindrel.Decoder(symbols, image, 3)
    nested = decoder.decode(0x28)
    assert (nested.kind, nested.address, nested.size, nested.end) == ("DOLIST", 0x28, 0x3C, 0x64)
    assert nested.text == b"{ # 1 { # 2 } :: # 5 ; }"
    assert [child.kind for child in nested.children] == ["DOBINT", "DOLIST", "DOCOL"]
    assert nested.children[2].children[0].text == b"# 5"
    assert nested.to_dict()["children"][1]["children"][0]["text"] == b"# 2"
    assert "00028 DOLIST" in repr(nested)
    tagged = decoder.decode(0x64)
    assert tagged.children[0].name == "X"
    pointer = decoder.decode(0xF).children[1]
    assert (pointer.kind, pointer.target, pointer.text) == ("PTR", 0xBEEF, b"PTR BEEF")
    store = tindrel.Decoder(symbols, image, 2).decode(0x303)
    assert [child.name for child in store.children] == ["D", "BC"]


def test_walk_is_lazy_and_shows_the_listings_entries(example):
    symbols, image = example
    decoder = tindrel.Decoder(symbols, image, 3)
    walk = decoder.walk(0, 0xA4)
    first = next(walk)
    assert (first.address, first.label, first.level, first.object.text) == (0, "DEMO", 0, b"::")
    rest = list(walk)
    assert [entry.level for entry in rest] == [1] * 6 + [0]
    assert rest[2].label == "NESTED"
    assert rest[-1].object.kind == "SEMI"
    assert [entry.address for entry in decoder.walk_one(0)] == [entry.address for entry in [first, *rest]]
    assert [entry.object.kind for entry in decoder.walk_one(0x28)] == ["DOLIST"]
    whole = list(tindrel.Decoder(symbols, image, 5).walk())
    assert whole[-1].label is None and len(whole) > 40


def test_references_find_every_use(example):
    symbols, image = example
    generation_1 = tindrel.Decoder(symbols, image, 1)
    # Generation 1 knows no tags: the prolog is a named pointer there.
    uses = generation_1.references("DOTAG")
    assert [(entry, obj.address, obj.text) for entry, obj in uses] == [(0x64, 0x64, b"DOTAG")]
    assert generation_1.references(b"DOTAG")[0][0] == 0x64
    decoder = tindrel.Decoder(symbols, image, 3)
    assert [(entry, obj.kind) for entry, obj in decoder.references("NESTED")] == [(0x28, "DOLIST")]
    assert [obj.text for _, obj in decoder.references(0xBEEF)] == [b"PTR BEEF"]
    assert decoder.references("NO SUCH NAME") == []
    assert decoder.references("\u20ac") == []


def test_symbols_and_image(example):
    symbols, image = example
    assert len(symbols) == 50
    assert symbols.name_at(0x28) == "NESTED" and symbols.name_at(0x29) is None
    assert symbols.find("STORE") == [0x303] and symbols.find(b"STORE") == [0x303]
    assert ("MATRIX", 0x369) in list(symbols)
    assert image.size == len(image) == 1040
    assert image.nibbles(0, 5) == bytes([0, 2, 2, 0xA, 0])
    with pytest.raises(ValueError):
        image.nibbles(1035, 10)


def test_inputs_load_from_bytes_and_paths_alike(example):
    symbols, image = example
    from_bytes = tindrel.load_image(memoryview((EXAMPLES / "demo.bin").read_bytes()))
    linker = tindrel.load_symbols(bytearray((EXAMPLES / "demo.o").read_bytes()))
    assert tindrel.Decoder(linker, from_bytes, 5).listing(0, 0xFFFFFFFF) == tindrel.Decoder(
        symbols, image, 5
    ).listing(0, 0xFFFFFFFF)


def test_errors_carry_the_reason(example, tmp_path):
    symbols, image = example
    with pytest.raises(tindrel.LoadError, match="linker file .*missing.o is not found"):
        tindrel.load_symbols(tmp_path / "missing.o")
    with pytest.raises(tindrel.LoadError, match="is a folder"):
        tindrel.load_image(tmp_path)
    with pytest.raises(tindrel.LoadError, match='does not begin with "Saturn3"'):
        tindrel.load_symbols(b"x" * 300)
    with pytest.raises(tindrel.LoadError, match="is 0 bytes long"):
        tindrel.load_image(b"")
    assert issubclass(tindrel.LoadError, tindrel.Error)
    with pytest.raises(ValueError, match="the generation must be 1 to 5, not 9"):
        tindrel.Decoder(symbols, image, 9)
    decoder = tindrel.Decoder(symbols, image, 3)
    with pytest.raises(ValueError, match="address 410 is past the end of the image"):
        decoder.decode(0x410)
    with pytest.raises(ValueError, match="start address 40C leaves fewer than 5 nibbles"):
        decoder.listing(0x40C)
    with pytest.raises(ValueError):
        decoder.walk(-1)
    with pytest.raises(TypeError):
        decoder.decode("0")
    with pytest.raises(TypeError):
        tindrel.load_image(12)
    with pytest.raises(BufferError):
        tindrel.load_image(memoryview(b"0123456789")[::2])
    with pytest.raises(TypeError):
        tindrel.Decoder(image, symbols, 3)
    tight = tindrel.Decoder(symbols, image, 5, reads_per_nibble=0, reads_base=40)
    with pytest.raises(tindrel.LimitError, match="read its limit of 40 nibbles") as caught:
        tight.listing(0, 0xFFFF)
    assert caught.value.address is not None
    with pytest.raises(tindrel.LimitError):
        list(tight.walk())


def test_a_decoder_keeps_its_inputs_alive():
    decoder = tindrel.Decoder(
        tindrel.load_symbols(EXAMPLES / "demo.o"), tindrel.load_image(EXAMPLES / "demo.bin"), 3
    )
    walk = decoder.walk()
    child = decoder.decode(0x28).children[1]
    del decoder
    assert next(walk).label == "DEMO"
    assert child.text == b"{ # 2 }"


def test_threads_may_share_a_decoder(example):
    import threading

    symbols, image = example
    decoder = tindrel.Decoder(symbols, image, 5)
    expected = decoder.listing(0, 0xFFFFFFFF)
    outs = []

    def work():
        for _ in range(20):
            outs.append(decoder.listing(0, 0xFFFFFFFF) == expected and decoder.decode(0x28).size == 0x3C)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert outs == [True] * 80


def run_module(*args):
    return subprocess.run(
        [sys.executable, "-m", "tindrel", *args], capture_output=True, check=False, cwd=ROOT
    )


def test_dump_writes_one_json_line_an_entry():
    run = run_module("dump", "examples/demo.o", "3", "examples/demo.bin", "0")
    assert run.returncode == 0, run.stderr
    lines = [json.loads(line) for line in run.stdout.decode("ascii").splitlines()]
    assert [line["address"] for line in lines] == [0, 5, 0xF, 0x28, 0x64, 0x77, 0x8B, 0x9F]
    assert lines[0] == {
        "address": 0, "label": "DEMO", "level": 0, "size": 5, "kind": "DOCOL", "text": "::",
        "failed": False, "name": None, "target": None, "children": [],
    }
    assert lines[2]["children"][1] == {
        "address": 0x1E, "size": 5, "kind": "PTR", "text": "PTR BEEF", "failed": False,
        "name": None, "target": 0xBEEF, "children": [],
    }
    ranged = run_module("dump", "examples/demo.o", "5", "examples/demo.bin", "A4", "F0")
    texts = [json.loads(line)["text"] for line in ranged.stdout.decode("ascii").splitlines()]
    assert 'CHR A' in texts and '$ "Say ""hi""\\n"' in texts


def test_dump_escapes_bytes_beyond_printable_ascii():
    symbols = tindrel.load_symbols(EXAMPLES / "demo.o")
    # A tag whose name holds a NUL, a DEL and a byte above 7F.
    image_nibbles = bytearray()
    for name, address in symbols:
        if name == "DOTAG":
            image_nibbles += bytes((address >> (4 * i)) & 15 for i in range(5))
    name = b"\x00\x7f\xe9"
    image_nibbles += bytes([len(name) & 15, len(name) >> 4])
    for byte in name:
        image_nibbles += bytes([byte & 15, byte >> 4])
    image_nibbles += bytes(10)
    decoder = tindrel.Decoder(symbols, tindrel.load_image(bytes(image_nibbles)), 3)
    entry = next(decoder.walk(0))
    text = entry_line(entry)
    assert "\\u0000\\u007f\\u00e9" in text and json.loads(text)["text"].startswith("TAG \x00\x7f\xe9")
    assert all(32 <= ord(c) < 127 for c in text)


@pytest.mark.skipif(TOOL is None, reason="the command line's path is not given (TINDREL_TOOL)")
@pytest.mark.parametrize("args", [["5", "examples/demo.bin", "0", "FFFFFFFF"], ["1", "examples/demo.bin", "28h"]])
def test_list_is_the_command_line(args):
    ours = run_module("list", "examples/demo.o", *args)
    theirs = subprocess.run([TOOL, "examples/demo.o", *args], capture_output=True, cwd=ROOT)
    assert ours.returncode == theirs.returncode == 0
    assert ours.stdout == theirs.stdout


def test_module_command_line_errors():
    assert run_module("dump", "x").returncode == 1
    missing = run_module("list", "nope.o", "3", "examples/demo.bin", "0")
    assert missing.returncode == 2
    assert missing.stderr == b"tindrel: linker file nope.o is not found\n"
    bad = run_module("dump", "examples/demo.o", "x", "examples/demo.bin", "0")
    assert bad.stderr == b'tindrel: the generation must be 1 to 5, not "x"\n'


@pytest.mark.parametrize(
    "text,decimal,hexadecimal",
    [("28h", 28, 0x28), (" +0x1F", 0, 0x1F), ("-1", -1, 0xFFFFFFFF), ("", 0, 0), ("123456789", 123456789, 0xFFFFFFFF), ("0x", 0, 0)],
)
def test_numbers_read_as_the_command_line_reads_them(text, decimal, hexadecimal):
    assert read_decimal(text) == decimal
    assert read_hex(text) == hexadecimal


def test_examples_run():
    where = subprocess.run(
        [sys.executable, "examples/python/where_used.py", "examples/demo.o", "3", "examples/demo.bin", "NESTED"],
        capture_output=True, cwd=ROOT, check=False,
    )
    assert where.returncode == 0, where.stderr
    assert where.stdout.decode().splitlines() == ["00028 00028 DOLIST { # 1 { # 2 } :: # 5 ; }"]


def test_rom_map_draws_the_image(tmp_path):
    pytest.importorskip("matplotlib")
    out = tmp_path / "map.png"
    run = subprocess.run(
        [sys.executable, "examples/python/rom_map.py", "examples/demo.o", "5", "examples/demo.bin", str(out)],
        capture_output=True, cwd=ROOT, check=False,
    )
    assert run.returncode == 0, run.stderr
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
