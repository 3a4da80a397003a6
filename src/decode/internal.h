// Dispatch, field renderers and the decoders behind the prolog table. Only the
// decode module and its tests include this header.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "decode/decode.h"
#include "text/text.h"

namespace tindrel {

// Entered just past the object's prolog; leaves the cursor just past the
// object. Returns 0 when the object was rendered, non-zero when it failed.
using Decoder = int (*)(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);

struct PrologEntry {
  std::string_view name;
  Decoder handler;     // null while the type has no decoder: shown by name
  std::uint32_t mask;  // usable when (mask & rpl_mask) == mask
};

inline constexpr std::size_t kPrologRows = 38;
extern const std::array<PrologEntry, kPrologRows> prolog_table;

// The decoder for a prolog name under the current generation, or null.
Decoder prolog_find(std::string_view name);

// Appends the separator, then the object at the cursor; on failure appends
// "PTR %X" with its prolog and passes the failure on.
int decode_object(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
// Calls `decoder` one nesting level deeper; fails without calling it when
// kMaxNesting objects are open already.
int decode_nested(Decoder decoder, std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
// The body of a composite up to its own SEMI, then `closer`.
int decode_until_close(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth,
                       std::string_view closer);

// Appends `keyword`, then runs `body`. When the body fails the object leaves
// nothing behind: the cursor and the text go back to where they stood.
template <typename Body>
int decode_keyword_or_nothing(std::uint32_t& cursor, TextBuf* text, std::string_view keyword,
                              Body&& body) {
  const std::uint32_t start = cursor;
  const std::uint32_t mark = buf_mark(text);
  buf_append(text, keyword);
  const int result = body();
  if (result != 0) {
    cursor = start;
    buf_cut(text, mark);
  }
  return result;
}

// Reads a 5-nibble length field that counts itself. Below `minimum` the
// body is malformed: the cursor goes back and false is returned.
bool decode_length(std::uint32_t& cursor, std::uint32_t minimum, std::uint32_t& length);

// Field renderers. `width` is 1 to 8.
int hex_field(std::uint32_t& cursor, std::uint32_t width, TextBuf* text);
int counted_name(std::uint32_t& cursor, TextBuf* text);
int hex_body(std::uint32_t& cursor, TextBuf* text);

// Composites and the end marker.
int decode_list(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
int decode_secondary(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
int decode_symbolic(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
int decode_matrix(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
int decode_ext(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
int decode_tagged(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
int decode_semi(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);

// Atomic objects.
int decode_bint(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
int decode_char(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
int decode_string(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
int decode_hex_string(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
int decode_code(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
int decode_identifier(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
int decode_local_name(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
int decode_rom_pointer(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
int decode_flash_pointer(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
int decode_ext1_acptr(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
int decode_grob(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
int decode_library(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
int decode_backup(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
int decode_library_data(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
int decode_ext2(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
int decode_ext3(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
int decode_ext4(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
int decode_aplet(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
int decode_minifont(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
// Numbers. bcd_format takes the exponent's n nibbles, the mantissa's a
// nibbles (leading digit last) and the sign nibble, in memory order.
int bcd_format(std::span<const std::uint8_t> nibbles, int a, int n, TextBuf* text);
int zint_digits(std::uint32_t& cursor, TextBuf* text);
int decode_real(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
int decode_extended_real(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
int decode_complex(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
int decode_extended_complex(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
int decode_long_integer(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
int decode_long_real(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
int decode_long_complex(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
// Arrays and directories.
int decode_array(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
int decode_linked_array(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
int decode_directory(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth);
// The opaque "EXT0 " form of a generation-2 DOEXT object.
int decode_ext0_body(std::uint32_t& cursor, TextBuf* text);

}  // namespace tindrel
