#!/usr/bin/env python3
"""Every use of a name in a whole image: each object that points at one of
the name's addresses, or stands at one under the name as its label.

    where_used.py LINKER-FILE GENERATION OBJECT-FILE NAME

One line a use: the address of the listing entry it is in, its own address,
its kind and its text.
"""
import sys

import tindrel


def main(argv):
    if len(argv) != 4:
        sys.exit("usage: where_used.py LINKER-FILE GENERATION OBJECT-FILE NAME")
    linker, generation, object_file, name = argv
    try:
        decoder = tindrel.Decoder(
            tindrel.load_symbols(linker), tindrel.load_image(object_file), int(generation)
        )
        for entry, obj in decoder.references(name):
            text = obj.text.decode("latin-1")
            print(f"{entry:05X} {obj.address:05X} {obj.kind} {text}")
    except (tindrel.Error, ValueError) as error:
        sys.exit(f"where_used.py: {error}")


if __name__ == "__main__":
    main(sys.argv[1:])
