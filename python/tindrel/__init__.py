"""Saturn calculator memory images read back as RPL source.

Load the linker file that the Saturn linker wrote for an image (its symbol
table) and the object file that holds the image, then decode objects as
trees, list a stretch of the image exactly as the ``tindrel`` command line
prints it, or walk the listing's entries one at a time::

    import tindrel
    symbols = tindrel.load_symbols("examples/demo.o")
    image = tindrel.load_image("examples/demo.bin")
    decoder = tindrel.Decoder(symbols, image, 5)
    print(decoder.decode(0x28).text)          # { # 1 { # 2 } :: # 5 ; }
    for entry in decoder.walk(0, image.size):
        print(hex(entry.address), entry.label, entry.object.kind)

``Decoder(..., code="asm")`` lists machine code as Saturn instructions (``"flow"``
also the code they reach): walks then yield code rows, each Entry saying its
``row``, and ``Decoder.disassemble(start, end)`` sweeps any stretch of the image.

Objects, entries, instructions and references are immutable values that compare by value;
``to_dict()`` gives JSON-ready dicts and ``Decoder.iter_objects()`` flat
records for ``pandas.DataFrame``. Names and texts are ``str`` in which each
byte is the Latin-1 character of the same value, so nothing is lost
(``Object.raw_text`` gives the bytes). Any number of threads may use the
module at once. Failures raise ``LoadError`` (a file refused) or
``LimitError`` (a read or text limit reached), both ``Error``s, or
``TypeError`` and ``ValueError`` for bad arguments; a call that met prologs
of a later generation issues a ``GenerationWarning``.
"""

import collections.abc
import dataclasses
import os
import warnings
from typing import Any, BinaryIO, Callable, Dict, Iterator, List, Optional, Tuple, Union

from . import _tindrel
from ._tindrel import Walk

__version__: str = _tindrel.__version__

_READS_PER_NIBBLE, _READS_BASE, _TEXT_BYTES = _tindrel.default_limits()

#: The length of a range that runs to the image's end, as the command line's
#: ``FFFFFFFF``: ranges are a start and a length, None being one object.
ALL = 0xFFFFFFFF


class Error(Exception):
    """Every failure of tindrel's own; ``address`` is where decoding stood, or None."""

    address: Optional[int] = None


class LoadError(Error):
    """A linker file or object file was refused; the reason says why."""


class LimitError(Error):
    """Decoding reached a read or text limit; ``address`` is where it stood."""


class GenerationWarning(UserWarning):
    """A call met prologs that only a later generation knows: the generation may be wrong."""


def _frozen(cls: Any) -> Any:
    """A frozen dataclass over the class's own documented slots, that pickles and copies."""
    cls = dataclasses.dataclass(frozen=True, repr=False)(cls)

    def __reduce__(self: Any) -> Tuple[Any, Tuple[Any, ...]]:
        return (type(self), tuple(getattr(self, field) for field in cls.__slots__))

    cls.__reduce__ = __reduce__
    return cls


@_frozen
class Object:
    """One decoded object and, in ``children``, the objects it holds.

    Immutable; compares and hashes by value. ``text`` is the object rendered as
    RPL source, as it stands inside a composite; each child's text is the slice
    of its parent's where it was rendered.
    """

    __slots__ = {
        "address": "Its first nibble (its prolog's, if it has one).",
        "size": "Nibbles from address to the address just past it, prolog included, counted "
        "round the end of the image when it wraps.",
        "end": "The address just past it, round the image's end when it wraps.",
        "kind": 'The prolog\'s name ("DOLIST", "DOCOL", "DOBINT", "SEMI", ...), or "PTR" for a '
        "pointer; an array's elements have their element type's kind.",
        "text": "The object as RPL source (str): each byte as the Latin-1 character of the "
        "same value, NUL included.",
        "failed": "It could not be read as its prolog says; its text ends in PTR and the "
        "prolog's value.",
        "wraps": "Reading it ran over the end of the image and went on from nibble 0.",
        "name": "A tagged object's tag, a directory variable's name, or None.",
        "target": "For a pointer, the address it points at; else None.",
        "children": "The objects it holds, in order (a composite's body without its SEMI, an "
        "array's elements, a directory's variables, a tagged object's object).",
    }
    address: int
    size: int
    end: int
    kind: str
    text: str
    failed: bool
    wraps: bool
    name: Optional[str]
    target: Optional[int]
    children: Tuple["Object", ...]

    @property
    def raw_text(self) -> bytes:
        """The text's bytes, exactly as the listing holds them."""
        return self.text.encode("latin-1")

    def to_dict(self) -> Dict[str, Any]:
        """The object as JSON-ready plain values (the dump's keys), its children alike."""
        return {
            "address": self.address,
            "size": self.size,
            "end": self.end,
            "kind": self.kind,
            "text": self.text,
            "failed": self.failed,
            "wraps": self.wraps,
            "name": self.name,
            "target": self.target,
            "children": [child.to_dict() for child in self.children],
        }

    def iter_objects(self) -> Iterator[Dict[str, Any]]:
        """This object and all it holds, depth first, as flat records: ``depth`` (0 for this
        one), ``parent`` (the address of the object that holds it, None for this one) and
        the fields of to_dict() without ``children``."""
        return _records(self, {})

    def __repr__(self) -> str:
        shown = self.text if len(self.text) <= 40 else self.text[:40] + "..."
        return f"<tindrel.Object {self.address:05X} {self.kind} {shown!r}>"


