"""The Python module: the command line's bytes, plain immutable values, inputs, errors,
warnings, `python3 -m tindrel` and the examples."""

import collections
import inspect
import io
import json
import os
import pathlib
import shutil
import subprocess
import sys
import warnings

import pytest

import tindrel
from tindrel.__main__ import entry_line

from conftest import EXAMPLES, ROOT

GOLDEN = ROOT / "tests" / "golden"
TOOL = os.environ.get("TINDREL_TOOL")
needs_tool = pytest.mark.skipif(TOOL is None, reason="the command line's path is not given")


def golden_cases():
    """Every golden run: (case folder, arguments)."""
    for case in sorted(GOLDEN.iterdir()):
        if (case / "args").exists():
            yield pytest.param(case, (case / "args").read_text().splitlines(), id=case.name)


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


def listed_cases():
    """The golden runs that list, in any code view: (case folder, code view, arguments)."""
    for param in golden_cases():
        case, args = param.values
        code, first, refused = tindrel._tindrel.read_options([b"tindrel", *map(str.encode, args)])
        positional = args[first - 1:]
        if refused is None and len(positional) >= 4 and (
                case / "expected.code").read_text().strip() == "0":
            yield pytest.param(case, code, positional, id=param.id)


def number(text, hexadecimal):
    return tindrel._tindrel.read_argument("it", text.encode(), hexadecimal)[0]


@pytest.mark.parametrize("case,code,args", list(listed_cases()))
def test_listing_is_the_command_lines_bytes(case, code, args):
    symbols = tindrel.load_symbols(ROOT / args[0])
    image = tindrel.load_image(str(ROOT / args[2]))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tindrel.GenerationWarning)
        decoder = tindrel.Decoder(symbols, image, number(args[1], False), code=code)
        assert decoder.code == code
        length = number(args[4], True) if len(args) > 4 else None
        start = number(args[3], True)
        assert decoder.listing(start, length) == (case / "expected.out").read_bytes()
        for entry in decoder.walk(start):
            if entry.row == "object":
                assert tree_fault(entry.object) is None
                assert entry.object.address == entry.address and entry.instruction is None
            else:
                assert entry.object is None and list(entry.iter_objects()) == []
                assert (entry.instruction is not None) == (entry.row == "instruction")


def code_blocks(entries):
    """Each code block of a walk: its opening row, its instruction rows and its close."""
    blocks = []
    for entry in entries:
        if entry.row in ("code-object", "primitive-code", "reached-code"):
            blocks.append((entry, [], None))
        elif entry.row == "instruction":
            blocks[-1][1].append(entry)
        elif entry.row == "end-code":
            blocks[-1] = (blocks[-1][0], blocks[-1][1], entry)
    return blocks


@pytest.mark.parametrize("code,opened", [
    ("hex", []),
    ("asm", [("code-object", 0xDB), ("code-object", 0x3AF), ("primitive-code", 0x3DE)]),
    ("flow", [("code-object", 0xDB), ("code-object", 0x3AF), ("primitive-code", 0x3DE),
              ("reached-code", 0x3F7)]),
])
def test_disassemble_sweeps_as_the_listings_code_blocks(example, code, opened):
    symbols, image = example
    decoder = tindrel.Decoder(symbols, image, 5, code=code)
    blocks = code_blocks(decoder.walk())
    assert [(opening.row, opening.address) for opening, _, _ in blocks] == opened
    for opening, rows, close in blocks:
        instructions = [row.instruction for row in rows]
        # A block's rows are one sweep, from its first instruction to its close.
        assert instructions and rows[0].level == opening.level + 1 == close.level + 1
        assert decoder.disassemble(instructions[0].address, close.address) == instructions
        assert [row.address for row in rows] == [i.address for i in instructions]
        for before, after in zip(instructions, instructions[1:]):
            assert before.address + before.size == after.address
    # The view does not change disassemble.
    assert decoder.disassemble(0x3B9, 0x3DE) == tindrel.Decoder(symbols, image, 5).disassemble(
        0x3B9, 0x3DE)


