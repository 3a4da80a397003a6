// Tindrel: Saturn calculator memory images read back as RPL source.
//
// Load the symbol table that the Saturn linker wrote for an image (its linker
// file) and the image itself (its object file), then decode objects as trees,
// list a stretch of the image exactly as the command line prints it, or walk
// the listing's entries one at a time.
//
// Nothing here throws an exception of the library's own: every call that can
// fail returns a Status. Calls that hand back a container (a vector, a
// string, an object tree) can throw std::bad_alloc where the standard library
// would, and exceptions thrown by a caller's callback pass through unchanged.
//
// Threads: Symbols, Image and Object are immutable once made and may be
// shared by any number of threads. A Decoder's const members may run from
// several threads at once; its other members, and a Walk, are for one thread
// at a time (see Decoder).
#pragma once

// The interface is C++20 (std::span, among others): say so before anything
// else fails.
#if (defined(_MSVC_LANG) && _MSVC_LANG < 202002L) || (!defined(_MSVC_LANG) && __cplusplus < 202002L)
#error "<tindrel/tindrel.h> needs C++20 or later: compile with -std=c++20 (or /std:c++20)"
#endif

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tindrel/export.h"
#include "tindrel/version.h"

namespace tindrel {

namespace detail {
struct SymbolData;
struct ImageData;
struct DecoderState;
struct WalkState;
struct TreeData;
struct TreeAccess;
}  // namespace detail

// The library's version as "MAJOR.MINOR.PATCH", the same as TINDREL_VERSION_STRING
// of the headers it was built with.
TINDREL_API std::string_view version() noexcept;

enum class StatusCode {
  kOk = 0,
  // An argument the call cannot take: a generation outside 1 to 5, an address
  // past the image or too close to its end for an object, an empty image.
  kInvalidArgument,
  // A linker file or object file was refused: missing, a folder, unreadable,
  // or not of its format. The message says which and why.
  kLoadFailed,
  // Decoding read its limit of nibbles (Limits::reads_per_nibble and
  // reads_base): a hostile image can make objects be read over and over.
  kReadLimit,
  // A text passed its limit (Limits::text_bytes).
  kTextLimit,
  // Memory ran out.
  kOutOfMemory,
  // The object cannot work: a default or moved-from Decoder or Walk.
  kInvalidState,
};
// The code's name in words: "ok", "invalid argument", "load failed", "read
// limit", "text limit", "out of memory", "invalid state"; "" for a value
// outside the enum.
[[nodiscard]] TINDREL_API std::string_view to_string(StatusCode code) noexcept;

// The outcome of a call: ok, or a code with a reason for people. The reason
// is the text that the command line writes on standard error after
// "tindrel: ". For the limits, and for running out of memory while decoding,
// address() is the address of the object being decoded when decoding
// stopped; otherwise it is empty.
class [[nodiscard]] TINDREL_API Status {
 public:
  Status() = default;
  Status(StatusCode code, std::string message, std::optional<std::uint32_t> address = {});

  [[nodiscard]] bool ok() const noexcept { return code_ == StatusCode::kOk; }
  [[nodiscard]] StatusCode code() const noexcept { return code_; }
  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  [[nodiscard]] std::optional<std::uint32_t> address() const noexcept { return address_; }

 private:
  StatusCode code_ = StatusCode::kOk;
  std::string message_;
  std::optional<std::uint32_t> address_;
};

// One record of a linker file: a name and the address it stands for. The
// name is the record's bytes up to the first NUL or blank, any other byte
// kept. It refers into the loaded table it came from, which lives while any
// Symbols, Decoder or Walk sharing that table lives; loading again into the
// same Symbols gives it a new table and leaves views into the old one valid
// only while some other holder keeps that one.
struct Symbol {
  std::string_view name;
  std::uint32_t address = 0;
};

// The symbol table of a linker file. A default Symbols is empty: every
// address then decodes as a pointer. Copies share the loaded table.
class TINDREL_API Symbols {
 public:
  Symbols();

  // The records stored, in file order (a name may appear more than once).
  std::size_t size() const noexcept;
  // REQUIRES: i < size().
  Symbol at(std::size_t i) const noexcept;
  // The label the listing shows at `address`: the name of the record read
  // last with that value, or nothing.
  std::optional<std::string_view> name_at(std::uint32_t address) const noexcept;
  // The addresses of the records with this name, ascending, each once.
  std::vector<std::uint32_t> find(std::string_view name) const;

