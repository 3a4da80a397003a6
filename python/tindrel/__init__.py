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

from . import _tindrel
from ._tindrel import (
    Decoder,
    Error,
    Image,
    LimitError,
    LoadError,
    Symbols,
    Walk,
    __version__,
    load_image,
    load_symbols,
)


class Object:
    """One decoded object and, in ``children``, the objects it holds.

    address: its first nibble. size: nibbles to the address just past it,
    prolog included. kind: the prolog's name ("DOLIST", "DOCOL", "SEMI", ...)
    or "PTR" for a pointer. text: the object rendered as RPL source, as it
    stands inside a composite (bytes). failed: it could not be read as its
    prolog says, and shows as a pointer. wraps: reading it ran over the end of
    the image and on from nibble 0. name: a tagged object's tag, a directory
    variable's name, or None. target: for a pointer, the address it points
    at, else None. children: the objects it holds, in order (a composite's
    body without its SEMI, an array's elements, a directory's variables, a
    tagged object's object); each one's text is a slice of this one's.
    """

    __slots__ = ("address", "size", "kind", "text", "failed", "wraps", "name", "target", "children")

    @property
    def end(self):
        """address + size: the address just past it (beyond the image's end when it wraps)."""
        return self.address + self.size

    def to_dict(self):
        """The object as a dict of plain values, its children as dicts of the same shape."""
        return {
            "address": self.address,
            "size": self.size,
            "kind": self.kind,
            "text": self.text,
            "failed": self.failed,
            "name": self.name,
            "target": self.target,
            "children": [child.to_dict() for child in self.children],
        }

    def __repr__(self):
        shown = self.text if len(self.text) <= 40 else self.text[:40] + b"..."
        return f"<tindrel.Object {self.address:05X} {self.kind} {shown!r}>"


class Entry:
    """One entry of the listing: the object at ``address``, under its ``label``
    (or None), at the ``level`` of top-level secondaries it stands in."""

    __slots__ = ("address", "label", "level", "object")

    def __repr__(self):
        return f"<tindrel.Entry {self.address:05X} level {self.level} {self.object.kind}>"


_tindrel._register(Object, Entry)
del _tindrel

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