def test_instructions_are_plain_immutable_values(example):
    symbols, image = example
    decoder = tindrel.Decoder(symbols, image, 5)
    first, *_, last = decoder.disassemble(0x3B9, 0x3DE)
    assert (first.address, first.size, first.text, first.target, first.flow) == (
        0x3B9, 7, "GOSBVL  =SAVPTR", symbols["SAVPTR"], "call")
    assert last.to_dict() == {"address": 0x3D7, "size": 7, "text": "GOVLNG  =GETPTRLOOP",
                              "target": symbols["GETPTRLOOP"], "flow": "jump"}
    again = decoder.disassemble(0x3B9, 0x3C0)[0]
    assert again == first and hash(again) == hash(first) and again is not first
    with pytest.raises(AttributeError):
        first.text = "RTN"
    import pickle
    assert pickle.loads(pickle.dumps(first)) == first
    # A code view's instruction row holds the same record, in its dict and in the dump.
    row = next(e for e in tindrel.Decoder(symbols, image, 5, code="asm").walk(0x3AF, 0x30)
               if e.row == "instruction")
    assert row.instruction == first
    assert row.to_dict() == {"address": 0x3B9, "label": None, "level": 1, "row": "instruction",
                             "instruction": first.to_dict()}
    assert json.loads(entry_line(row)) == row.to_dict()


@pytest.mark.parametrize("nibbles,end,size,text,target,flow", [
    # Offsets are read low nibble first; a GOTO's counts from a+1, a GOSUB's from a+4, a
    # test's GOYES from the offset's own address.
    ("142", 3, 3, "A=DAT0  A", None, "falls"),
    ("8A840", 5, 5, "?A=0    A\nGOYES   00007", 7, "cond-branch"),
    ("6500", 4, 4, "GOTO    00006", 6, "jump"),
    # Targets are named from the symbols.
    ("8D34150", 7, 7, "GOVLNG  =GETPTRLOOP", 0x05143, "jump"),
    ("7420", 4, 4, "GOSUB   =NESTED", 0x28, "call"),
    ("01", 2, 2, "RTN", None, "return"),
    ("8A800", 5, 5, "?A=0    A\nRTNYES", None, "cond-return"),
    ("808C", 4, 4, "PC=(A)", None, "computed"),
    # A GOSBVL cut by the sweep's end.
    ("8F12000", 4, 4, "NIBHEX  8F12", None, "stop"),
])
def test_each_flow_has_its_name(nibbles, end, size, text, target, flow):
    image = tindrel.load_image_bytes(bytes(int(n, 16) for n in nibbles) + bytes(10))
    decoder = tindrel.Decoder(tindrel.load_symbols(EXAMPLES / "demo.o"), image, 5)
    first = decoder.disassemble(0, end)[0]
    assert (first.size, first.text, first.target, first.flow) == (size, text, target, flow)