 private:
  friend struct detail::SymbolData;
  std::shared_ptr<const detail::SymbolData> data_;
};

// The nibbles of an object file, one value 0 to 15 each, in address order.
// A default Image is empty and cannot be decoded. Copies share the loaded image.
class TINDREL_API Image {
 public:
  Image();

  std::uint32_t size() const noexcept;  // in nibbles
  std::span<const std::uint8_t> nibbles() const noexcept;

 private:
  friend struct detail::ImageData;
  std::shared_ptr<const detail::ImageData> data_;
};

// Told of a large block that the library is about to fill (the listing's
// text, an image read from disk), so that the host may back it with huge
// pages or the like. It must not free or move the block. On Linux a block of
// 4 MiB or more is taken starting and ending on a 2 MiB boundary, so that huge
// pages can cover all of it; a listing's text that has grown since need not.
using BlockHint = void (*)(void* block, std::size_t bytes);

// The platform's hint, the default for load_image and for a decoder's
// listing: on Linux, huge pages for blocks of 4 MiB and more, the first
// 32 MiB of a block taken at once (a listing touches every page of tens of
// megabytes once); elsewhere it does nothing.
TINDREL_API void platform_block_hint(void* block, std::size_t bytes) noexcept;

// Starts, in the background, the threads that a decoder's listings take
// beside the calling thread, for `threads` as Decoder::set_threads counts
// them (0 for the processors available), and returns at once: a program
// that lists a large range soon after, as the command line does, can load
// its inputs meanwhile. Listings start them themselves otherwise. Once
// started, they wait for listings until the process ends.
TINDREL_API void prepare_listing_threads(unsigned threads = 0) noexcept;

// The loaders take the command line's acceptance rules exactly. On success
// `out` holds the new table or image; on failure it is left empty and the
// status (kLoadFailed, or kOutOfMemory) says why, naming the file as
// "linker file PATH" or "object file PATH". A path may name a pipe or any
// other stream; it is read to its end. Loading into a Symbols or Image
// replaces its contents; decoders made before keep the contents they had.
// Names in the messages are escaped as escape_for_message does. A null
// `hint` gives no hint.
[[nodiscard]] TINDREL_API Status load_symbols(std::string_view path, Symbols& out);
[[nodiscard]] TINDREL_API Status load_image(std::string_view path, Image& out,
                                            BlockHint hint = platform_block_hint);
// The same from bytes in memory; `name`, when given, is how the messages name
// the input (a path, a URL, a file picker's name). The bytes are copied.
[[nodiscard]] TINDREL_API Status load_symbols_bytes(std::span<const std::byte> bytes, Symbols& out,
                                                    std::string_view name = {});
[[nodiscard]] TINDREL_API Status load_image_bytes(std::span<const std::byte> bytes, Image& out,
                                                  std::string_view name = {});

// The kinds of object: one for each row of the prolog table, in its order,
// then PTR for any other address (a pointer, named or not).
enum class Kind : std::uint8_t {
  DOBINT,
  DOREAL,
  DOEREL,
  DOCMP,
  DOECMP,
  DOCHAR,
  DOARRY,
  DOLNKARRY,
  DOCSTR,
  DOHSTR,
  DOHXS,
  DOLIST,
  DOSYMB,
  DOCOL,
  DOCODE,
  DOIDNT,
  DOLAM,
  DOROMP,
  SEMI,
  DORRP,
  DOEXT,
  DOTAG,
  DOGROB,
  DOLIB,
  DOBAK,
  DOEXT0,
  DOEXT1,
  DOACPTR,
  DOEXT2,
  DOEXT3,
  DOEXT4,
  DOINT,
  DOLNGREAL,
  DOLNGCMP,
  DOFLASHP,
  DOAPLET,
  DOMINIFONT,
  DOMATRIX,
  PTR,
};
inline constexpr std::size_t kKindCount = static_cast<std::size_t>(Kind::PTR) + 1;
// The kind's name, as the prolog table spells it ("DOLIST", "SEMI", "PTR"):
// static storage, never dangling. A value outside the enum gives "".
[[nodiscard]] TINDREL_API std::string_view kind_name(Kind kind) noexcept;

// One object as the decoder read it: a handle on one node of a tree that the
// decoder built. Every object of a tree shares the tree's one text and its
// nodes; copies are cheap, and the tree lives while any object of it lives,
// so nothing an object hands out (text, name, children) dangles while the
// object it came from, or any copy of one of the tree's objects, lives.
// Objects are immutable, and may be read from any number of threads at once.
//
// The fields, the same in every face (C++, Python's to_dict, the JSON Lines
// dump, the explorer):
//   address   its first nibble (its prolog's, if it has one)
//   size      nibbles from address to the address just past the object,
//             prolog included, counted round the end of the image when the
//             object wraps; the image's size for an object that goes once
//             round it
//   end       the address just past the object, round the image's end:
//             (address + size) modulo the image's size
//   kind      the prolog's name ("DOLIST", "DOCOL", "DOBINT", "SEMI", ...),
//             or "PTR" for any other address; an array's elements have their
//             element type's kind
//   text      the object rendered as it stands inside a composite (a
//             secondary in full, with its body and ";"); any byte may occur,
//             NUL included; empty when the decoder renders no text
//   failed    it could not be read as its prolog says; its text ends in "PTR"
//             and the prolog's value, as the listing shows it
//   wraps     reading it ran over the end of the image and went on from
//             nibble 0 (or it points, as a linked array may, at a place
//             reached that way)
//   name      the tag of a tagged object's child; a variable's name in a
//             directory (absent when no text is rendered)
//   target    for a pointer (kind PTR): the address it points at
//   children  the objects of a composite's body in order (without its
//             closing SEMI), an array's elements, a linked array's elements,
//             a directory's variables, a tagged object's object; each
//             child's text is the exact slice of its parent's text where it
//             was rendered
// A default Object is empty: address, size and end 0, kind PTR, no text, no
// children.
class TINDREL_API Object {
 public:
  class Children;

