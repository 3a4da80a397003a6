"""Saturn calculator memory images read back as RPL source.

Load the linker file that the Saturn linker wrote for an image (its symbol
table) and the object file that holds the image, then decode objects as
trees, list a stretch of the image exactly as the ``tindrel`` command line
prints it, or walk the listing's entries one at a time::

    import tindrel
    symbols = tindrel.load_symbols("examples/demo.o")
    image = tindrel.load_image("examples/demo.bin")
    decoder = tindrel.Decoder(symbols, image, 3)
    print(decoder.decode(0x28).text)          # b'{ # 1 { # 2 } :: # 5 ; }'
    for entry in decoder.walk(0, image.size):
        print(hex(entry.address), entry.label, entry.object.kind)

Names are ``str`` decoded as Latin-1, so that every byte stays one
character; object texts are ``bytes``, which may hold any byte. Failures
raise ``LoadError`` (a file or bytes refused), ``LimitError`` (a read or text
limit reached, with the ``address`` where decoding stood), both ``Error``s,
or ``TypeError`` and ``ValueError`` for bad arguments.
"""

from ._tindrel import (
    Decoder,
    Entry,
    Error,
    Image,
    LimitError,
    LoadError,
    Object,
    Symbols,
    Walk,
    __version__,
    load_image,
    load_symbols,
)

__all__ = [
    "Decoder",
    "Entry",
    "Error",
    "Image",
    "LimitError",
    "LoadError",
    "Object",
    "Symbols",
    "Walk",
    "__version__",
    "load_image",
    "load_symbols",
]