def test_objects_are_plain_immutable_values(example):
    symbols, image = example
    decoder = tindrel.Decoder(symbols, image, 3)
    nested = decoder.decode(0x28)
    assert (nested.kind, nested.address, nested.size, nested.end) == ("DOLIST", 0x28, 0x3C, 0x64)
    assert nested.text == "{ # 1 { # 2 } :: # 5 ; }" and nested.raw_text == nested.text.encode()
    assert [child.kind for child in nested.children] == ["DOBINT", "DOLIST", "DOCOL"]
    assert nested.children[2].children[0].text == "# 5"
    # Values: equal trees are equal and hash alike, and nothing can be changed.
    again = decoder.decode(0x28)
    assert again == nested and hash(again) == hash(nested) and again is not nested
    assert len({nested, again, nested.children[0]}) == 2
    for change in (lambda: setattr(nested, "size", 1), lambda: delattr(nested, "text"),
                   lambda: setattr(nested, "extra", 1)):
        with pytest.raises(AttributeError):
            change()
    assert isinstance(nested.children, tuple)
    import copy
    import pickle
    assert pickle.loads(pickle.dumps(nested)) == nested == copy.deepcopy(nested)
    # JSON as it stands, with the dump's keys.
    record = json.loads(json.dumps(nested.to_dict()))
    assert list(record) == ["address", "size", "end", "kind", "text", "failed", "wraps", "name",
                            "target", "children"]
    assert record["children"][1]["children"][0]["text"] == "# 2"
    tagged = decoder.decode(0x64)
    assert tagged.children[0].name == "X"
    pointer = decoder.decode(0xF).children[1]
    assert (pointer.kind, pointer.target, pointer.text) == ("PTR", 0xBEEF, "PTR BEEF")
    store = tindrel.Decoder(symbols, image, 2).decode(0x303)
    assert [child.name for child in store.children] == ["D", "BC"]


def test_text_keeps_every_byte(example):
    symbols, _ = example
    # A tag whose name holds a NUL, a DEL and a byte above 7F.
    nibbles = bytearray()
    address = symbols["DOTAG"]
    nibbles += bytes((address >> (4 * i)) & 15 for i in range(5))
    name = b"\x00\x7f\xe9"
    nibbles += bytes([len(name) & 15, len(name) >> 4])
    for byte in name:
        nibbles += bytes([byte & 15, byte >> 4])
    nibbles += bytes(10)
    decoder = tindrel.Decoder(symbols, tindrel.load_image_bytes(bytes(nibbles)), 3)
    tagged = decoder.decode(0)
    assert tagged.raw_text.startswith(b"TAG \x00\x7f\xe9") and tagged.children[0].name == "\x00\x7f\xe9"
    line = entry_line(next(decoder.walk(0)))
    assert "\\u0000\\u007f\\u00e9" in line and all(32 <= ord(c) < 127 for c in line)
    assert json.loads(line)["text"].startswith("TAG \x00\x7f\xe9")


def test_walk_entries_say_what_they_are(example):
    symbols, image = example
    decoder = tindrel.Decoder(symbols, image, 3)
    entries = list(decoder.walk(0, 0xA4))
    first = entries[0]
    # A top-level secondary is its "::" alone; decode gives the whole of it.
    assert (first.address, first.label, first.level) == (0, "DEMO", 0)
    assert (first.object.kind, first.object.size, first.object.text, first.object.children) == (
        "DOCOL", 5, "::", ())
    whole = decoder.decode(first.address)
    assert whole.text.startswith(":: ") and whole.text.endswith(";") and len(whole.children) == 6
    assert [entry.level for entry in entries[1:]] == [1] * 6 + [0]
    assert entries[3].label == "NESTED" and entries[-1].object.kind == "SEMI"
    assert list(decoder.walk_one(0)) == entries
    assert [entry.object.kind for entry in decoder.walk_one(0x28)] == ["DOLIST"]
    assert entries[0].to_dict() == {
        "address": 0, "label": "DEMO", "level": 0, "row": "object", "instruction": None,
        "size": 5, "end": 5, "kind": "DOCOL",
        "text": "::", "failed": False, "wraps": False, "name": None, "target": None,
        "children": [],
    }