  Object() noexcept;

  [[nodiscard]] std::uint32_t address() const noexcept;
  [[nodiscard]] std::uint32_t size() const noexcept;
  [[nodiscard]] std::uint32_t end() const noexcept;
  [[nodiscard]] std::string_view kind() const noexcept;
  [[nodiscard]] Kind kind_id() const noexcept;
  [[nodiscard]] std::string_view text() const noexcept;
  [[nodiscard]] bool failed() const noexcept;
  [[nodiscard]] bool wraps() const noexcept;
  [[nodiscard]] std::optional<std::string_view> name() const noexcept;
  [[nodiscard]] std::optional<std::uint32_t> target() const noexcept;
  [[nodiscard]] Children children() const noexcept;
  // Objects in this one's subtree, itself included, and the i-th of them in
  // depth-first order (0 is this object). REQUIRES: i < subtree_size().
  [[nodiscard]] std::size_t subtree_size() const noexcept;
  [[nodiscard]] Object subtree_at(std::size_t i) const noexcept;
  // Whether two handles name the same node of the same tree.
  [[nodiscard]] bool same(const Object& other) const noexcept {
    return tree_ == other.tree_ && index_ == other.index_;
  }

 private:
  friend struct detail::TreeAccess;
  Object(std::shared_ptr<const detail::TreeData> tree, std::uint32_t index) noexcept
      : tree_(std::move(tree)), index_(index) {}
  std::shared_ptr<const detail::TreeData> tree_;
  std::uint32_t index_ = 0;
};

// An object's children in order, as a forward range of Objects.
class TINDREL_API Object::Children {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Object;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Object;
    iterator() = default;
    [[nodiscard]] Object operator*() const noexcept;
    iterator& operator++() noexcept;
    iterator operator++(int) noexcept {
      iterator before = *this;
      ++*this;
      return before;
    }
    [[nodiscard]] bool operator==(const iterator& other) const noexcept {
      return index_ == other.index_;
    }

   private:
    friend class Children;
    iterator(std::shared_ptr<const detail::TreeData> tree, std::uint32_t index) noexcept
        : tree_(std::move(tree)), index_(index) {}
    std::shared_ptr<const detail::TreeData> tree_;
    std::uint32_t index_ = 0;
  };

