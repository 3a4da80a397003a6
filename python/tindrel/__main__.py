"""python3 -m tindrel: the listing, or its entries as JSON Lines.

    python3 -m tindrel list LINKER-FILE GENERATION OBJECT-FILE START [LENGTH]
    python3 -m tindrel dump LINKER-FILE GENERATION OBJECT-FILE START [LENGTH]

The arguments are read as the tindrel command line reads them: the
generation in decimal, the start and the length in hexadecimal; without a
length one object is listed, a secondary with its body. `list` writes the
command line's standard output; `dump` writes one JSON object a line for each
entry of the listing: its address, label and level, and its object's size,
kind, text, failed, name, target and children (objects of the same shape).
Texts and names are strings in which bytes above 7E and control bytes are
escaped. A failure is said on standard error; the exit code is then 2, and 1
for a wrong command line.
"""

import json
import os
import sys

from . import Decoder, Error, load_image, load_symbols

USAGE = (
    "usage: python3 -m tindrel list|dump LINKER-FILE GENERATION OBJECT-FILE START [LENGTH]\n"
)
SPACE = " \t\n\v\f\r"


def _take_sign(text):
    """The text after blanks and one sign, and whether the sign was a minus."""
    text = text.lstrip(SPACE)
    if text[:1] in ("+", "-"):
        return text[1:], text[0] == "-"
    return text, False


def read_decimal(text):
    """A decimal number as atol reads it: the leading digits, 0 without any."""
    text, negative = _take_sign(text)
    digits = len(text) - len(text.lstrip("0123456789"))
    value = int(text[:digits]) if digits else 0
    return -value if negative else value


def read_hex(text):
    """A 32-bit hexadecimal number as strtoul reads it, beyond 32 bits FFFFFFFF."""
    text, negative = _take_sign(text)
    hexdigits = "0123456789abcdefABCDEF"
    if text[:2] in ("0x", "0X") and text[2:3] and text[2] in hexdigits:
        text = text[2:]
    digits = len(text) - len(text.lstrip(hexdigits))
    value = min(int(text[:digits], 16), 0xFFFFFFFF) if digits else 0
    return (-value) & 0xFFFFFFFF if negative else value


def _json_text(data):
    """Bytes as a JSON string: printable ASCII as it is, every other byte escaped."""
    return data.decode("latin-1")


def object_record(obj):
    """An object as the dump writes it."""
    return {
        "size": obj.size,
        "kind": obj.kind,
        "text": _json_text(obj.text),
        "failed": obj.failed,
        "name": obj.name,
        "target": obj.target,
        "children": [dict(address=child.address, **object_record(child)) for child in obj.children],
    }


def entry_line(entry):
    """One JSON Lines line for an entry of the listing."""
    record = {"address": entry.address, "label": entry.label, "level": entry.level}
    record.update(object_record(entry.object))
    # ensure_ascii escapes what lies above 7F and the control bytes; DEL too.
    return json.dumps(record, ensure_ascii=True).replace("\x7f", "\\u007f")


def main(argv):
    if len(argv) not in (5, 6) or argv[0] not in ("list", "dump"):
        sys.stderr.write(USAGE)
        return 1
    command, linker, generation_text, image_path, start_text = argv[:5]
    generation = read_decimal(generation_text)
    if not 1 <= generation <= 5:
        sys.stderr.write(f'tindrel: the generation must be 1 to 5, not "{generation_text}"\n')
        return 2
    start = read_hex(start_text)
    length = read_hex(argv[5]) if len(argv) == 6 else None
    try:
        decoder = Decoder(load_symbols(linker), load_image(image_path), generation)
        if command == "list":
            sys.stdout.buffer.write(decoder.listing(start, length))
            sys.stdout.buffer.flush()
            return 0
        if length is None:
            entries = decoder.walk_one(start)
        else:
            entries = decoder.walk(start, min(start + length, 0xFFFFFFFF))
        out = sys.stdout
        for entry in entries:
            out.write(entry_line(entry))
            out.write("\n")
        out.flush()
        return 0
    except (Error, ValueError) as error:
        sys.stderr.write(f"tindrel: {error}\n")
        return 2
    except BrokenPipeError:
        # The reader went away (`| head`): nothing more to write, nor to flush at exit.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