def _records(top: Object, entry: Dict[str, Any]) -> Iterator[Dict[str, Any]]:
    stack: List[Tuple[Object, int, Optional[int]]] = [(top, 0, None)]
    while stack:
        obj, depth, parent = stack.pop()
        yield dict(entry, depth=depth, parent=parent, address=obj.address, size=obj.size,
                   end=obj.end, kind=obj.kind, text=obj.text, failed=obj.failed,
                   wraps=obj.wraps, name=obj.name, target=obj.target)
        stack.extend((child, depth + 1, obj.address) for child in reversed(obj.children))


@_frozen
class Instruction:
    """One Saturn instruction, from Decoder.disassemble() or a code view's walk.

    Immutable; compares and hashes by value. ``text`` is in the classic assembler's
    mnemonics, the modifier from column 8; a test's GOYES or RTNYES follows as a second
    statement after one "\n"; targets and constants that a symbol names read "=NAME".
    Undefined nibbles and an instruction cut short are NIBHEX, with flow "stop".
    """

    __slots__ = {
        "address": "Its first nibble.",
        "size": "Its length in nibbles.",
        "text": "It as assembly (str): each byte as the Latin-1 character of the same value.",
        "target": "The absolute address a call, jump or branch goes to; else None.",
        "flow": 'What it does to the flow of control: "falls" (on to the next), '
        '"cond-branch" (to the target or on), "jump", "call", "return", "cond-return" '
        '(back or on), "computed" (to an address in a register) or "stop" (NIBHEX).',
    }
    address: int
    size: int
    text: str
    target: Optional[int]
    flow: str

    def to_dict(self) -> Dict[str, Any]:
        """The instruction as JSON-ready plain values (the dump's keys)."""
        return {"address": self.address, "size": self.size, "text": self.text,
                "target": self.target, "flow": self.flow}

    def __repr__(self) -> str:
        return f"<tindrel.Instruction {self.address:05X} {self.flow} {self.text!r}>"


@_frozen
class Entry:
    """One entry of the listing: the object at ``address``, under its ``label``, at the
    ``level`` of top-level secondaries it stands in; in a code view, any row of the
    listing.

    A top-level secondary is an entry of kind "DOCOL", size 5 and text "::" with no
    children: its body's objects follow as entries of their own, then its ";" at its
    level. ``Decoder.decode(entry.address)`` gives the whole secondary as one Object.

    In the code views ("asm", "flow") a code block is a row that opens it ("code-object",
    "primitive-code", or "reached-code" for code that the flow view reached), one
    "instruction" row for each instruction, holding it in ``instruction``, and an
    "end-code" row; these rows hold no object. Every other row is an "object" row.
    """

    __slots__ = {
        "address": "The address of its object, of its instruction or of its code block's "
        "opening; for an end-code row, the address just past the block.",
        "label": "The label the listing shows above it, or None.",
        "level": "The nesting of top-level secondaries and code blocks it stands in (0 "
        "outside any).",
        "object": 'Its object: for a top-level secondary only its "::" (size 5, no children); '
        'None for a code view\'s rows other than "object".',
        "row": 'What the row is: "object", or in a code view "code-object", '
        '"primitive-code", "reached-code", "instruction" or "end-code".',
        "instruction": 'For an "instruction" row, its Instruction; else None.',
    }
    address: int
    label: Optional[str]
    level: int
    object: Optional[Object]
    row: str
    instruction: Optional[Instruction]

    def to_dict(self) -> Dict[str, Any]:
        """The entry as the dump writes it: address, label, level, row, instruction (its
        to_dict() or None) and, for an object row, its object's fields."""
        record: Dict[str, Any] = {
            "address": self.address, "label": self.label, "level": self.level,
            "row": self.row,
            "instruction": None if self.instruction is None else self.instruction.to_dict(),
        }
        if self.object is not None:
            record.update(self.object.to_dict())
        return record

    def iter_objects(self) -> Iterator[Dict[str, Any]]:
        """Its object and all it holds as the flat records of Decoder.iter_objects(); none
        for a row without an object."""
        if self.object is None:
            return iter(())
        return _records(self.object, {"entry": self.address, "label": self.label,
                                      "level": self.level})

    def __repr__(self) -> str:
        if self.object is not None:
            shown = self.object.kind
        elif self.instruction is not None:
            shown = repr(self.instruction.text)
        else:
            shown = self.row
        return f"<tindrel.Entry {self.address:05X} level {self.level} {shown}>"