  Children() = default;
  [[nodiscard]] iterator begin() const noexcept;
  [[nodiscard]] iterator end() const noexcept;
  [[nodiscard]] bool empty() const noexcept { return first_ == end_; }
  // Counts them: linear in their number.
  [[nodiscard]] std::size_t size() const noexcept;

 private:
  friend class Object;
  std::shared_ptr<const detail::TreeData> tree_;
  std::uint32_t first_ = 0;
  std::uint32_t end_ = 0;
};

// How the listing shows machine code (Decoder::set_code). kHex, the default,
// is the listing as it always was: every entry an object. kAsm lists code
// objects (DOCODE, length 5 or more, body within the image) and primitive
// code objects (whose first five nibbles point just past them) as code
// blocks of Saturn instructions. kFlow also lists as code the entries that
// the blocks' calls, jumps and branches reach, found in rounds of kAsm.
enum class CodeView : std::uint8_t { kHex, kAsm, kFlow };
// "hex", "asm", "flow"; "" for a value outside the enum.
[[nodiscard]] TINDREL_API std::string_view to_string(CodeView view) noexcept;

// What an instruction does to the flow of control.
enum class Flow : std::uint8_t {
  kFalls,       // on to the next instruction
  kCondBranch,  // to the target or on
  kJump,        // to the target
  kCall,        // to the target, and back after it
  kReturn,      // back to the caller
  kCondReturn,  // back to the caller or on
  kComputed,    // to an address held in a register
  kStop,        // undefined or cut short: NIBHEX
};
// "falls", "cond-branch", "jump", "call", "return", "cond-return",
// "computed", "stop"; "" for a value outside the enum.
[[nodiscard]] TINDREL_API std::string_view to_string(Flow flow) noexcept;

// One Saturn instruction, in the classic assembler's text: the opcode, its
// modifier from column 8, a test's GOYES or RTNYES as a second statement
// after one "\n"; targets and 5-nibble constants that a symbol names as
// "=NAME" (the name the listing shows at that address). Undefined nibbles
// and an instruction cut short are NIBHEX with flow kStop.
struct Instruction {
  std::uint32_t address = 0;
  std::uint32_t size = 0;  // nibbles
  std::string text;
  std::optional<std::uint32_t> target;  // absolute, for calls, jumps and branches
  Flow flow = Flow::kStop;
};

// What a row of a walk is. In kHex every row is an object. In the code
// views a code block is a row that opens it (kCodeObject, kPrimitiveCode,
// or kReachedCode for code that the flow view reached), a row for each
// instruction, and a kEndCode row; the listing lays these rows out.
enum class Row : std::uint8_t {
  kObject,
  kCodeObject,
  kPrimitiveCode,
  kReachedCode,
  kInstruction,
  kEndCode,
};
// "object", "code-object", "primitive-code", "reached-code", "instruction",
// "end-code"; "" for a value outside the enum.
[[nodiscard]] TINDREL_API std::string_view to_string(Row row) noexcept;

// One entry of the listing, as the listing shows it: the object at
// `address`, under its label if it has one, at the nesting `level` of the
// top-level secondaries it stands in. A top-level secondary is an entry of
// size 5, kind "DOCOL" and text "::" with no children: its body's objects
// follow as entries of their own, then its ";" at the secondary's level.
// Decoder::decode gives the whole secondary as one tree.
struct Entry {
  std::uint32_t address = 0;
  // The listing's label at `address`; the entry owns it, so it outlives the
  // decoder and its Symbols.
  std::optional<std::string> label;
  std::uint32_t level = 0;
  Object object;
  // In the code views, what the row is. Only kObject rows have an object;
  // `instruction` is the row's instruction (kInstruction), else empty.
  Row row = Row::kObject;
  Instruction instruction;
};

// Bounds on the work of one call. The defaults are the command line's: far
// above what any real image needs, yet bounds on hostile ones. Every field
// counts as it stands, zero included (reads_per_nibble 0 leaves reads_base
// alone as the bound); the largest value of a field is no bound from it.
struct Limits {
  // Nibbles one call may read: reads_per_nibble for each nibble of the image
  // plus reads_base. A hostile image can make objects be read over and over.
  std::uint64_t reads_per_nibble = 1024;
  std::uint64_t reads_base = std::uint64_t{64} << 20;
  // Bytes of text one call may render, counted as the listing of the call's
  // range lays it out (label, address and nibble columns included): the
  // listing, a walk, an object's tree. It is checked as the text's room
  // grows, in steps of at least 256 bytes. A walk without text counts 16
  // bytes for each object it records instead, and ends with kTextLimit at
  // the entry that passes the limit.
  std::uint32_t text_bytes = 256u << 20;
};