def test_flat_records_feed_a_data_frame(example):
    symbols, image = example
    decoder = tindrel.Decoder(symbols, image, 5)
    records = list(decoder.iter_objects(0, 0xA4))
    entries = list(decoder.walk(0, 0xA4))
    assert records == [record for entry in entries for record in entry.iter_objects()]
    assert len(records) == sum(1 for entry in entries for _ in entry.object.iter_objects())
    nested = [record for record in records if record["entry"] == 0x28]
    assert [(r["depth"], r["parent"], r["kind"]) for r in nested] == [
        (0, None, "DOLIST"), (1, 0x28, "DOBINT"), (1, 0x28, "DOLIST"), (2, 0x37, "DOBINT"),
        (1, 0x28, "DOCOL"), (2, 0x4B, "DOBINT")]
    json.dumps(records)
    pandas = pytest.importorskip("pandas")
    frame = pandas.DataFrame(decoder.iter_objects())
    assert len(frame) > 40 and frame["kind"].value_counts()["DOBINT"] > 1
    assert set(frame.columns) >= {"entry", "depth", "parent", "address", "end", "kind", "text"}


@pytest.mark.parametrize(
    "generation,target,hits",
    [
        # Generation 1 knows no tags: the prolog is a named pointer there, a use.
        (1, "DOTAG", [(0x64, 0x64, "use", "DOTAG")]),
        (1, b"DOTAG", [(0x64, 0x64, "use", "DOTAG")]),
        # A name's definition is the object standing at its address.
        (3, "NESTED", [(0x28, 0x28, "definition", "{ # 1 { # 2 } :: # 5 ; }")]),
        (3, 0xBEEF, [(0xF, 0x1E, "use", "PTR BEEF")]),
        # An unlabelled address has its definition as well.
        (3, 0x37, [(0x28, 0x37, "definition", "{ # 2 }")]),
    ],
)
def test_references_mark_uses_and_definitions(example, generation, target, hits):
    symbols, image = example
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tindrel.GenerationWarning)
        found = tindrel.Decoder(symbols, image, generation).references(target)
    assert [(hit.entry, hit.object.address, hit.role, hit.object.text) for hit in found] == hits


def test_symbols_are_a_read_only_mapping(example):
    import collections.abc

    symbols, image = example
    assert isinstance(symbols, collections.abc.Mapping)
    assert symbols["NESTED"] == 0x28 and "NESTED" in symbols and "nested" not in symbols
    assert symbols.get("NO SUCH", 7) == 7 and 12 not in symbols
    assert len(symbols) == len(list(symbols)) == len(set(symbols.keys()))
    assert dict(symbols.items())["STORE"] == 0x303
    assert symbols.addresses("STORE") == [0x303] == symbols.addresses(b"STORE")
    assert symbols.names_at(0x28) == ["NESTED"] and symbols.names_at(0x29) == []
    assert symbols.name_at(0x28) == "NESTED" and symbols.name_at(0x29) is None
    assert ("MATRIX", 0x369) in symbols.records() and len(symbols.records()) == 50
    with pytest.raises(KeyError):
        symbols["NO SUCH"]
    with pytest.raises(TypeError):
        symbols["X"] = 1
    assert image.size == len(image) == 1040 and image.nibbles(0, 5) == bytes([0, 2, 2, 0xA, 0])
    assert tindrel.load_symbols_bytes((EXAMPLES / "demo.o").read_bytes()) == symbols


def test_inputs_load_from_paths_files_and_explicit_bytes(example, tmp_path):
    symbols, image = example
    expected = tindrel.Decoder(symbols, image, 5).listing(0, 0xFFFFFFFF)
    path = EXAMPLES / "demo.bin"
    with open(path, "rb") as file:
        from_file = tindrel.load_image(file)
    loads = [
        tindrel.load_image(str(path)), tindrel.load_image(path), tindrel.load_image(os.fsencode(path).decode()),
        from_file, tindrel.load_image(io.BytesIO(path.read_bytes())),
        tindrel.load_image_bytes(memoryview(path.read_bytes())),
        tindrel.load_image_bytes(bytearray(path.read_bytes()), name="demo"),
    ]
    for loaded in loads:
        assert tindrel.Decoder(symbols, loaded, 5).listing(0, 0xFFFFFFFF) == expected
    with open(EXAMPLES / "demo.o", "rb") as file:
        assert tindrel.load_symbols(file) == symbols
    with pytest.raises(tindrel.LoadError, match="object file upload.bin"):
        tindrel.load_image_bytes(b"", name="upload.bin")


