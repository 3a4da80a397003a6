import os
from typing import Iterator, Optional, Union

__version__: str

Source = Union[str, os.PathLike[str], bytes, bytearray, memoryview]

class Error(Exception):
    """Every failure of tindrel's own."""
    address: Optional[int]

class LoadError(Error):
    """A linker file or object file (or its bytes) was refused; the reason says why."""

class LimitError(Error):
    """Decoding reached a read or text limit; `address` is where it stood."""

class Symbols:
    """The symbol table of a linker file. Immutable; made by load_symbols."""
    def __len__(self) -> int: ...
    def name_at(self, address: int) -> Optional[str]:
        """The label the listing shows at `address`, or None."""
    def find(self, name: Union[str, bytes]) -> list[int]:
        """The addresses of the records with this name, ascending."""
    def __iter__(self) -> Iterator[tuple[str, int]]:
        """(name, address) for every record, in file order."""

class Image:
    """The nibbles of an object file. Immutable; made by load_image."""
    @property
    def size(self) -> int:
        """The image's size in nibbles."""
    def __len__(self) -> int: ...
    def nibbles(self, start: int, count: int) -> bytes:
        """`count` nibbles from `start`, one nibble value a byte."""

def load_symbols(source: Source) -> Symbols:
    """Loads a linker file from a path or from bytes; raises LoadError."""

def load_image(source: Source) -> Image:
    """Loads an object file from a path or from bytes; raises LoadError."""

class Object:
    """One decoded object and the objects it holds."""
    @property
    def address(self) -> int: ...
    @property
    def size(self) -> int: ...
    @property
    def end(self) -> int:
        """address + size: the address just past it."""
    @property
    def kind(self) -> str:
        """The prolog's name ("DOLIST", "DOCOL", "SEMI", ...), or "PTR"."""
    @property
    def text(self) -> bytes:
        """The object rendered as RPL source."""
    @property
    def failed(self) -> bool: ...
    @property
    def wraps(self) -> bool: ...
    @property
    def name(self) -> Optional[str]:
        """A tagged object's tag, a directory variable's name."""
    @property
    def target(self) -> Optional[int]:
        """For a pointer, the address it points at."""
    @property
    def children(self) -> list[Object]: ...
    def to_dict(self) -> dict[str, object]:
        """The object as plain values, its children of the same shape."""

class Entry:
    """One entry of the listing: an object line and its object."""
    @property
    def address(self) -> int: ...
    @property
    def label(self) -> Optional[str]: ...
    @property
    def level(self) -> int: ...
    @property
    def object(self) -> Object: ...

class Walk(Iterator[Entry]):
    """The listing's entries, decoded one at a time."""
    def __iter__(self) -> Walk: ...
    def __next__(self) -> Entry: ...

class Decoder:
    """Decodes one image with one symbol table in one generation (1 to 5)."""
    def __init__(
        self,
        symbols: Symbols,
        image: Image,
        generation: int,
        *,
        reads_per_nibble: int = ...,
        reads_base: int = ...,
        text_bytes: int = ...,
    ) -> None: ...
    @property
    def generation(self) -> int: ...
    @property
    def symbols(self) -> Symbols: ...
    @property
    def image(self) -> Image: ...
    def decode(self, address: int) -> Object:
        """The object at `address` as a tree."""
    def listing(self, start: int, length: Optional[int] = None) -> bytes:
        """Exactly the command line's standard output for these arguments."""
    def walk(self, start: int = 0, end: Optional[int] = None) -> Walk:
        """The listing's entries from `start`, below `end` (None: the image's end), lazily."""
    def walk_one(self, start: int) -> Walk:
        """The entries of the listing of the one object at `start`, as listing(start) lists it."""
    def references(
        self, target: Union[int, str, bytes], start: int = 0, end: Optional[int] = None
    ) -> list[tuple[int, Object]]:
        """(entry address, Object) for every object in the range that points at `target`
        or stands at it: an address, or a name, whose addresses it points at or under
        which it stands as its label."""