@_frozen
class Reference:
    """One hit of Decoder.references(): an object in the listing entry at ``entry`` that is
    a use of the target (``role`` "use": a pointer to it) or its definition (``role``
    "definition": the object that stands at it)."""

    __slots__ = {
        "entry": "The address of the listing entry that holds the object.",
        "object": "The object that uses or defines the target; None for a row of a code "
        "view's block (its opening or an instruction, at the entry's address).",
        "role": '"use" (it points at the target) or "definition" (it stands at the target).',
    }
    entry: int
    object: Optional[Object]
    role: str

    def to_dict(self) -> Dict[str, Any]:
        """The hit as JSON-ready plain values."""
        return {"entry": self.entry, "role": self.role,
                "object": self.object.to_dict() if self.object is not None else None}

    def __repr__(self) -> str:
        address = self.object.address if self.object is not None else self.entry
        return f"<tindrel.Reference {self.role} {address:05X} in {self.entry:05X}>"


class Symbols(collections.abc.Mapping):  # type: ignore[type-arg]
    """The symbol table of a linker file, read-only: a mapping from each name to its address.

    A name with several records maps to the one read last; ``addresses(name)`` gives them
    all. Made by load_symbols and load_symbols_bytes; shared safely by threads.
    """

    __slots__ = ("_table", "_by_name")

    def __init__(self) -> None:
        raise TypeError("Symbols are made by load_symbols or load_symbols_bytes")

    @classmethod
    def _made(cls, table: Any) -> "Symbols":
        made = cls.__new__(cls)
        made._table = table
        made._by_name = None
        return made

    def _names(self) -> Dict[str, int]:
        if self._by_name is None:
            by_name: Dict[str, int] = {}
            for name, address in self._table.records():
                by_name[name] = address
            self._by_name = by_name
        return self._by_name

    def __getitem__(self, name: str) -> int:
        return self._names()[name]

    def __contains__(self, name: object) -> bool:
        return name in self._names()

    def __iter__(self) -> Iterator[str]:
        return iter(self._names())

    def __len__(self) -> int:
        return len(self._names())

    def addresses(self, name: Union[str, bytes]) -> List[int]:
        """The addresses of every record with this name, ascending, each once."""
        name = _name_argument(name)
        if isinstance(name, str):
            try:
                name = name.encode("latin-1")
            except UnicodeEncodeError:
                return []  # no name of a linker file holds such a character
        return self._table.addresses(name)

    def names_at(self, address: int) -> List[str]:
        """The names of the records with this address, in file order, each once."""
        _check_address(address)
        return list(dict.fromkeys(name for name, at in self._table.records() if at == address))

    def name_at(self, address: int) -> Optional[str]:
        """The label the listing shows at ``address`` (the record read last with it), or None."""
        return self._table.name_at(address)

    def records(self) -> List[Tuple[str, int]]:
        """(name, address) for every record, in file order, repeats included."""
        return self._table.records()

    def __repr__(self) -> str:
        return f"<tindrel.Symbols of {len(self._table)} records>"


class Image:
    """The nibbles of an object file, one value 0 to 15 each. Immutable; made by load_image
    and load_image_bytes; shared safely by threads."""

    __slots__ = ("_data",)

    def __init__(self) -> None:
        raise TypeError("Images are made by load_image or load_image_bytes")

    @classmethod
    def _made(cls, data: Any) -> "Image":
        made = cls.__new__(cls)
        made._data = data
        return made

    @property
    def size(self) -> int:
        """The image's size in nibbles."""
        return len(self._data)

    def __len__(self) -> int:
        return len(self._data)

    def nibbles(self, start: int, count: int) -> bytes:
        """``count`` nibbles from ``start`` as bytes, one nibble value a byte."""
        return self._data.nibbles(start, count)

    def __repr__(self) -> str:
        return f"<tindrel.Image of {len(self._data)} nibbles>"