@pytest.mark.parametrize(
    "call,error,message",
    [
        (lambda s, i: tindrel.load_image(b"examples/demo.bin"), TypeError, "load_image_bytes"),
        (lambda s, i: tindrel.load_symbols(bytearray(b"x")), TypeError, "load_symbols_bytes"),
        (lambda s, i: tindrel.load_image(12), TypeError, "a path .* or a binary file, not int"),
        (lambda s, i: tindrel.load_image(open(EXAMPLES / "README.md")), TypeError, "'rb'"),
        (lambda s, i: tindrel.load_image_bytes("text"), TypeError, "bytes-like"),
        (lambda s, i: tindrel.load_symbols_bytes(b"x" * 300), tindrel.LoadError, 'begin with "Saturn3"'),
        (lambda s, i: tindrel.load_image(EXAMPLES), tindrel.LoadError, "is a folder"),
        (lambda s, i: tindrel.load_symbols(EXAMPLES / "missing.o"), tindrel.LoadError, "missing.o is not found"),
        (lambda s, i: tindrel.Decoder(s, i, 9), ValueError, "the generation must be 1 to 5, not 9"),
        (lambda s, i: tindrel.Decoder(s, i, "3"), TypeError, "the generation must be an int"),
        (lambda s, i: tindrel.Decoder(i, s, 3), TypeError, "Decoder takes a Symbols and an Image"),
        (lambda s, i: tindrel.Decoder(s, i, 3, reads_per_nibble=-1), ValueError, "reads_per_nibble must be 0 to"),
        (lambda s, i: tindrel.Decoder(s, i, 3, text_bytes=2**40), ValueError, "text_bytes must be 0 to 0xFFFFFFFF"),
        (lambda s, i: tindrel.Decoder(s, i, 3, reads_base=1.5), TypeError, "reads_base must be an int"),
        (lambda s, i: tindrel.Decoder(s, i, 3, depth=1), TypeError, "unexpected keyword argument 'depth'"),
        (lambda s, i: tindrel.Decoder(s, i, 3, code="ASM"), ValueError,
         "the code view must be hex, asm or flow, not 'ASM'"),
        (lambda s, i: tindrel.Decoder(s, i, 3, code="\udc80"), ValueError, "not '\\\\udc80'"),
        (lambda s, i: tindrel.Decoder(s, i, 3, code=None), TypeError, "code must be a str, not NoneType"),
        (lambda s, i: tindrel.Decoder(s, i, 3).disassemble("0", 5), TypeError, "start must be an int, not str"),
        (lambda s, i: tindrel.Decoder(s, i, 3).disassemble(0, -1), ValueError, "end must be 0 to 0xFFFFFFFF"),
        (lambda s, i: tindrel.Decoder(s, i, 3).disassemble(0x410, 0x420), ValueError, "start address 410 is past"),
        (lambda s, i: tindrel.Decoder(s, i, 3).disassemble(0), TypeError, "missing 1 required positional"),
        (lambda s, i: tindrel.Decoder(s, i, 3).decode(0x410), ValueError, "address 410 is past the end"),
        (lambda s, i: tindrel.Decoder(s, i, 3).decode("0"), TypeError, "address must be an int, not str"),
        (lambda s, i: tindrel.Decoder(s, i, 3).listing(0x40D), ValueError, "leaves fewer than 5 nibbles"),
        (lambda s, i: tindrel.Decoder(s, i, 3).walk(-1), ValueError, "start must be 0 to 0xFFFFFFFF, not -1"),
        (lambda s, i: tindrel.Decoder(s, i, 3).walk(0x410), ValueError, "start address 410 is past"),
        (lambda s, i: tindrel.Decoder(s, i, 3).references("NO SUCH"), ValueError, "names nothing NO SUCH"),
        (lambda s, i: tindrel.Decoder(s, i, 3).references("\u20ac"), ValueError, "names nothing"),
        (lambda s, i: tindrel.Decoder(s, i, 3, text=1), TypeError, "text must be a bool"),
        (lambda s, i: tindrel.Decoder(s, i, 3).references(1.0), TypeError, "an address .* or a name"),
        (lambda s, i: i.nibbles(1035, 10), ValueError, "not all in the image"),
        (lambda s, i: s.names_at("28"), TypeError, "address must be an int"),
        (lambda s, i: tindrel.Symbols(), TypeError, "made by load_symbols"),
        # Handles that hold nothing cannot be made.
        (lambda s, i: tindrel.Walk(), TypeError, "made by the tindrel package"),
        (lambda s, i: tindrel.Walk.__new__(tindrel.Walk), TypeError, "not safe"),
        (lambda s, i: type("Mine", (tindrel.Walk,), {})(), TypeError, "made by the tindrel package"),
        (lambda s, i: type(s._table)(), TypeError, "made by the tindrel package"),
    ],
)
def test_bad_arguments_raise_a_sentence(example, call, error, message):
    symbols, image = example
    with pytest.raises(error, match=message) as caught:
        call(symbols, image)
    assert "incompatible" not in str(caught.value)


