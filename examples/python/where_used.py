#!/usr/bin/env python3
"""Where a name is used in a whole image: each pointer to one of the name's
addresses (a use) and the object that stands at it (its definition).

    where_used.py LINKER-FILE GENERATION OBJECT-FILE NAME

One line a hit: the address of the listing entry it is in, the object's own
address, "use" or "definition", and the object's text. A name that is not in
the linker file is an error (exit 1). Ends quietly when the reader goes away
(`| head`).
"""
import signal
import sys

import tindrel


def main(argv):
    if len(argv) != 4:
        sys.exit("usage: where_used.py LINKER-FILE GENERATION OBJECT-FILE NAME")
    # A closed pipe ends the program without a word, as it ends other tools.
    if hasattr(signal, "SIGPIPE"):
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    linker, generation, object_file, name = argv
    try:
        symbols = tindrel.load_symbols(linker)
        if name not in symbols:
            sys.exit(f"where_used.py: {name} is not a name of {linker}")
        decoder = tindrel.Decoder(symbols, tindrel.load_image(object_file), int(generation))
        for hit in decoder.references(name):
            obj = hit.object
            print(f"{hit.entry:05X} {obj.address:05X} {hit.role} {obj.text}")
    except (tindrel.Error, ValueError) as error:
        sys.exit(f"where_used.py: {error}")


if __name__ == "__main__":
    main(sys.argv[1:])
