// Rendering objects of the image as RPL source text, through the context of
// one run, and recording them as a tree while they are rendered.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input/input.h"
#include "text/text.h"
#include "tree/tree.h"

namespace tindrel {

// At most this many objects are open inside one another; an object nested
// deeper fails like a failing object, so hostile nesting cannot exhaust the
// stack.
inline constexpr std::uint32_t kMaxNesting = 256;

// What decoding one run needs: the image through its reader, the symbols,
// the generation, and the objects open. Built by decode_context, which
// resolves each symbol's prolog once for the run's generation.
struct DecodeContext {
  NibbleReader reader;
  const SymbolTable* symbols = nullptr;
  std::uint32_t rpl_mask = 0;  // 1, 3, 7, 15 or 31 for generations 1 to 5
  // Per symbol entry: its row of the prolog table when usable in this
  // generation, kPrologLater when the row belongs to a later one, else kPrologNone.
  std::vector<std::uint8_t> prolog_rows;
  // One bit per symbol entry whose name may decide how the listing lays an
  // object out ("::", ";", a directory's "DIR\n..."): a walk without text
  // asks for every entry.
  std::vector<std::uint64_t> layout_names;
  // The symbols that a walk without text tells apart from a plain pointer
  // (those with a prolog row or a layout name), by value, in a table small
  // enough to stay in the nearest cache: each slot the value above the entry
  // number + 1, 0 when empty; bare_mask + 1 slots, a power of two. Shared,
  // since each of a listing's threads copies the context, and a hostile
  // linker file can make it two megabytes; held as an array, so that a lookup
  // reaches the slots in one load from the context.
  std::shared_ptr<const std::uint64_t[]> bare_slots;
  std::uint32_t bare_mask = 0;
  std::uint32_t nesting = 0;  // objects open inside one another right now
  // Composite bodies open right now, and the work done when the outermost of
  // them began: together they may read no more nibbles than the image holds.
  std::uint32_t open_bodies = 0;
  std::uint64_t bodies_began = 0;
  // Set when a prolog of a later generation was shown as its bare name: the
  // usual sign that the run names the wrong generation.
  bool later_prolog_met = false;
  // A secondary at depth 0 shows only "::" and the listing lays out its body;
  // set, it is rendered whole, as inside a composite.
  bool whole_secondaries = false;
  TreeRecorder* tree = nullptr;  // records the objects when set
  // Set, an object at depth 0 is rendered without text unless its text may
  // decide how the listing lays it out (a "::", a ";", a directory, a
  // symbol's name): for walks without text, which record objects.
  bool bare = false;
};

// The context for decoding `image` with `symbols` in the generation of
// `rpl_mask`: each symbol's prolog row is resolved here, once for the run.
// The context refers to both inputs, which must outlive it. The read budget
// starts unbounded.
DecodeContext decode_context(const NibbleImage& image, const SymbolTable& symbols,
                             std::uint32_t rpl_mask);

// Appends the object at `start`, rendered at depth 0, to `text` (none when
// null) and returns the address just past it (past the prolog only when the
// object failed).
std::uint32_t render_object(DecodeContext& ctx, std::uint32_t start, TextBuf* text);

// The same, but the text is appended only where it may decide how the
// listing lays the object out (a "::", a ";", a directory, a symbol's name
// that reads as one): for passes that neither lay out nor record, such as
// the flow view's rounds.
std::uint32_t render_object_layout(DecodeContext& ctx, std::uint32_t start, TextBuf& text);

inline std::size_t decode_bare_slot(std::uint32_t value, std::size_t mask) {
  return (value * 0x9E3779B1u >> 7) & mask;
}
// sym_lookup for the symbols in bare_slots; kNoSymbol for every other
// value, which a walk without text shows as a plain pointer all the same.
inline std::uint32_t decode_lookup_bare(const DecodeContext& ctx, std::uint32_t value) {
  const std::uint64_t* const slots = ctx.bare_slots.get();
  const std::size_t mask = ctx.bare_mask;
  for (std::size_t slot = decode_bare_slot(value, mask);; slot = (slot + 1) & mask) {
    const std::uint64_t held = slots[slot];
    if (held == 0) return kNoSymbol;
    if (held >> 32 == value) return static_cast<std::uint32_t>(held) - 1u;
  }
}

// For a walk without text: the object at `start`, at depth 0, when it is a
// plain pointer clear of the image's end (no symbol that is a prolog or a
// layout name has its value), recorded and read as render_object would;
// the address past it. 0, with nothing read or recorded, for any other.
// Inline: most entries of a ROM are such pointers.
[[gnu::always_inline]] inline std::uint32_t render_bare_pointer(DecodeContext& ctx,
                                                                std::uint32_t start) {
  NibbleReader& reader = ctx.reader;
  // Clear of the end, the prolog comes in one load and the cursor cannot wrap.
  if (start >= reader.size || reader.size - start < 8) return 0;
  nib_check_budget(reader);
  const std::uint32_t prolog = nib_peek_field(reader, start, 5);
  if (decode_lookup_bare(ctx, prolog) != kNoSymbol) return 0;
  reader.budget.used += 5;
  tree_pointer(*ctx.tree, start, reader.wraps, reader.wraps, 0, 0, kPrologNone, prolog);
  return start + 5;
}

// "PTR %X": an object with no symbol for its prolog, or one that failed.
inline void decode_append_ptr(TextBuf* text, std::uint32_t value) {
  if (text == nullptr) return;
  char* const room = buf_room(*text, 12);
  char* out = std::copy_n("PTR ", 4, room);
  buf_commit(*text, static_cast<std::uint32_t>(buf_format_hex(out, value, 0) - room));
}

// For a walk with text, the two objects most common at the top of a
// listing that no layout reads: a pointer (no symbol, or one that is neither
// a prolog, not even a later one, nor a layout name) and a bint.
struct TextAtom {
  std::uint32_t prolog = 0;
  std::uint32_t symbol = kNoSymbol;
  std::uint8_t row = kPrologNone;
  std::uint32_t value = 0;   // a bint's
  std::uint32_t length = 0;  // of its text
  std::uint32_t body = 0;    // its nibbles past the prolog: none for a pointer
};
inline constexpr auto kBintRow = static_cast<std::uint8_t>(Kind::DOBINT);
// Whether the object at `start`, at depth 0 and outside any body, clear of
// the image's end, is such an object, and if so what render_text_atom will
// show. Reads nothing.
[[gnu::always_inline]] inline bool decode_peek_atom(DecodeContext& ctx, std::uint32_t start,
                                                    TextAtom& out) {
  NibbleReader& reader = ctx.reader;
  if (ctx.bare || ctx.nesting != 0 || start >= reader.size || reader.size - start < 18)
    return false;
  out.prolog = nib_peek_field(reader, start, 5);
  // The small table holds every prolog and layout name: most objects that
  // are no pointer end here. A later prolog is there too, and takes the long
  // way.
  const std::uint32_t held = decode_lookup_bare(ctx, out.prolog);
  if (held != kNoSymbol) {
    if (ctx.prolog_rows[held] != kBintRow) return false;
    out.symbol = held;
    out.row = kBintRow;
    out.value = nib_peek_field(reader, start + 5, 5);
    out.length = 2 + buf_hex_digits(out.value);  // "# " and its digits, as decode_bint writes them
    out.body = 5;
    return true;
  }
  out.symbol = sym_lookup(*ctx.symbols, out.prolog);
  out.body = 0;
  if (out.symbol == kNoSymbol) {
    out.row = kPrologNone;
    out.length = 4 + buf_hex_digits(out.prolog);  // as decode_append_ptr writes it
    return true;
  }
  out.row = ctx.prolog_rows[out.symbol];
  if (out.row < kPrologRows || ((ctx.layout_names[out.symbol >> 6] >> (out.symbol & 63)) & 1) != 0)
    return false;
  out.length = static_cast<std::uint32_t>(sym_name(*ctx.symbols, out.symbol).size());
  return true;
}
// Records the object that decode_peek_atom found at `start`, its text
// appended to `text`, as render_object would; the address past it. The
// caller counts its reads, and checks the budget where render_object does.
[[gnu::always_inline]] inline std::uint32_t render_text_atom(DecodeContext& ctx,
                                                             std::uint32_t start,
                                                             const TextAtom& atom, TextBuf& text) {
  const std::uint32_t wraps = ctx.reader.wraps;
  const std::uint32_t begin = text.length;
  if (atom.body != 0) {
    char* const room = buf_room(text, 12);
    char* out = std::copy_n("# ", 2, room);
    buf_commit(text, static_cast<std::uint32_t>(buf_format_hex(out, atom.value, 0) - room));
    const std::uint32_t node = tree_open(*ctx.tree, start, wraps, begin, atom.row, atom.prolog);
    tree_close(*ctx.tree, node, start + 5 + atom.body, wraps, text.length, false);
    return start + 5 + atom.body;
  }
  if (atom.symbol == kNoSymbol) {
    decode_append_ptr(&text, atom.prolog);
  } else {
    buf_append(&text, sym_name(*ctx.symbols, atom.symbol));
  }
  tree_pointer(*ctx.tree, start, wraps, wraps, begin, text.length, atom.row, atom.prolog);
  return start + 5;
}

// The name of a prolog row ("DOLIST", "SEMI", ...), or "PTR" for none.
std::string_view decode_kind(std::uint8_t row);

}  // namespace tindrel