def test_limits_raise_with_the_address(example):
    symbols, image = example
    tight = tindrel.Decoder(symbols, image, 5, reads_per_nibble=0, reads_base=40)
    with pytest.raises(tindrel.LimitError, match="read its limit of 40 nibbles") as caught:
        tight.listing(0, 0xFFFF)
    assert caught.value.address is not None and isinstance(caught.value, tindrel.Error)
    walk = tight.walk()
    with pytest.raises(tindrel.LimitError):
        list(walk)
    assert list(walk) == []


@pytest.mark.parametrize("call", [
    lambda d: d.decode(0), lambda d: d.listing(0, 0xFFFFFFFF), lambda d: d.references("DEMO"),
    lambda d: list(d.walk()), lambda d: list(d.iter_objects()),
])
def test_a_later_generation_warns_once_per_call(example, call):
    symbols, image = example
    for generation, expected in ((1, 1), (5, 0)):
        decoder = tindrel.Decoder(symbols, image, generation)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            call(decoder)
        assert [type(w.message) for w in caught] == [tindrel.GenerationWarning] * expected
        assert all(w.filename == __file__ for w in caught)
    assert "generation 1 does not know" in str(caught[0].message) if expected else True
    walk = tindrel.Decoder(symbols, image, 1).walk()
    assert walk.met_later_prologs is None
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        list(walk)
        decoder = tindrel.Decoder(symbols, image, 1)
        decoder.decode(0)
    assert walk.met_later_prologs is True and decoder.met_later_prologs is True


def test_a_decoder_keeps_its_inputs_alive():
    decoder = tindrel.Decoder(tindrel.load_symbols(EXAMPLES / "demo.o"),
                              tindrel.load_image(EXAMPLES / "demo.bin"), 3)
    walk = decoder.walk()
    child = decoder.decode(0x28).children[1]
    del decoder
    assert next(walk).label == "DEMO"
    assert child.text == "{ # 2 }"