// The listing's entries, pulled one at a time; made by Decoder::walk. A walk
// decodes with a state of its own (its decoder's generation, limits and text
// setting at the time it was made), keeps the inputs' loaded contents alive,
// and is for one thread at a time; its decoder may be used or dropped
// meanwhile. A default or moved-from Walk yields nothing and its status is
// kInvalidState.
class TINDREL_API Walk {
 public:
  Walk();
  ~Walk();
  Walk(Walk&&) noexcept;
  Walk& operator=(Walk&&) noexcept;
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // The next entry into `entry`, whose storage is reused when nothing else
  // holds it (an object copied out of it keeps its own tree); false once the
  // walk has ended, at its end or at a limit: status() then says which.
  [[nodiscard]] bool next(Entry& entry);
  // kOk while the walk goes on and when it reached its end; otherwise the
  // status of what ended it: the same code, address and reason as the
  // listing of the same range would end with (kInvalidArgument for a start
  // it could not take, kReadLimit, kTextLimit, kOutOfMemory), or
  // kInvalidState for a default or moved-from walk.
  [[nodiscard]] const Status& status() const noexcept;
  // As Decoder::met_later_prologs, for the entries handed over so far.
  [[nodiscard]] bool met_later_prologs() const noexcept;

 private:
  friend class Decoder;
  std::unique_ptr<detail::WalkState> state_;
};

// A hit of Decoder::references: an object of `entry` that points at the
// target (a use) or stands at it (its definition, labelled or not). An
// object that does both is two hits, the definition first. In a code view a
// code block's opening row, or an instruction inside a block, that stands at
// the target is its definition, and an instruction whose target it is uses
// it; such hits have an empty object, and the entry holds the instruction.
// The entry is valid during the call; the object may be kept.
enum class Role : std::uint8_t { kUse, kDefinition };
[[nodiscard]] TINDREL_API std::string_view to_string(Role role) noexcept;  // "use", "definition"
struct Reference {
  const Entry* entry = nullptr;
  Object object;
  Role role = Role::kUse;
};

// Decodes one image with one symbol table in one generation of the RPL
// (1 to 5, as the command line numbers them), and keeps the loaded contents
// of both inputs alive.
//
// Ranges: every call that covers a stretch of the image takes `start` and an
// optional `length`, as the command line does: the objects that begin at
// `start` and after it, below start + length (cut at the image's last object
// position, its size minus 4); no length is one object, a top-level
// secondary with its body and ";".
//
// Threads: the const members may run on one decoder from any number of
// threads at once, as long as no non-const member runs meanwhile. The
// non-const members (the decoding calls, which keep what they found for
// met_later_prologs, and the setters) are for one thread at a time; give
// each thread its own decoder to decode in parallel.
//
// A default or moved-from Decoder cannot work: status() and every call
// return kInvalidState.
class TINDREL_API Decoder {
 public:
  Decoder() noexcept;
  // A generation outside 1 to 5 or an empty image make every call fail with
  // kInvalidArgument, saying so; running out of memory here, with
  // kOutOfMemory. status() tells which before any call.
  Decoder(const Symbols& symbols, const Image& image, int generation) noexcept;
  ~Decoder();
  Decoder(Decoder&&) noexcept;
  Decoder& operator=(Decoder&&) noexcept;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Whether the decoder can work: kOk, or the status every call returns
  // (kInvalidArgument, kOutOfMemory, kInvalidState).
  [[nodiscard]] const Status& status() const noexcept;
  [[nodiscard]] int generation() const noexcept;
  [[nodiscard]] const Limits& limits() const noexcept;
  void set_limits(const Limits& limits) noexcept;
  // Whether decode and walks render text (on by default). Off, objects have
  // no text and no names: for studies that count objects, sizes and
  // pointers. Such a walk counts fewer reads, and its text limit counts the
  // objects it records (see Limits::text_bytes): it gives the entries the
  // walk with text gives and may end elsewhere, earlier at that bound or
  // later at the read limit. The listing always renders.
  void set_text(bool render) noexcept;
  [[nodiscard]] bool text() const noexcept;
  // The threads a listing (listing, write_listing), and a visited walk
  // without text of the hex view (walk with a visit), may use: 0, the
  // default, for the processors available to the process, with one for
  // ranges too small to gain from more; any other count is used whatever the
  // range's size. The listing's bytes and status, and the walk's entries and
  // status, are the same for every count; a walk calls its visit on the
  // calling thread, in order, whatever the count.
  // The threads started for listings are kept, waiting, until the process
  // ends, and so is the largest text store (4 MiB or more) that a listing
  // freed, one at most, for the next listing to reuse.
  void set_threads(unsigned count) noexcept;
  [[nodiscard]] unsigned threads() const noexcept;
  // The view of machine code in the listing and in walks (kHex by default);
  // decode is not affected.
  void set_code(CodeView view) noexcept;
  [[nodiscard]] CodeView code() const noexcept;
  // The hint for the listing's text; platform_block_hint by default, null
  // for none.
  void set_block_hint(BlockHint hint) noexcept;
  // Told now and then, during a listing, of the address the listing has
  // reached, so that a caller can show progress; none by default. Called on
  // the decoding thread. What it throws passes through the call, but for
  // std::bad_alloc and std::length_error, which end the listing with
  // kOutOfMemory.
  void set_progress(std::function<void(std::uint32_t reached)> progress);

