// Dispatch, field renderers and the decoders behind the prolog table. Only the
// decode module and its tests include this header.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "decode/decode.h"

namespace tindrel {

struct PrologEntry;

// Entered just past the object's prolog, with the prolog's row; leaves the
// cursor just past the object. Returns 0 when the object was rendered,
// non-zero when it failed.
using DecodeHandler = int (*)(DecodeContext& ctx, const PrologEntry& row, std::uint32_t& cursor,
                              TextBuf* text, std::uint32_t& depth);

struct PrologEntry {
  std::string_view name;
  DecodeHandler handler;
  std::uint32_t mask;        // usable when (mask & rpl_mask) == mask
  std::string_view keyword;  // what a handler of a family prints first
};

extern const std::span<const PrologEntry, kPrologRows> prolog_table;

// The row of a prolog name usable under `rpl_mask`, or kPrologNone; a name
// whose row belongs to a later generation gives kPrologLater.
[[nodiscard]] std::uint8_t prolog_row(std::string_view name, std::uint32_t rpl_mask);
// The decoder for a prolog name under `rpl_mask`, or null.
[[nodiscard]] DecodeHandler prolog_find(std::string_view name, std::uint32_t rpl_mask);
// The row of a prolog value in this run, or kPrologNone: one symbol lookup.
[[nodiscard]] std::uint8_t decode_prolog(const DecodeContext& ctx, std::uint32_t prolog);

// Where a decoder stood on entry. A failing decoder puts back what its rule
// says: the cursor and the text (cut back) with the objects recorded since,
// or the cursor alone.
struct DecodeMark {
  std::uint32_t cursor;
  std::uint32_t length;
  std::uint32_t nodes;
};
inline DecodeMark decode_mark(const DecodeContext& ctx, std::uint32_t cursor, const TextBuf* text) {
  return DecodeMark{cursor, text != nullptr ? text->length : 0,
                    ctx.tree != nullptr ? static_cast<std::uint32_t>(ctx.tree->nodes.size()) : 0};
}
// Cuts back: the cursor, the text and the recorded objects as they were at
// the mark. Returns `result`.
inline int decode_restore_all(DecodeContext& ctx, const DecodeMark& mark, std::uint32_t& cursor,
                              TextBuf* text, int result = 1) {
  cursor = mark.cursor;
  if (text != nullptr && mark.length < text->length) text->length = mark.length;
  if (ctx.tree != nullptr) tree_cut(*ctx.tree, mark.nodes);
  return result;
}
// Keeps the text: only the cursor goes back. Returns `result`.
inline int decode_restore_cursor(const DecodeMark& mark, std::uint32_t& cursor, int result = 1) {
  cursor = mark.cursor;
  return result;
}

// Appends the separator, then the object at the cursor; on failure appends
// "PTR %X" with its prolog and passes the failure on.
[[nodiscard]] int decode_object(DecodeContext& ctx, std::uint32_t& cursor, TextBuf* text,
                                std::uint32_t& depth);
// Calls the row's decoder one nesting level deeper; fails without calling it
// when kMaxNesting objects are open already.
[[nodiscard]] int decode_nested(DecodeContext& ctx, const PrologEntry& row, std::uint32_t& cursor,
                                TextBuf* text, std::uint32_t& depth);
// An element of an array: a body of the row's type with no prolog of its own,
// recorded as an object.
[[nodiscard]] int decode_element(DecodeContext& ctx, std::uint8_t row, std::uint32_t& cursor,
                                 TextBuf* text, std::uint32_t& depth);
// The text from `begin` to the end names the next object to begin (a tag or
// a variable name) when objects are recorded.
void decode_name_next(DecodeContext& ctx, std::uint32_t begin, const TextBuf* text);
// The body of a composite up to its own SEMI, then `closer`.
[[nodiscard]] int decode_until_close(DecodeContext& ctx, std::uint32_t& cursor, TextBuf* text,
                                     std::uint32_t& depth, std::string_view closer);

// Reads a 5-nibble length field that counts itself. Below `minimum` the
// body is malformed: the cursor goes back and false is returned.
[[nodiscard]] bool decode_length(DecodeContext& ctx, std::uint32_t& cursor, std::uint32_t minimum,
                                 std::uint32_t& length);

// Field renderers. `width` is 1 to 8.
[[nodiscard]] int hex_field(DecodeContext& ctx, std::uint32_t& cursor, std::uint32_t width,
                            TextBuf* text);
[[nodiscard]] int counted_name(DecodeContext& ctx, std::uint32_t& cursor, TextBuf* text);
// A length-prefixed body as its size and its nibbles. With `drop_leading_zeros`
// the zeros before the first digit go, but an all-zero body shows its last one.
[[nodiscard]] int hex_body(DecodeContext& ctx, std::uint32_t& cursor, TextBuf* text,
                           bool drop_leading_zeros = false);

// Composites and the end marker.
[[nodiscard]] int decode_list(DecodeContext& ctx, const PrologEntry& row, std::uint32_t& cursor,
                              TextBuf* text, std::uint32_t& depth);
[[nodiscard]] int decode_secondary(DecodeContext& ctx, const PrologEntry& row,
                                   std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
[[nodiscard]] int decode_symbolic(DecodeContext& ctx, const PrologEntry& row, std::uint32_t& cursor,
                                  TextBuf* text, std::uint32_t& depth);
[[nodiscard]] int decode_matrix(DecodeContext& ctx, const PrologEntry& row, std::uint32_t& cursor,
                                TextBuf* text, std::uint32_t& depth);
[[nodiscard]] int decode_ext(DecodeContext& ctx, const PrologEntry& row, std::uint32_t& cursor,
                             TextBuf* text, std::uint32_t& depth);
[[nodiscard]] int decode_tagged(DecodeContext& ctx, const PrologEntry& row, std::uint32_t& cursor,
                                TextBuf* text, std::uint32_t& depth);
[[nodiscard]] int decode_semi(DecodeContext& ctx, const PrologEntry& row, std::uint32_t& cursor,
                              TextBuf* text, std::uint32_t& depth);
// Atomic objects.
[[nodiscard]] int decode_bint(DecodeContext& ctx, const PrologEntry& row, std::uint32_t& cursor,
                              TextBuf* text, std::uint32_t& depth);
[[nodiscard]] int decode_char(DecodeContext& ctx, const PrologEntry& row, std::uint32_t& cursor,
                              TextBuf* text, std::uint32_t& depth);
[[nodiscard]] int decode_string(DecodeContext& ctx, const PrologEntry& row, std::uint32_t& cursor,
                                TextBuf* text, std::uint32_t& depth);
[[nodiscard]] int decode_hex_string(DecodeContext& ctx, const PrologEntry& row,
                                    std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
[[nodiscard]] int decode_code(DecodeContext& ctx, const PrologEntry& row, std::uint32_t& cursor,
                              TextBuf* text, std::uint32_t& depth);
[[nodiscard]] int decode_rom_pointer(DecodeContext& ctx, const PrologEntry& row,
                                     std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
[[nodiscard]] int decode_flash_pointer(DecodeContext& ctx, const PrologEntry& row,
                                       std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
[[nodiscard]] int decode_ext1_acptr(DecodeContext& ctx, const PrologEntry& row,
                                    std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
// Families that print their row's keyword: a length-prefixed body shown as
// its size and nibbles, and a counted name.
[[nodiscard]] int decode_sized_object(DecodeContext& ctx, const PrologEntry& row,
                                      std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
[[nodiscard]] int decode_named_object(DecodeContext& ctx, const PrologEntry& row,
                                      std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
// Numbers.
[[nodiscard]] int decode_real(DecodeContext& ctx, const PrologEntry& row, std::uint32_t& cursor,
                              TextBuf* text, std::uint32_t& depth);
[[nodiscard]] int decode_extended_real(DecodeContext& ctx, const PrologEntry& row,
                                       std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
[[nodiscard]] int decode_complex(DecodeContext& ctx, const PrologEntry& row, std::uint32_t& cursor,
                                 TextBuf* text, std::uint32_t& depth);
[[nodiscard]] int decode_extended_complex(DecodeContext& ctx, const PrologEntry& row,
                                          std::uint32_t& cursor, TextBuf* text,
                                          std::uint32_t& depth);
[[nodiscard]] int decode_long_integer(DecodeContext& ctx, const PrologEntry& row,
                                      std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
[[nodiscard]] int decode_long_real(DecodeContext& ctx, const PrologEntry& row,
                                   std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
[[nodiscard]] int decode_long_complex(DecodeContext& ctx, const PrologEntry& row,
                                      std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
// Arrays and directories.
[[nodiscard]] int decode_array(DecodeContext& ctx, const PrologEntry& row, std::uint32_t& cursor,
                               TextBuf* text, std::uint32_t& depth);
[[nodiscard]] int decode_linked_array(DecodeContext& ctx, const PrologEntry& row,
                                      std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
[[nodiscard]] int decode_directory(DecodeContext& ctx, const PrologEntry& row,
                                   std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
// The opaque "EXT0 " form of a generation-2 DOEXT object.
[[nodiscard]] int decode_ext0_body(DecodeContext& ctx, std::uint32_t& cursor, TextBuf* text);
// Numbers. bcd_format takes the exponent's n nibbles, the mantissa's a
// nibbles (leading digit last) and the sign nibble, in memory order.
int bcd_format(std::span<const std::uint8_t> nibbles, int a, int n, TextBuf* text);
[[nodiscard]] int zint_digits(DecodeContext& ctx, std::uint32_t& cursor, TextBuf* text);

}  // namespace tindrel
