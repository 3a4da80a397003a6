#include <algorithm>

#include "decode/internal.h"

namespace tindrel {
namespace {

// Length-prefixed objects shown as their size and raw nibbles; a bad length
// leaves nothing of them, not even the keyword.
int decode_sized(DecodeContext& ctx, std::uint32_t& cursor, TextBuf* text, std::string_view keyword,
                 bool drop_leading_zeros = false) {
  const DecodeMark mark = decode_mark(ctx, cursor, text);
  buf_append(text, keyword);
  return hex_body(ctx, cursor, text, drop_leading_zeros) == 0
             ? 0
             : decode_restore_all(ctx, mark, cursor, text);
}

int decode_two_fields(DecodeContext& ctx, std::uint32_t& cursor, TextBuf* text,
                      std::string_view keyword, std::uint32_t first, std::uint32_t second) {
  buf_append(text, keyword);
  (void)hex_field(ctx, cursor, first, text);
  buf_append_char(text, ' ');
  return hex_field(ctx, cursor, second, text);
}

// A byte as a backslash and two hexadecimal digits, high digit first.
std::uint32_t decode_hex_escape(std::uint32_t code, char* out) {
  out[0] = '\\';
  out[1] = hex_digits[code >> 4];
  out[2] = hex_digits[code & 15];
  return 3;
}

// One character of a string as it is written between the quotes: one to
// three bytes at `out`, their count returned.
std::uint32_t decode_string_escape(std::uint32_t code, char* out) {
  out[0] = '\\';
  switch (code) {
    case 0x09:
      out[1] = 't';
      return 2;
    case 0x0A:
      out[1] = 'n';
      return 2;
    case 0x0D:
      out[1] = 'r';
      return 2;
    case 0x22:
      out[0] = out[1] = '"';
      return 2;
    case 0x5C:
      out[1] = '\\';
      return 2;
    default:
      if (code < 0x20 || code >= 0x80) return decode_hex_escape(code, out);
      out[0] = static_cast<char>(code);
      return 1;
  }
}

}  // namespace

int decode_bint(DecodeContext& ctx, const PrologEntry& /*row*/, std::uint32_t& cursor,
                TextBuf* text, std::uint32_t& /*depth*/) {
  // Fails never.
  buf_append(text, "# ");
  return hex_field(ctx, cursor, 5, text);
}

int decode_char(DecodeContext& ctx, const PrologEntry& /*row*/, std::uint32_t& cursor,
                TextBuf* text, std::uint32_t& /*depth*/) {
  // Fails never.
  const std::uint32_t code = nib_field(ctx.reader, cursor, 2);
  buf_append(text, "CHR ");
  if (code == 0x20) {
    buf_append(text, "\" \"");
  } else if (code >= 0x80) {
    char escape[3];
    buf_append_bytes(text, escape, decode_hex_escape(code, escape));
  } else if (code < 0x20) {
    buf_append_char(text, '^');
    buf_append_char(text, static_cast<int>(code + 64));
  } else {
    buf_append_char(text, static_cast<int>(code));
  }
  return 0;
}

int decode_string(DecodeContext& ctx, const PrologEntry& /*row*/, std::uint32_t& cursor,
                  TextBuf* text, std::uint32_t& /*depth*/) {
  // On failure: cuts back (a bad length is found before anything is appended).
  std::uint32_t length = 0;
  if (!decode_length(ctx, cursor, 5, length)) return 1;
  buf_append(text, "$ \"");
  // An odd trailing nibble is no character and stays unread.
  const std::uint32_t count = (length - 5) / 2;
  if (text == nullptr) {
    // Nothing shows the characters: they are passed over as read.
    nib_skip(ctx.reader, cursor, 2 * count);
    return 0;
  }
  std::uint8_t nibbles[2 * 128];
  char chunk[3 * 128];
  for (std::uint32_t done = 0; done < count;) {
    const std::uint32_t n = std::min<std::uint32_t>(count - done, 128);
    nib_read(ctx.reader, cursor, 2 * n, nibbles);
    std::uint32_t used = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t code = nibbles[2 * i] | std::uint32_t{nibbles[2 * i + 1]} << 4;
      used += decode_string_escape(code, chunk + used);
    }
    buf_append_bytes(text, chunk, used);
    done += n;
  }
  buf_append_char(text, '"');
  return 0;
}

int decode_hex_string(DecodeContext& ctx, const PrologEntry& row, std::uint32_t& cursor,
                      TextBuf* text, std::uint32_t& /*depth*/) {
  // On failure: cuts back.
  return decode_sized(ctx, cursor, text, row.keyword, true);
}

int decode_code(DecodeContext& ctx, const PrologEntry& /*row*/, std::uint32_t& cursor,
                TextBuf* text, std::uint32_t& /*depth*/) {
  // On failure: keeps its text, the keyword, unlike the other sized objects;
  // the body puts the cursor back.
  buf_append(text, "CODE ");
  return hex_body(ctx, cursor, text);
}

int decode_rom_pointer(DecodeContext& ctx, const PrologEntry& /*row*/, std::uint32_t& cursor,
                       TextBuf* text, std::uint32_t& /*depth*/) {
  // Fails never.
  return decode_two_fields(ctx, cursor, text, "ROMPTR ", 3, 3);
}

int decode_flash_pointer(DecodeContext& ctx, const PrologEntry& /*row*/, std::uint32_t& cursor,
                         TextBuf* text, std::uint32_t& /*depth*/) {
  // Fails never.
  return decode_two_fields(ctx, cursor, text, "FLASHPTR ", 3, 4);
}

int decode_ext1_acptr(DecodeContext& ctx, const PrologEntry& /*row*/, std::uint32_t& cursor,
                      TextBuf* text, std::uint32_t& /*depth*/) {
  // On failure (generation 3 only): cuts back.
  // Generations 4 and 5 give these prologs a two-field pointer.
  if (ctx.rpl_mask > 7) return decode_two_fields(ctx, cursor, text, "ACPTR ", 5, 5);
  return decode_sized(ctx, cursor, text, "EXT1 ");
}

int decode_sized_object(DecodeContext& ctx, const PrologEntry& row, std::uint32_t& cursor,
                        TextBuf* text, std::uint32_t& /*depth*/) {
  // On failure: cuts back.
  return decode_sized(ctx, cursor, text, row.keyword);
}

int decode_named_object(DecodeContext& ctx, const PrologEntry& row, std::uint32_t& cursor,
                        TextBuf* text, std::uint32_t& /*depth*/) {
  // Fails never.
  buf_append(text, row.keyword);
  return counted_name(ctx, cursor, text);
}

int decode_ext0_body(DecodeContext& ctx, std::uint32_t& cursor, TextBuf* text) {
  // On failure: cuts back.
  return decode_sized(ctx, cursor, text, "EXT0 ");
}

}  // namespace tindrel