  // The object at `address` as a tree, a top-level secondary in full.
  // `address` must leave five nibbles of the image for a prolog
  // (kInvalidArgument otherwise). It succeeds where the listing of that one
  // object succeeds and fails with the same code and address where that
  // fails (kReadLimit, kTextLimit, kOutOfMemory); `out` is left as a default
  // Object on failure.
  [[nodiscard]] Status decode(std::uint32_t address, Object& out);

  // Exactly the bytes the command line writes to standard output for these
  // inputs, this generation and this range. The same statuses as decode; on
  // failure `out` is left empty.
  [[nodiscard]] Status listing(std::uint32_t start, std::optional<std::uint32_t> length,
                               std::string& out);
  // The same, handing the bytes to `write` once, on success only; they are
  // valid during the call. The pieces of a listing made on several threads
  // are closed up in place into one block first, on the listing's threads
  // (copied into a new one in the rare case they cannot be), so that this
  // costs little more than write_listing_pieces does.
  [[nodiscard]] Status write_listing(std::uint32_t start, std::optional<std::uint32_t> length,
                                     const std::function<void(std::string_view bytes)>& write);
  // The same bytes as pieces, in order, handed to `write` once, on success
  // only, with no copy (for a gathered write); no piece is empty.
  [[nodiscard]] Status write_listing_pieces(
      std::uint32_t start, std::optional<std::uint32_t> length,
      const std::function<void(std::span<const std::string_view> pieces)>& write);

  // The listing's entries of the range, in order, one at a time, so that a
  // whole ROM is never held as one tree. `visit` returns false to stop early
  // (still kOk). The entries handed over before a limit ended the walk
  // stand; with text the walk ends where the listing of the range ends, with
  // the same status (without, see set_text). Each call's read limit counts
  // the whole walk. What `visit`
  // throws passes on to the caller untouched (a std::bad_alloc too, which
  // the walk's own work would report as kOutOfMemory), ending the walk.
  // Without text, in the hex view, the walk may decode stretches of the
  // range ahead on the decoder's threads (see set_threads); the objects of a
  // stretch's entries then share one tree, which an object kept keeps
  // whole, a few thousand entries' nodes.
  [[nodiscard]] Status walk(std::uint32_t start, std::optional<std::uint32_t> length,
                            const std::function<bool(const Entry& entry)>& visit);
  // The same entries, pulled: see Walk.
  [[nodiscard]] Walk walk(std::uint32_t start, std::optional<std::uint32_t> length) const;

