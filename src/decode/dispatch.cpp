#include <algorithm>
#include <type_traits>

#include "decode/internal.h"

namespace tindrel {
namespace {

// A row names its decoder by reference, so no row can lack one.
constexpr PrologEntry entry(std::string_view name, std::remove_pointer_t<DecodeHandler>& handler,
                            std::uint32_t mask, std::string_view keyword = {}) {
  return {.name = name, .handler = &handler, .mask = mask, .keyword = keyword};
}

// The one table of prologs: the only route to a decoder.
constexpr auto prolog_rows = std::to_array<PrologEntry>({
    entry("DOBINT", decode_bint, 1),
    entry("DOREAL", decode_real, 1),
    entry("DOEREL", decode_extended_real, 1),
    entry("DOCMP", decode_complex, 1),
    entry("DOECMP", decode_extended_complex, 1),
    entry("DOCHAR", decode_char, 1),
    entry("DOARRY", decode_array, 1),
    entry("DOLNKARRY", decode_linked_array, 1),
    entry("DOCSTR", decode_string, 1),
    entry("DOHSTR", decode_hex_string, 1, "HXS "),
    entry("DOHXS", decode_hex_string, 1, "HXS "),
    entry("DOLIST", decode_list, 1),
    entry("DOSYMB", decode_symbolic, 1),
    entry("DOCOL", decode_secondary, 1),
    entry("DOCODE", decode_code, 1),
    entry("DOIDNT", decode_named_object, 1, "ID "),
    entry("DOLAM", decode_named_object, 1, "LAM "),
    entry("DOROMP", decode_rom_pointer, 1),
    entry("SEMI", decode_semi, 1),
    entry("DORRP", decode_directory, 3),
    entry("DOEXT", decode_ext, 3),
    entry("DOTAG", decode_tagged, 7),
    entry("DOGROB", decode_sized_object, 7, "GROB "),
    entry("DOLIB", decode_sized_object, 7, "LIB "),
    entry("DOBAK", decode_sized_object, 7, "BAK "),
    entry("DOEXT0", decode_sized_object, 7, "LIBDAT "),
    entry("DOEXT1", decode_ext1_acptr, 7),
    entry("DOACPTR", decode_ext1_acptr, 7),
    entry("DOEXT2", decode_sized_object, 7, "EXT2 "),
    entry("DOEXT3", decode_sized_object, 7, "EXT3 "),
    entry("DOEXT4", decode_sized_object, 7, "EXT4 "),
    entry("DOINT", decode_long_integer, 31),
    entry("DOLNGREAL", decode_long_real, 31),
    entry("DOLNGCMP", decode_long_complex, 31),
    entry("DOFLASHP", decode_flash_pointer, 31),
    entry("DOAPLET", decode_sized_object, 31, "APLET "),
    entry("DOMINIFONT", decode_sized_object, 31, "MINIFONT "),
    entry("DOMATRIX", decode_matrix, 31),
});
constexpr std::uint8_t kSemiRow = 18;

// Every prolog name is SEMI or begins with DO and is 4 to 10 long: a quick
// test that passes over the other symbols of a large linker file.
constexpr bool prolog_name_shape(std::string_view name) {
  return name.size() >= 4 && name.size() <= 10 && (name.starts_with("DO") || name == "SEMI");
}

consteval bool prolog_rows_are_kinds() {
  for (std::size_t i = 0; i < prolog_rows.size(); ++i) {
    if (prolog_rows[i].name != kKindNames[i]) return false;
  }
  return true;
}
static_assert(prolog_rows_are_kinds(), "the kinds follow the prolog table row by row");

consteval bool prolog_rows_sound() {
  for (std::size_t i = 0; i < prolog_rows.size(); ++i) {
    if (prolog_rows[i].name.empty()) return false;
    for (std::size_t j = i + 1; j < prolog_rows.size(); ++j) {
      if (prolog_rows[i].name == prolog_rows[j].name) return false;
    }
  }
  return true;
}
static_assert(prolog_rows.size() == kPrologRows, "the prolog table has 38 rows");
static_assert(prolog_rows[kSemiRow].name == "SEMI");
static_assert(prolog_rows.size() < kPrologLater, "row numbers fit beside the markers");
static_assert(prolog_rows_sound(), "every prolog row has a name of its own");
static_assert(std::all_of(prolog_rows.begin(), prolog_rows.end(),
                          [](const PrologEntry& row) { return prolog_name_shape(row.name); }),
              "the quick test passes every prolog name");

struct NestingGuard {
  explicit NestingGuard(std::uint32_t& nesting) : nesting_(nesting) { ++nesting_; }
  ~NestingGuard() { --nesting_; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

 private:
  std::uint32_t& nesting_;
};

// Counts a composite body as open; the first one opened starts the count of
// the work they do together.
struct BodyGuard {
  explicit BodyGuard(DecodeContext& ctx) : ctx_(ctx) {
    if (ctx_.open_bodies++ == 0) ctx_.bodies_began = ctx_.reader.budget.used;
  }
  ~BodyGuard() { --ctx_.open_bodies; }
  BodyGuard(const BodyGuard&) = delete;
  BodyGuard& operator=(const BodyGuard&) = delete;

