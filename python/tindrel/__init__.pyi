import os
from collections.abc import Mapping
from dataclasses import dataclass
from typing import Any, BinaryIO, Dict, Iterator, List, Optional, Tuple, Union

__version__: str
ALL: int

class Error(Exception):
    """Every failure of tindrel's own; ``address`` is where decoding stood, or None."""
    address: Optional[int]

class LoadError(Error):
    """A linker file or object file was refused; the reason says why."""

class LimitError(Error):
    """Decoding reached a read or text limit; ``address`` is where it stood."""

class GenerationWarning(UserWarning):
    """A call met prologs that only a later generation knows: the generation may be wrong."""

@dataclass(frozen=True, repr=False)
class Object:
    """One decoded object and, in ``children``, the objects it holds. Immutable; compares
    and hashes by value."""
    address: int
    size: int
    end: int
    kind: str
    text: str
    failed: bool
    wraps: bool
    name: Optional[str]
    target: Optional[int]
    children: Tuple[Object, ...]
    @property
    def raw_text(self) -> bytes:
        """The text's bytes, exactly as the listing holds them."""
    def to_dict(self) -> Dict[str, Any]:
        """The object as JSON-ready plain values (the dump's keys), its children alike."""
    def iter_objects(self) -> Iterator[Dict[str, Any]]:
        """This object and all it holds, depth first, as flat records with depth and parent."""

@dataclass(frozen=True, repr=False)
class Instruction:
    """One Saturn instruction: flow "falls", "cond-branch", "jump", "call", "return",
    "cond-return", "computed" or "stop". Immutable; compares and hashes by value."""
    address: int
    size: int
    text: str
    target: Optional[int]
    flow: str
    def to_dict(self) -> Dict[str, Any]:
        """The instruction as JSON-ready plain values (the dump's keys)."""

@dataclass(frozen=True, repr=False)
class Entry:
    """One entry of the listing. A top-level secondary is an entry of kind "DOCOL", size 5
    and text "::" with no children; its body follows as entries of their own.
    Decoder.decode(entry.address) gives the whole secondary. In a code view, ``row``
    says what a row is ("object", "code-object", "primitive-code", "reached-code",
    "instruction", "end-code"); only object rows have an object, only instruction rows
    an instruction."""
    address: int
    label: Optional[str]
    level: int
    object: Optional[Object]
    row: str
    instruction: Optional[Instruction]
    def to_dict(self) -> Dict[str, Any]:
        """The entry as the dump writes it: address, label, level, row, instruction and,
        for an object row, its object's fields."""
    def iter_objects(self) -> Iterator[Dict[str, Any]]:
        """Its object and all it holds as the flat records of Decoder.iter_objects()."""

@dataclass(frozen=True, repr=False)
class Reference:
    """One hit of Decoder.references(): role "use" (a pointer to the target) or
    "definition" (the object that stands at it)."""
    entry: int
    object: Optional[Object]
    role: str
    def to_dict(self) -> Dict[str, Any]:
        """The hit as JSON-ready plain values."""

class Symbols(Mapping[str, int]):
    """The symbol table of a linker file, read-only: each name to its address (the record
    read last); addresses(name) gives them all."""
    def __init__(self) -> None: ...
    def __getitem__(self, name: str) -> int: ...
    def __iter__(self) -> Iterator[str]: ...
    def __len__(self) -> int: ...
    def addresses(self, name: Union[str, bytes]) -> List[int]:
        """The addresses of every record with this name, ascending, each once."""
    def names_at(self, address: int) -> List[str]:
        """The names of the records with this address, in file order, each once."""
    def name_at(self, address: int) -> Optional[str]:
        """The label the listing shows at ``address``, or None."""
    def records(self) -> List[Tuple[str, int]]:
        """(name, address) for every record, in file order, repeats included."""