def test_help_shows_names_types_and_docstrings():
    signature = inspect.signature(tindrel.Decoder)
    assert list(signature.parameters) == ["symbols", "image", "generation", "reads_per_nibble",
                                          "reads_base", "text_bytes", "text", "code"]
    assert signature.parameters["code"].default == "hex"
    assert signature.parameters["reads_per_nibble"].default == 1024
    assert "Optional[int]" in str(inspect.signature(tindrel.Decoder.walk))
    assert "target: Union[int, str, bytes]" in str(inspect.signature(tindrel.Decoder.references))
    for cls in (tindrel.Decoder, tindrel.Symbols, tindrel.Image, tindrel.Object, tindrel.Entry,
                tindrel.Reference, tindrel.Instruction, tindrel.Walk):
        for name, member in vars(cls).items():
            if name.startswith("_"):
                continue
            if isinstance(member, property):
                assert member.__doc__, f"{cls.__name__}.{name} has no docstring"
            elif type(member).__name__ == "member_descriptor":
                # A field's docstring, as help() shows it.
                assert cls.__slots__[name], f"{cls.__name__}.{name} has no docstring"
    for function in (tindrel.load_symbols, tindrel.load_image, tindrel.load_image_bytes,
                     tindrel.load_symbols_bytes):
        assert inspect.signature(function).return_annotation in (tindrel.Symbols, tindrel.Image)


def run_module(*args, **options):
    return subprocess.run([sys.executable, "-m", "tindrel", *args], capture_output=True,
                          check=False, cwd=ROOT, **options)


@needs_tool
@pytest.mark.parametrize("case,args", list(golden_cases()))
def test_list_is_the_command_line(case, args):
    ours = run_module("list", *args)
    theirs = subprocess.run([TOOL, *args], capture_output=True, cwd=ROOT, check=False)
    assert (ours.returncode, ours.stdout, ours.stderr) == (
        theirs.returncode, theirs.stdout, theirs.stderr)


@needs_tool
@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="no /dev/full")
def test_list_on_a_full_disk_and_a_closed_pipe_is_the_command_line(rom):
    linker, image = rom
    args = [str(linker), "5", str(image), "0", "FFFFFFFF"]
    runs = []
    for command in ([sys.executable, "-m", "tindrel", "list"], [TOOL]):
        with open("/dev/full", "wb") as full:
            disk = subprocess.run([*command, *args], stdout=full, stderr=subprocess.PIPE, cwd=ROOT)
        reader = subprocess.Popen([*command, *args], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, cwd=ROOT)
        reader.stdout.close()
        pipe_err = reader.stderr.read()
        runs.append((disk.returncode, disk.stderr, reader.wait(), pipe_err))
    assert runs[0] == runs[1]
    assert runs[0][:2] == (2, b"tindrel: cannot write the listing: No space left on device\n")


def test_dump_writes_one_json_line_an_entry():
    run = run_module("dump", "examples/demo.o", "3", "examples/demo.bin", "0")
    assert run.returncode == 0, run.stderr
    lines = [json.loads(line) for line in run.stdout.decode("ascii").splitlines()]
    assert [line["address"] for line in lines] == [0, 5, 0xF, 0x28, 0x64, 0x77, 0x8B, 0x9F]
    assert lines[2]["children"][1] == {
        "address": 0x1E, "size": 5, "end": 0x23, "kind": "PTR", "text": "PTR BEEF",
        "failed": False, "wraps": False, "name": None, "target": 0xBEEF, "children": [],
    }
    ranged = run_module("dump", "examples/demo.o", "5", "examples/demo.bin", "A4", "F0")
    texts = [json.loads(line)["text"] for line in ranged.stdout.decode("ascii").splitlines()]
    assert "CHR A" in texts and '$ "Say ""hi""\\n"' in texts


@pytest.mark.parametrize("options,code", [
    ([], "hex"), (["-c", "asm"], "asm"), (["--code=flow"], "flow"), (["--code", "asm", "--"], "asm"),
])
def test_dump_takes_the_command_lines_code_option(example, options, code):
    run = run_module("dump", *options, "examples/demo.o", "5", "examples/demo.bin", "0", "FFFFFFFF")
    assert run.returncode == 0, run.stderr
    symbols, image = example
    walked = tindrel.Decoder(symbols, image, 5, code=code).walk()
    assert run.stdout.decode("ascii").splitlines() == [entry_line(entry) for entry in walked]