 private:
  DecodeContext& ctx_;
};

// decode_nested, kept inline for decode_object, through which every object goes.
inline int decode_one_deeper(DecodeContext& ctx, const PrologEntry& row, std::uint32_t& cursor,
                             TextBuf* text, std::uint32_t& depth) {
  if (ctx.nesting >= kMaxNesting) return 1;
  const NestingGuard nested(ctx.nesting);
  return row.handler(ctx, row, cursor, text, depth);
}

}  // namespace

const std::span<const PrologEntry, kPrologRows> prolog_table(prolog_rows);

std::uint8_t prolog_row(std::string_view name, std::uint32_t rpl_mask) {
  if (!prolog_name_shape(name)) return kPrologNone;
  for (std::size_t i = 0; i < prolog_rows.size(); ++i) {
    const PrologEntry& row = prolog_rows[i];
    if (row.name != name) continue;
    return (row.mask & rpl_mask) == row.mask ? static_cast<std::uint8_t>(i) : kPrologLater;
  }
  return kPrologNone;
}

DecodeHandler prolog_find(std::string_view name, std::uint32_t rpl_mask) {
  const std::uint8_t row = prolog_row(name, rpl_mask);
  return row < kPrologRows ? prolog_rows[row].handler : nullptr;
}

std::string_view decode_kind(std::uint8_t row) {
  return row < kPrologRows ? prolog_rows[row].name : "PTR";
}

namespace {

// Fills bare_slots with the `candidates`, the entries that are prologs or
// layout names, that the symbol index holds: the last entry for each value.
void decode_index_bare(DecodeContext& ctx, std::span<const std::uint32_t> candidates) {
  const SymbolTable& symbols = *ctx.symbols;
  std::vector<std::uint32_t> kept;
  for (const std::uint32_t i : candidates) {
    if (sym_lookup(symbols, symbols.entries[i].value) == i) kept.push_back(i);
  }
  // A quarter full at most: most lookups are of values not held, and end at
  // an empty slot.
  std::size_t size = 64;
  while (size < kept.size() * 4) size *= 2;
  std::shared_ptr<std::uint64_t[]> slots(new std::uint64_t[size]());
  std::uint64_t* const fill = slots.get();
  for (const std::uint32_t i : kept) {
    const std::uint32_t value = symbols.entries[i].value;
    std::size_t slot = decode_bare_slot(value, size - 1);
    while (fill[slot] != 0) slot = (slot + 1) & (size - 1);
    fill[slot] = std::uint64_t{value} << 32 | (std::uint64_t{i} + 1);
  }
  ctx.bare_slots = std::move(slots);
  ctx.bare_mask = static_cast<std::uint32_t>(size - 1);
}

}  // namespace

DecodeContext decode_context(const NibbleImage& image, const SymbolTable& symbols,
                             std::uint32_t rpl_mask) {
  DecodeContext ctx;
  ctx.reader = nib_reader(image);
  ctx.symbols = &symbols;
  ctx.rpl_mask = rpl_mask;
  ctx.prolog_rows.reserve(symbols.entries.size());
  ctx.layout_names.assign((symbols.entries.size() + 63) / 64, 0);
  std::vector<std::uint32_t> candidates;
  for (std::uint32_t i = 0; i < symbols.entries.size(); ++i) {
    const std::string_view name = sym_name(symbols, i);
    const std::uint8_t row = prolog_row(name, rpl_mask);
    ctx.prolog_rows.push_back(row);
    const bool layout = name == "::" || name == ";" || name.starts_with("DIR\n");
    if (layout) ctx.layout_names[i >> 6] |= std::uint64_t{1} << (i & 63);
    if (row != kPrologNone || layout) candidates.push_back(i);
  }
  decode_index_bare(ctx, candidates);
  return ctx;
}

std::uint8_t decode_prolog(const DecodeContext& ctx, std::uint32_t prolog) {
  const std::uint32_t entry = sym_lookup(*ctx.symbols, prolog);
  return entry == kNoSymbol ? kPrologNone : ctx.prolog_rows[entry];
}

namespace {

// Where a recorded object stands: a start past the end is one read round it.
inline std::uint32_t decode_record_address(const DecodeContext& ctx, std::uint32_t start) {
  return start < ctx.reader.size ? start : start % ctx.reader.size;
}
// Records an object as it begins, and closes it when it ended.
inline std::uint32_t decode_record_open(DecodeContext& ctx, std::uint32_t start,
                                        std::uint32_t wraps, const TextBuf* text, std::uint8_t row,
                                        std::uint32_t target) {
  return tree_open(*ctx.tree, decode_record_address(ctx, start), wraps,
                   text != nullptr ? text->length : 0, row, target);
}
inline void decode_record_close(DecodeContext& ctx, std::uint32_t node, std::uint32_t end,
                                const TextBuf* text, int result) {
  tree_close(*ctx.tree, node, end, ctx.reader.wraps, text != nullptr ? text->length : 0,
             result != 0);
}

}  // namespace

void decode_name_next(DecodeContext& ctx, std::uint32_t begin, const TextBuf* text) {
  if (ctx.tree == nullptr || text == nullptr) return;
  ctx.tree->name_pending = true;
  ctx.tree->name_begin = begin;
  ctx.tree->name_end = text->length;
}

namespace {

// The object whose prolog was just read: a pointer, a symbol's name, or the
// row's decoder one level deeper; "PTR %X" when the decoder fails.
[[gnu::always_inline]] inline int decode_object_body(DecodeContext& ctx, std::uint32_t entry,
                                                     std::uint8_t row, std::uint32_t prolog,
                                                     std::uint32_t& cursor, TextBuf* text,
                                                     std::uint32_t& depth) {
  if (ctx.nesting >= kMaxNesting) {
    decode_append_ptr(text, prolog);
    return 1;
  }
  if (entry == kNoSymbol) {
    decode_append_ptr(text, prolog);
    return 0;
  }
  if (row >= kPrologRows) {
    if (row == kPrologLater) ctx.later_prolog_met = true;
    const std::string_view name = sym_name(*ctx.symbols, entry);
    buf_append_short(text, name.data(), static_cast<std::uint32_t>(name.size()),
                     sym_name_reach(*ctx.symbols, name));
    return 0;
  }
  const int result = decode_one_deeper(ctx, prolog_rows[row], cursor, text, depth);
  if (result != 0) decode_append_ptr(text, prolog);
  return result;
}

// Whether an object's text may decide how the listing lays it out: a
// secondary's "::", a ";", a directory's lines, or a symbol's name that reads
// as one of them. A walk without text renders only those.
bool decode_shapes_layout(const DecodeContext& ctx, std::uint32_t entry, std::uint8_t row) {
  if (entry == kNoSymbol) return false;
  const Kind kind = tree_kind(row);
  if (kind == Kind::PTR) return ((ctx.layout_names[entry >> 6] >> (entry & 63)) & 1) != 0;
  return kind == Kind::SEMI || kind == Kind::DOCOL || kind == Kind::DORRP;
}

// decode_object, with the objects recorded or not: the plain listing takes
// the path without the recorder's work. Inline in its two callers, so that
// the listing's every object costs one call.
template <bool kRecord>
[[gnu::always_inline]] inline int decode_object_as(DecodeContext& ctx, std::uint32_t& cursor,
                                                   TextBuf* text, std::uint32_t& depth) {
  nib_check_budget(ctx.reader);
  buf_separate(text);
  const std::uint32_t start = cursor;
  const std::uint32_t wraps = ctx.reader.wraps;
  const std::uint32_t prolog = nib_field(ctx.reader, cursor, 5);
  if constexpr (!kRecord) {
    const std::uint32_t entry = sym_lookup(*ctx.symbols, prolog);
    const std::uint8_t row = entry == kNoSymbol ? kPrologNone : ctx.prolog_rows[entry];
    return decode_object_body(ctx, entry, row, prolog, cursor, text, depth);
  } else {
    // Where no text is kept, a symbol that is neither a prolog nor a layout
    // name shows as a pointer with no symbol would: the small table serves.
    const bool bare = ctx.bare && (text == nullptr || ctx.nesting == 0);
    const std::uint32_t entry =
        bare ? decode_lookup_bare(ctx, prolog) : sym_lookup(*ctx.symbols, prolog);
    const std::uint8_t row = entry == kNoSymbol ? kPrologNone : ctx.prolog_rows[entry];
    if (ctx.bare && ctx.nesting == 0) [[unlikely]] {
      if (!decode_shapes_layout(ctx, entry, row)) text = nullptr;
    }
    // The SEMI that closes a body is no object of it: it shows nothing, and
    // a name given leaves no trace for a later object.
    if (row == kSemiRow && depth > 0 && ctx.nesting < kMaxNesting) {
      ctx.tree->name_pending = false;
      return decode_object_body(ctx, entry, row, prolog, cursor, text, depth);
    }
    if (row >= kPrologRows && ctx.nesting < kMaxNesting) [[likely]] {
      const std::uint32_t text_begin = text != nullptr ? text->length : 0;
      const int result = decode_object_body(ctx, entry, row, prolog, cursor, text, depth);
      tree_pointer(*ctx.tree, decode_record_address(ctx, start), wraps, ctx.reader.wraps,
                   text_begin, text != nullptr ? text->length : 0, row, prolog);
      return result;
    }
    const std::uint32_t node = decode_record_open(ctx, start, wraps, text, row, prolog);
    const int result = decode_object_body(ctx, entry, row, prolog, cursor, text, depth);
    decode_record_close(ctx, node, cursor, text, result);
    return result;
  }
}

}  // namespace

int decode_object(DecodeContext& ctx, std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth) {
  // On failure: keeps what the decoder left, adds "PTR %X", and the cursor
  // stays where the decoder's own rule put it.
  if (ctx.tree != nullptr) [[unlikely]]
    return decode_object_as<true>(ctx, cursor, text, depth);
  return decode_object_as<false>(ctx, cursor, text, depth);
}

int decode_nested(DecodeContext& ctx, const PrologEntry& row, std::uint32_t& cursor, TextBuf* text,
                  std::uint32_t& depth) {
  return decode_one_deeper(ctx, row, cursor, text, depth);
}

int decode_element(DecodeContext& ctx, std::uint8_t row, std::uint32_t& cursor, TextBuf* text,
                   std::uint32_t& depth) {
  const bool record = ctx.tree != nullptr;
  std::uint32_t node = kNoNode;
  if (record) [[unlikely]]
    node = decode_record_open(ctx, cursor, ctx.reader.wraps, text, row, 0);
  const int result = decode_nested(ctx, prolog_rows[row], cursor, text, depth);
  if (record) [[unlikely]]
    decode_record_close(ctx, node, cursor, text, result);
  return result;
}

int decode_until_close(DecodeContext& ctx, std::uint32_t& cursor, TextBuf* text,
                       std::uint32_t& depth, std::string_view closer) {
  // On failure: keeps its text; the cursor goes back to the body's start.
  const std::uint32_t outer = depth;
  depth = outer + 1;
  const DecodeMark body = decode_mark(ctx, cursor, text);
  // Bodies that have read as many nibbles as the image holds without meeting
  // their SEMI have gone round the whole image: fail them like a failing
  // object rather than wrapping for ever. The count runs from the outermost
  // open body, so that composites met again on every turn cannot each take
  // a turn of their own.
  const BodyGuard open(ctx);
  for (;;) {
    const int result = decode_object(ctx, cursor, text, depth);
    if (result != 0) return decode_restore_cursor(body, cursor, result);
    if (depth == outer) {
      buf_append(text, closer);
      return 0;
    }
    if (ctx.reader.budget.used - ctx.bodies_began >= ctx.reader.size)
      return decode_restore_cursor(body, cursor);
  }
}

std::uint32_t render_object(DecodeContext& ctx, std::uint32_t start, TextBuf* text) {
  std::uint32_t depth = 0;
  std::uint32_t cursor = start;
  // As decode_object, one call shorter: the listing renders every entry here.
  if (ctx.tree != nullptr) [[unlikely]] {
    (void)decode_object_as<true>(ctx, cursor, text, depth);
  } else {
    (void)decode_object_as<false>(ctx, cursor, text, depth);
  }
  return cursor;
}

std::uint32_t render_object_layout(DecodeContext& ctx, std::uint32_t start, TextBuf& text) {
  // The prolog is read twice; a look ahead is not counted as work.
  const std::uint32_t prolog = nib_peek_field(ctx.reader, start, 5);
  const std::uint32_t entry = sym_lookup(*ctx.symbols, prolog);
  const std::uint8_t row = entry == kNoSymbol ? kPrologNone : ctx.prolog_rows[entry];
  // A pointer is its five nibbles, whatever it shows.
  if (row >= kPrologRows && ctx.nesting < kMaxNesting) {
    if (entry != kNoSymbol && decode_shapes_layout(ctx, entry, row))
      buf_append(&text, sym_name(*ctx.symbols, entry));
    if (row == kPrologLater) ctx.later_prolog_met = true;
    nib_count(ctx.reader, 5);
    return nib_offset(ctx.reader, start, 5);
  }
  return render_object(ctx, start, decode_shapes_layout(ctx, entry, row) ? &text : nullptr);
}

}  // namespace tindrel