def _check_address(address: Any) -> None:
    if not isinstance(address, int) or isinstance(address, bool):
        raise TypeError(f"address must be an int, not {type(address).__name__}")


def _name_argument(name: Any) -> Union[str, bytes]:
    if not isinstance(name, (str, bytes)):
        raise TypeError(f"a name must be a str or bytes, not {type(name).__name__}")
    return name


_Source = Union[str, "os.PathLike[str]", "os.PathLike[bytes]", BinaryIO]


def _load(source: Any, call: str, from_path: Callable[[bytes], Any],
          from_bytes: Callable[[bytes, Optional[str]], Any]) -> Any:
    if isinstance(source, (str, os.PathLike)):
        return from_path(os.fsencode(source))
    if isinstance(source, (bytes, bytearray, memoryview)):
        raise TypeError(f"{call} takes a path or a binary file, not {type(source).__name__}; "
                        f"for bytes in memory call {call}_bytes(data)")
    read = getattr(source, "read", None)
    if not callable(read):
        raise TypeError(f"{call} takes a path (str or os.PathLike) or a binary file, not "
                        f"{type(source).__name__}")
    chunks = []
    while True:
        chunk = read()
        if isinstance(chunk, str):
            raise TypeError(f"{call} takes a binary file: open it with 'rb'")
        if not chunk:
            break
        chunks.append(bytes(chunk))
    name = getattr(source, "name", None)
    return from_bytes(b"".join(chunks), name if isinstance(name, str) else None)


def load_symbols(source: _Source) -> Symbols:
    """Loads a linker file from a path (str or os.PathLike) or from a binary file object,
    read to its end, by the command line's rules. Raises LoadError with the reason."""
    return Symbols._made(_load(source, "load_symbols", _tindrel.load_symbols_path,
                               _tindrel.load_symbols_bytes))


def load_image(source: _Source) -> Image:
    """Loads an object file from a path (str or os.PathLike) or from a binary file object,
    read to its end, by the command line's rules. Raises LoadError with the reason."""
    return Image._made(_load(source, "load_image", _tindrel.load_image_path,
                             _tindrel.load_image_bytes))


def load_symbols_bytes(data: Union[bytes, bytearray, memoryview],
                       name: Optional[str] = None) -> Symbols:
    """Loads a linker file from its bytes in memory; ``name`` is how messages name it."""
    return Symbols._made(_tindrel.load_symbols_bytes(data, name))


def load_image_bytes(data: Union[bytes, bytearray, memoryview],
                     name: Optional[str] = None) -> Image:
    """Loads an object file from its bytes in memory; ``name`` is how messages name it."""
    return Image._made(_tindrel.load_image_bytes(data, name))


