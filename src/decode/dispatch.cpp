#include <algorithm>

#include "decode/internal.h"

namespace tindrel {
namespace {

// The one table of prologs: the only route to a decoder.
constexpr auto prolog_rows = std::to_array<PrologEntry>({
    {.name = "DOBINT", .handler = decode_bint, .mask = 1},
    {.name = "DOREAL", .handler = decode_real, .mask = 1},
    {.name = "DOEREL", .handler = decode_extended_real, .mask = 1},
    {.name = "DOCMP", .handler = decode_complex, .mask = 1},
    {.name = "DOECMP", .handler = decode_extended_complex, .mask = 1},
    {.name = "DOCHAR", .handler = decode_char, .mask = 1},
    {.name = "DOARRY", .handler = decode_array, .mask = 1},
    {.name = "DOLNKARRY", .handler = decode_linked_array, .mask = 1},
    {.name = "DOCSTR", .handler = decode_string, .mask = 1},
    {.name = "DOHSTR", .handler = decode_hex_string, .mask = 1},
    {.name = "DOHXS", .handler = decode_hex_string, .mask = 1},
    {.name = "DOLIST", .handler = decode_list, .mask = 1},
    {.name = "DOSYMB", .handler = decode_symbolic, .mask = 1},
    {.name = "DOCOL", .handler = decode_secondary, .mask = 1},
    {.name = "DOCODE", .handler = decode_code, .mask = 1},
    {.name = "DOIDNT", .handler = decode_identifier, .mask = 1},
    {.name = "DOLAM", .handler = decode_local_name, .mask = 1},
    {.name = "DOROMP", .handler = decode_rom_pointer, .mask = 1},
    {.name = "SEMI", .handler = decode_semi, .mask = 1},
    {.name = "DORRP", .handler = decode_directory, .mask = 3},
    {.name = "DOEXT", .handler = decode_ext, .mask = 3},
    {.name = "DOTAG", .handler = decode_tagged, .mask = 7},
    {.name = "DOGROB", .handler = decode_grob, .mask = 7},
    {.name = "DOLIB", .handler = decode_library, .mask = 7},
    {.name = "DOBAK", .handler = decode_backup, .mask = 7},
    {.name = "DOEXT0", .handler = decode_library_data, .mask = 7},
    {.name = "DOEXT1", .handler = decode_ext1_acptr, .mask = 7},
    {.name = "DOACPTR", .handler = decode_ext1_acptr, .mask = 7},
    {.name = "DOEXT2", .handler = decode_ext2, .mask = 7},
    {.name = "DOEXT3", .handler = decode_ext3, .mask = 7},
    {.name = "DOEXT4", .handler = decode_ext4, .mask = 7},
    {.name = "DOINT", .handler = decode_long_integer, .mask = 31},
    {.name = "DOLNGREAL", .handler = decode_long_real, .mask = 31},
    {.name = "DOLNGCMP", .handler = decode_long_complex, .mask = 31},
    {.name = "DOFLASHP", .handler = decode_flash_pointer, .mask = 31},
    {.name = "DOAPLET", .handler = decode_aplet, .mask = 31},
    {.name = "DOMINIFONT", .handler = decode_minifont, .mask = 31},
    {.name = "DOMATRIX", .handler = decode_matrix, .mask = 31},
});

// Every prolog name is SEMI or begins with DO and is 4 to 10 long: a quick
// test that passes over the other symbols of a large linker file.
constexpr bool prolog_name_shape(std::string_view name) {
  return name.size() >= 4 && name.size() <= 10 && (name.starts_with("DO") || name == "SEMI");
}

consteval bool prolog_rows_sound() {
  for (std::size_t i = 0; i < prolog_rows.size(); ++i) {
    if (prolog_rows[i].name.empty() || prolog_rows[i].handler == nullptr) return false;
    for (std::size_t j = i + 1; j < prolog_rows.size(); ++j) {
      if (prolog_rows[i].name == prolog_rows[j].name) return false;
    }
  }
  return true;
}
static_assert(prolog_rows.size() == kPrologRows, "the prolog table has 38 rows");
static_assert(prolog_rows.size() < kPrologLater, "row numbers fit beside the markers");
static_assert(prolog_rows_sound(), "every prolog row has a unique name and a handler");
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
    if (ctx_.open_bodies++ == 0) ctx_.bodies_began = ctx_.budget.used;
  }
  ~BodyGuard() { --ctx_.open_bodies; }
  BodyGuard(const BodyGuard&) = delete;
  BodyGuard& operator=(const BodyGuard&) = delete;