class Image:
    """The nibbles of an object file, one value 0 to 15 each. Immutable."""
    def __init__(self) -> None: ...
    @property
    def size(self) -> int:
        """The image's size in nibbles."""
    def __len__(self) -> int: ...
    def nibbles(self, start: int, count: int) -> bytes:
        """``count`` nibbles from ``start``, one nibble value a byte."""

def load_symbols(source: Union[str, os.PathLike[str], os.PathLike[bytes], BinaryIO]) -> Symbols:
    """Loads a linker file from a path or a binary file object; raises LoadError."""

def load_image(source: Union[str, os.PathLike[str], os.PathLike[bytes], BinaryIO]) -> Image:
    """Loads an object file from a path or a binary file object; raises LoadError."""

def load_symbols_bytes(data: Union[bytes, bytearray, memoryview],
                       name: Optional[str] = None) -> Symbols:
    """Loads a linker file from its bytes in memory; raises LoadError."""

def load_image_bytes(data: Union[bytes, bytearray, memoryview],
                     name: Optional[str] = None) -> Image:
    """Loads an object file from its bytes in memory; raises LoadError."""

class Walk(Iterator[Any]):
    """The listing's entries (Entry; for Decoder.iter_objects, flat records), decoded a
    batch at a time as they are pulled; threads may share one. Made by Decoder."""
    def __init__(self, *args: Any, **kwargs: Any) -> None: ...
    def __iter__(self) -> Walk: ...
    def __next__(self) -> Any: ...
    @property
    def met_later_prologs(self) -> Optional[bool]:
        """None while the walk goes on; then whether it met prologs of a later generation."""

class Decoder:
    """Decodes one image with one symbol table in one generation (1 to 5). Threads may
    share it (they take turns)."""
    def __init__(
        self,
        symbols: Symbols,
        image: Image,
        generation: int,
        *,
        reads_per_nibble: int = ...,
        reads_base: int = ...,
        text_bytes: int = ...,
        text: bool = ...,
        code: str = ...,
    ) -> None: ...
    @property
    def generation(self) -> int:
        """The generation it decodes, 1 to 5."""
    @property
    def code(self) -> str:
        """Its view of machine code: "hex", "asm" or "flow"."""
    @property
    def symbols(self) -> Symbols:
        """The symbol table it decodes with."""
    @property
    def image(self) -> Image:
        """The image it decodes."""
    @property
    def limits(self) -> Dict[str, int]:
        """Its limits: reads_per_nibble, reads_base, text_bytes, each counted as it stands,
        0 included (0 and 0 reads allow none); a field's largest value is no bound."""
    @property
    def text(self) -> bool:
        """Whether objects get their text and names (False: a faster walk that only counts
        objects, sizes and pointers, whose text limit counts 16 bytes for each object it
        records and whose reads count less; the listing always renders)."""
    @property
    def met_later_prologs(self) -> bool:
        """Whether the last call met prologs of a later generation."""
    def decode(self, address: int) -> Object:
        """The whole object at ``address`` as a tree."""
    def listing(self, start: int, length: Optional[int] = None) -> bytes:
        """Exactly the command line's standard output for these arguments."""
    def disassemble(self, start: int, end: int) -> List[Instruction]:
        """Saturn instructions swept from ``start``, reading no nibble at or after ``end``."""
    def walk(self, start: int = 0, length: Optional[int] = ...) -> Walk:
        """The listing's entries of the range from ``start`` (by default to the image's end;
        None: one object)."""
    def walk_one(self, start: int) -> Walk:
        """The entries of the listing of the one object at ``start``."""
    def iter_objects(
        self, start: int = 0, length: Optional[int] = ...
    ) -> Iterator[Dict[str, Any]]:
        """Every object of the range's entries, depth first, as flat records."""
    def references(
        self, target: Union[int, str, bytes], start: int = 0, length: Optional[int] = ...
    ) -> List[Reference]:
        """Every use and the definition of ``target`` (an address or a name) in the range."""