  // Where used: every object of the range's entries (their children
  // included) that points at `target` or stands at it, in listing order,
  // handed to `visit`, which returns false to stop early. The walk's
  // statuses.
  [[nodiscard]] Status references(std::uint32_t target, std::uint32_t start,
                                  std::optional<std::uint32_t> length,
                                  const std::function<bool(const Reference& hit)>& visit);
  // The same for every address that `name` stands for in the linker file;
  // kInvalidArgument when it names none.
  [[nodiscard]] Status references(std::string_view name, std::uint32_t start,
                                  std::optional<std::uint32_t> length,
                                  const std::function<bool(const Reference& hit)>& visit);

  // A linear sweep of Saturn instructions from `start`: each begins where
  // the one before ended, and no nibble at or after min(end, image size) is
  // read (an instruction cut by it is NIBHEX). Targets and constants are
  // named from the decoder's symbols. `visit` returns false to stop early.
  // kInvalidArgument for a start past the image.
  [[nodiscard]] Status disassemble(
      std::uint32_t start, std::uint32_t end,
      const std::function<bool(const Instruction& instruction)>& visit) const;

  // Whether the last call showed prologs that this generation does not know
  // (those of a later one) by their bare names: the usual sign that the
  // generation is wrong.
  [[nodiscard]] bool met_later_prologs() const noexcept;

 private:
  Status references_of(std::span<const std::uint32_t> targets, std::uint32_t start,
                       std::optional<std::uint32_t> length,
                       const std::function<bool(const Reference& hit)>& visit);
  std::unique_ptr<detail::DecoderState> state_;
  // Why a decoder without a state cannot work: default or moved from, or
  // out of memory when it was made.
  StatusCode stateless_ = StatusCode::kInvalidState;
};

// ---------------------------------------------------------------------------
// Arguments and messages: the command line's rules for reading its number
// arguments, the wording of its warnings, and how arbitrary bytes appear in
// a message, so that every client reads and says them alike.

enum class NumberBase {
  // As atol reads: blanks, one sign, then decimal digits.
  kDecimal = 10,
  // As strtoul reads in base 16: blanks, one sign, an optional "0x" or "0X"
  // before a hexadecimal digit, then hexadecimal digits of either case.
  kHexadecimal = 16,
};

// What reading a number met besides its value, worth a warning.
enum class NumberNote {
  kNone,
  // The text was not entirely a number of its base (after the blanks, the
  // sign and "0x"), so it was read in part, or as 0.
  kReadInPart,
  // Hexadecimal with more than eight significant digits: read as FFFFFFFF
  // before the sign was applied.
  kBeyond32Bits,
};

// A number argument as read. Decimal: the digits' value with its sign,
// saturated at the range of std::int64_t. Hexadecimal: 0 to FFFFFFFF, a
// minus negating the value modulo 2^32. Reading stops at the first byte that
// is not a digit of the base; text without a digit there reads as 0.
struct Number {
  std::int64_t value = 0;
  NumberNote note = NumberNote::kNone;
};

[[nodiscard]] TINDREL_API Number read_number(std::string_view text, NumberBase base) noexcept;

// The warning the command line writes (after "tindrel: warning: ") for the
// argument `text`, called `what` ("the start address"), read as `number`; empty
// when number.note is kNone. The text is quoted and escaped; the value is
// shown as read, hexadecimal in upper case:
//   the length "14h" is not entirely a hexadecimal number; it was read as 14
//   the length "123456789" is beyond 32 bits; it was read as FFFFFFFF
[[nodiscard]] TINDREL_API std::string number_warning(std::string_view what, std::string_view text,
                                                     NumberBase base, const Number& number);

// `bytes` made fit for one line of a message on a terminal: bytes below 20
// hex, 7F and above are written as "\n", "\t", "\r" or "\xHH" (upper-case
// digits), and a backslash as "\\"; every other byte is kept. Statuses that
// name a file or echo an argument use it.
[[nodiscard]] TINDREL_API std::string escape_for_message(std::string_view bytes);

// A number of bytes as messages give it: "256 MiB" for whole mebibytes,
// otherwise "1000 bytes".
[[nodiscard]] TINDREL_API std::string byte_count_text(std::uint64_t bytes);

// The warning the command line writes (after "tindrel: warning: ") when a
// listing met prologs that `generation` does not know (see
// Decoder::met_later_prologs): "prologs that generation 2 does not know were
// met and shown as bare names; the generation may be wrong".
[[nodiscard]] TINDREL_API std::string later_prologs_warning(int generation);

}  // namespace tindrel