 private:
  DecodeContext& ctx_;
};

void decode_append_ptr(TextBuf* text, std::uint32_t value) {
  if (text == nullptr) return;
  char* const room = buf_room(*text, 12);
  char* out = std::copy_n("PTR ", 4, room);
  buf_commit(*text, static_cast<std::uint32_t>(buf_format_hex(out, value, 0) - room));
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

Decoder prolog_find(std::string_view name, std::uint32_t rpl_mask) {
  const std::uint8_t row = prolog_row(name, rpl_mask);
  return row < kPrologRows ? prolog_rows[row].handler : nullptr;
}

DecodeContext decode_context(const NibbleImage& image, const SymbolTable& symbols,
                             std::uint32_t rpl_mask) {
  DecodeContext ctx;
  ctx.nibbles = image.data.data();
  ctx.size = image.size;
  ctx.symbols = &symbols;
  ctx.rpl_mask = rpl_mask;
  ctx.prolog_rows.reserve(symbols.entries.size());
  ctx.named_addresses.assign((std::size_t{image.size} + 63) / 64, 0);
  for (std::uint32_t i = 0; i < symbols.entries.size(); ++i) {
    ctx.prolog_rows.push_back(prolog_row(sym_name(symbols, i), rpl_mask));
    const std::uint32_t value = symbols.entries[i].value;
    if (value < image.size) ctx.named_addresses[value >> 6] |= std::uint64_t{1} << (value & 63);
  }
  return ctx;
}

Decoder decode_prolog(const DecodeContext& ctx, std::uint32_t prolog) {
  const std::uint32_t entry = sym_lookup(*ctx.symbols, prolog);
  if (entry == kNoSymbol) return nullptr;
  const std::uint8_t row = ctx.prolog_rows[entry];
  return row < kPrologRows ? prolog_rows[row].handler : nullptr;
}

int decode_object(DecodeContext& ctx, std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth) {
  // On failure: keeps what the decoder left, adds "PTR %X", and the cursor
  // stays where the decoder's own rule put it.
  if (ctx.budget.limit != 0 && ctx.budget.used > ctx.budget.limit) throw ReadLimitExceeded();
  buf_separate(text);
  const std::uint32_t prolog = nib_field(ctx, cursor, 5);
  if (ctx.nesting >= kMaxNesting) {
    decode_append_ptr(text, prolog);
    return 1;
  }
  const std::uint32_t entry = sym_lookup(*ctx.symbols, prolog);
  if (entry == kNoSymbol) {
    decode_append_ptr(text, prolog);
    return 0;
  }
  const std::uint8_t row = ctx.prolog_rows[entry];
  if (row >= kPrologRows) {
    if (row == kPrologLater) ctx.later_prolog_met = true;
    buf_append(text, sym_name(*ctx.symbols, entry));
    return 0;
  }
  const int result = decode_nested(ctx, prolog_rows[row].handler, cursor, text, depth);
  if (result != 0) decode_append_ptr(text, prolog);
  return result;
}

int decode_nested(DecodeContext& ctx, Decoder decoder, std::uint32_t& cursor, TextBuf* text,
                  std::uint32_t& depth) {
  if (ctx.nesting >= kMaxNesting) return 1;
  const NestingGuard nested(ctx.nesting);
  return decoder(ctx, cursor, text, depth);
}

int decode_until_close(DecodeContext& ctx, std::uint32_t& cursor, TextBuf* text,
                       std::uint32_t& depth, std::string_view closer) {
  // On failure: keeps its text; the cursor goes back to the body's start.
  const std::uint32_t outer = depth;
  depth = outer + 1;
  const DecodeMark body = decode_mark(cursor, text);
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
    if (ctx.budget.used - ctx.bodies_began >= ctx.size) return decode_restore_cursor(body, cursor);
  }
}

std::uint32_t render_object(DecodeContext& ctx, std::uint32_t start, TextBuf& text) {
  std::uint32_t depth = 0;
  std::uint32_t cursor = start;
  (void)decode_object(ctx, cursor, &text, depth);
  return cursor;
}

}  // namespace tindrel