@pytest.mark.parametrize("args,code,err", [
    (["dump", "x"], 1, b"usage: python3 -m tindrel list|dump"),
    (["dump", "-c", "asm", "examples/demo.o", "5", "examples/demo.bin"], 1,
     b"usage: python3 -m tindrel list|dump"),
    (["dump", "nope.o", "3", "examples/demo.bin", "0"], 2, b"tindrel: linker file nope.o is not found\n"),
    (["dump", "examples/demo.o", "x", "examples/demo.bin", "0"], 2,
     b"tindrel: the generation must be 1 to 5, not 0\n"),
    (["dump", "examples/demo.o", "3", "examples/demo.bin", "28h"], 0,
     b'tindrel: warning: the start address "28h" is not entirely a hexadecimal number'),
    (["dump", "examples/demo.o", "1", "examples/demo.bin", "0"], 0,
     b"tindrel: warning: prologs that generation 1 does not know were met"),
])
def test_dump_says_what_went_wrong_in_one_line(args, code, err):
    run = run_module(*args)
    assert run.returncode == code and run.stderr.startswith(err) and run.stderr.count(b"\n") == 1


DEMO_ARGS = ["examples/demo.o", "5", "examples/demo.bin", "0"]


@pytest.mark.parametrize("args,reason", [
    (["--code=hexa", *DEMO_ARGS], b'tindrel: the code view must be hex, asm or flow, not "hexa"\n'),
    (["-x", *DEMO_ARGS], b'tindrel: unknown option "-x"\n'),
    (["-c"], b"tindrel: the option -c needs a mode: hex, asm or flow\n"),
])
def test_dump_refuses_an_option_as_the_command_line_does(args, reason):
    run = run_module("dump", *args)
    assert (run.returncode, run.stdout) == (1, b"")
    assert run.stderr.startswith(reason) and run.stderr[len(reason):].startswith(b"usage: ")


def run_example(name, *args, **options):
    return subprocess.run([sys.executable, f"examples/python/{name}", *args], capture_output=True,
                          cwd=ROOT, check=False, **options)


def test_where_used_lists_hits_and_ends_quietly(rom):
    where = run_example("where_used.py", "examples/demo.o", "1", "examples/demo.bin", "DOTAG")
    assert where.returncode == 0, where.stderr
    assert where.stdout.decode().splitlines() == ["00064 00064 use DOTAG"]
    unknown = run_example("where_used.py", "examples/demo.o", "3", "examples/demo.bin", "NOPE")
    assert (unknown.returncode, unknown.stdout) == (1, b"")
    assert unknown.stderr == b"where_used.py: NOPE is not a name of examples/demo.o\n"
    linker, image = rom
    decoder = tindrel.Decoder(tindrel.load_symbols(linker), tindrel.load_image(image), 5)
    names = collections.Counter(
        decoder.symbols.name_at(r["target"]) for r in decoder.iter_objects() if r["target"] is not None)
    names.pop(None, None)
    name = names.most_common(1)[0][0]
    head = subprocess.run(
        f"{sys.executable} examples/python/where_used.py {linker} 5 {image} {name} | head -n 1",
        shell=True, capture_output=True, cwd=ROOT, check=False)
    assert head.returncode == 0 and head.stderr == b"" and head.stdout.count(b"\n") == 1


def test_rom_map_draws_the_image(tmp_path):
    pytest.importorskip("matplotlib")
    for extra in ([], ["--from", "0", "--to", "200"]):
        out = tmp_path / "map.png"
        run = run_example("rom_map.py", "examples/demo.o", "5", "examples/demo.bin", str(out), *extra)
        assert run.returncode == 0, run.stderr
        assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    bad = run_example("rom_map.py", "examples/demo.o", "5", "examples/demo.bin", str(out),
                      "--from", "300", "--to", "200")
    assert bad.returncode == 1 and b"past" in bad.stderr