class Decoder:
    """Decodes one image with one symbol table in one generation of the RPL (1 to 5, as the
    command line numbers them), within limits on the work of each call (the command
    line's by default).

    Any number of threads may share a decoder; they take turns. For threads that should
    run side by side, give each its own decoder. A call that met prologs of a later
    generation issues a GenerationWarning and sets ``met_later_prologs``.

    ``code`` is the view of machine code in listings, walks and references: "hex" (the
    default: every entry an object, the listing as it always was), "asm" (code objects
    and primitive code objects as code blocks of Saturn instructions) or "flow" ("asm",
    and the code that their calls, jumps and branches reach).
    """

    __slots__ = ("_core", "_symbols", "_image")

    def __init__(self, symbols: Symbols, image: Image, generation: int, *,
                 reads_per_nibble: int = _READS_PER_NIBBLE, reads_base: int = _READS_BASE,
                 text_bytes: int = _TEXT_BYTES, text: bool = True, code: str = "hex") -> None:
        if not isinstance(symbols, Symbols) or not isinstance(image, Image):
            raise TypeError("Decoder takes a Symbols and an Image (from load_symbols and "
                            f"load_image), not {type(symbols).__name__} and "
                            f"{type(image).__name__}")
        if not isinstance(generation, int) or isinstance(generation, bool):
            raise TypeError(f"the generation must be an int, not {type(generation).__name__}")
        if not isinstance(text, bool):
            raise TypeError(f"text must be a bool, not {type(text).__name__}")
        self._core = _tindrel.make_decoder(symbols._table, image._data, generation,
                                            reads_per_nibble, reads_base, text_bytes, text,
                                            code)
        self._symbols = symbols
        self._image = image

    @property
    def generation(self) -> int:
        """The generation it decodes, 1 to 5."""
        return self._core.generation

    @property
    def code(self) -> str:
        """Its view of machine code: "hex", "asm" or "flow"."""
        return self._core.code

    @property
    def symbols(self) -> Symbols:
        """The symbol table it decodes with."""
        return self._symbols

    @property
    def image(self) -> Image:
        """The image it decodes."""
        return self._image

    @property
    def limits(self) -> Dict[str, int]:
        """Its limits: reads_per_nibble, reads_base, text_bytes, each counted as it stands,
        0 included (0 and 0 reads allow none); a field's largest value is no bound."""
        reads_per_nibble, reads_base, text_bytes = self._core.limits
        return {"reads_per_nibble": reads_per_nibble, "reads_base": reads_base,
                "text_bytes": text_bytes}

    @property
    def text(self) -> bool:
        """Whether objects get their text and names (False: a faster walk that only counts
        objects, sizes and pointers, whose text limit counts 16 bytes for each object it
        records and whose reads count less; the listing always renders)."""
        return self._core.text

    @property
    def met_later_prologs(self) -> bool:
        """Whether the last call met prologs of a later generation (the generation may be
        wrong)."""
        return self._core.met_later_prologs

    def _warn(self) -> None:
        if self._core.met_later_prologs:
            warnings.warn(_tindrel.generation_hint(self.generation), GenerationWarning,
                          stacklevel=3)

    def decode(self, address: int) -> Object:
        """The whole object at ``address`` as a tree. ``address`` must leave 5 nibbles of the
        image for a prolog (ValueError otherwise)."""
        obj = self._core.decode(address)
        self._warn()
        return obj

    def listing(self, start: int, length: Optional[int] = None) -> bytes:
        """Exactly the bytes the command line writes to standard output for these inputs,
        this generation, ``start`` and ``length`` in nibbles (None: one object, a top-level
        secondary with its body)."""
        out = self._core.listing(start, length)
        self._warn()
        return out

    def disassemble(self, start: int, end: int) -> List[Instruction]:
        """Saturn instructions swept from ``start``, each where the one before ended, reading
        no nibble at or after ``end`` or the image's end (an instruction cut there is NIBHEX,
        flow "stop"), whatever the code view. Targets and constants are named from the
        symbols. A start past the image is a ValueError."""
        return self._core.disassemble(start, end)

    def walk(self, start: int = 0, length: Optional[int] = ALL) -> Walk:
        """The listing's entries (Entry) of the range, decoded as they are pulled: those that
        begin at ``start`` and after it, below start + length (by default, to the image's
        end; None: one object, as listing(start) lists it). A top-level secondary is an
        entry of size 5 with no children (its "::"); its body follows as entries of their
        own, then its ";". In a code view, code blocks come as rows (see Entry)."""
        return self._core.walk(start, length, False)

    def walk_one(self, start: int) -> Walk:
        """The entries of the listing of the one object at ``start``, as listing(start) lists
        it: walk(start, None)."""
        return self._core.walk(start, None, False)

    def iter_objects(self, start: int = 0, length: Optional[int] = ALL
                     ) -> Iterator[Dict[str, Any]]:
        """Every object of the range's entries (as for walk), depth first, as flat
        JSON-ready records that feed pandas.DataFrame: ``entry``, ``label`` and ``level`` of
        the entry it is in, ``depth`` (0 for the entry's object), ``parent`` (the address
        of the object that holds it, or None) and the fields of Object.to_dict() without
        ``children``. A code view's code rows hold no object and give no record."""
        return self._core.walk(start, length, True)

    def references(self, target: Union[int, str, bytes], start: int = 0,
                   length: Optional[int] = ALL) -> List[Reference]:
        """Every use and the definition of ``target`` in the range's entries (as for walk),
        in listing order: ``target`` an address, or a name standing for each address the
        linker file gives it (ValueError when it gives none). A use is a pointer to it;
        the definition is the object that stands at it; an object that is both is two
        hits, the definition first."""
        if isinstance(target, str):
            try:
                target = target.encode("latin-1")
            except UnicodeEncodeError:
                target = target.encode("utf-8", "surrogateescape")
        hits = self._core.references(target, start, length)
        self._warn()
        return hits


_tindrel._register(Object, Entry, Reference, Instruction, Error, LoadError, LimitError,
                   GenerationWarning)

__all__ = [
    "Decoder",
    "Entry",
    "Error",
    "GenerationWarning",
    "Image",
    "Instruction",
    "LimitError",
    "LoadError",
    "Object",
    "Reference",
    "Symbols",
    "Walk",
    "ALL",
    "__version__",
    "load_image",
    "load_image_bytes",
    "load_symbols",
    "load_symbols_bytes",
]
