"""python3 -m tindrel: the command line, or the listing's entries as JSON Lines.

    python3 -m tindrel list [-c MODE] LINKER-FILE GENERATION OBJECT-FILE START [LENGTH]
    python3 -m tindrel dump [-c MODE] LINKER-FILE GENERATION OBJECT-FILE START [LENGTH]

`list` is the tindrel command line itself, run in this process: the same
standard output, standard error and exit code for every input (the arguments
after `list` are the command line's). `dump` reads the options and arguments
as the command line does (`-c MODE` or `--code=MODE`, MODE hex, asm or flow)
and writes one JSON object a line for each entry of the listing, with the keys
of Entry.to_dict(): address, label, level, row, instruction (address, size,
text, target and flow, or null) and, for an object row, its object's size,
end, kind, text, failed, wraps, name, target and children (objects of the same
shape, with their address). Bytes above 7E and control bytes in texts and
names are escaped. A failure of `dump` is said in one line on standard error;
the exit code is then 2, and 1 for a wrong command line (after the reason, for
an option refused).
"""

import importlib
import json
import os
import signal
import sys
import warnings

from . import Decoder, Error, GenerationWarning, load_image, load_symbols

# The command line's own code and number readers, in the compiled core.
_tindrel = importlib.import_module("tindrel._tindrel")

USAGE = (
    "usage: python3 -m tindrel list|dump [-c MODE] LINKER-FILE GENERATION OBJECT-FILE START "
    "[LENGTH]\n"
)


def entry_line(entry):
    """One JSON Lines line for an entry of the listing: ASCII, DEL and above escaped."""
    return json.dumps(entry.to_dict(), ensure_ascii=True).replace("\x7f", "\\u007f")


def _as_the_command_line():
    """Ctrl-C and a closed pipe end the process as they end the command line."""
    for name in ("SIGINT", "SIGPIPE"):
        if hasattr(signal, name):
            signal.signal(getattr(signal, name), signal.SIG_DFL)


def _warn_in_one_line(message, category, filename, lineno, file=None, line=None):
    sys.stderr.write(f"tindrel: warning: {message}\n")


def _number(what, text, hexadecimal):
    """A number argument as the command line reads it, and its warning or None."""
    return _tindrel.read_argument(what, os.fsencode(text), hexadecimal)


def _warn(warning):
    if warning is not None:
        sys.stderr.write(f"tindrel: warning: {warning}\n")


def dump(args, code):
    linker, generation_text, image_path, start_text = args[:4]
    warnings.showwarning = _warn_in_one_line
    warnings.simplefilter("always", GenerationWarning)
    generation, generation_warning = _number("the generation", generation_text, False)
    try:
        decoder = Decoder(load_symbols(linker), load_image(image_path), generation, code=code)
        _warn(generation_warning)
        start, start_warning = _number("the start address", start_text, True)
        length, length_warning = (_number("the length", args[4], True) if len(args) == 5
                                  else (None, None))
        _warn(start_warning)
        _warn(length_warning)
        out = sys.stdout
        for entry in decoder.walk(start, length):
            out.write(entry_line(entry))
            out.write("\n")
        out.flush()
        return 0
    except (Error, ValueError) as error:
        sys.stderr.write(f"tindrel: {error}\n")
        return 2
    except OSError as error:
        sys.stderr.write(f"tindrel: cannot write the dump: {error.strerror or error}\n")
        # What is left in the buffer goes nowhere, so that the exit says nothing more.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 2


def main(argv):
    _as_the_command_line()
    if argv[:1] == ["list"]:
        sys.stdout.flush()
        sys.stderr.flush()
        return _tindrel.run_command_line([b"tindrel", *(os.fsencode(arg) for arg in argv[1:])])
    if argv[:1] != ["dump"]:
        sys.stderr.write(USAGE)
        return 1
    # The command line's options, read by its own code ("dump" in the program's place).
    code, first, refused = _tindrel.read_options([os.fsencode(arg) for arg in argv])
    if refused is not None:
        sys.stderr.write(f"tindrel: {refused}\n")
    args = argv[first:]
    if refused is not None or len(args) not in (4, 5):
        sys.stderr.write(USAGE)
        return 1
    return dump(args, code)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
