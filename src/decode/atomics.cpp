#include "decode/internal.h"
#include "input/input.h"

namespace tindrel {
namespace {

// Length-prefixed objects shown as their size and raw nibbles; a bad length
// leaves nothing of them, not even the keyword.
int decode_sized(std::uint32_t& cursor, TextBuf* text, std::string_view keyword) {
  return decode_keyword_or_nothing(cursor, text, keyword, [&] { return hex_body(cursor, text); });
}

int decode_two_fields(std::uint32_t& cursor, TextBuf* text, std::string_view keyword,
                      std::uint32_t first, std::uint32_t second) {
  buf_append(text, keyword);
  (void)hex_field(cursor, first, text);
  buf_append_char(text, ' ');
  return hex_field(cursor, second, text);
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

int decode_bint(std::uint32_t& cursor, TextBuf* text, std::uint32_t& /*depth*/) {
  buf_append(text, "# ");
  return hex_field(cursor, 5, text);
}

int decode_char(std::uint32_t& cursor, TextBuf* text, std::uint32_t& /*depth*/) {
  const std::uint32_t code = nib_field(cursor, 2);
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

int decode_string(std::uint32_t& cursor, TextBuf* text, std::uint32_t& /*depth*/) {
  std::uint32_t length = 0;
  if (!decode_length(cursor, 5, length)) return 1;
  buf_append(text, "$ \"");
  // An odd trailing nibble is no character and stays unread.
  const std::uint32_t count = (length - 5) / 2;
  char chunk[512];
  std::uint32_t used = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (used + 3 > sizeof chunk) {
      buf_append_bytes(text, chunk, used);
      used = 0;
    }
    used += decode_string_escape(nib_field(cursor, 2), chunk + used);
  }
  buf_append_bytes(text, chunk, used);
  buf_append_char(text, '"');
  return 0;
}

int decode_hex_string(std::uint32_t& cursor, TextBuf* text, std::uint32_t& /*depth*/) {
  std::uint32_t length = 0;
  if (!decode_length(cursor, 5, length)) return 1;
  const std::uint32_t count = length - 5;
  buf_printf(text, "HXS %X ", {count});
  // Zeros before the first digit are dropped, but an all-zero body still
  // shows its last nibble.
  bool printed = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t nibble = nib_next(cursor);
    if (nibble == 0 && !printed && i + 1 < count) continue;
    printed = true;
    buf_append_char(text, hex_digits[nibble]);
  }
  return 0;
}

int decode_code(std::uint32_t& cursor, TextBuf* text, std::uint32_t& /*depth*/) {
  // Unlike the other sized objects the keyword stays when the body fails.
  buf_append(text, "CODE ");
  return hex_body(cursor, text);
}

int decode_identifier(std::uint32_t& cursor, TextBuf* text, std::uint32_t& /*depth*/) {
  buf_append(text, "ID ");
  return counted_name(cursor, text);
}

int decode_local_name(std::uint32_t& cursor, TextBuf* text, std::uint32_t& /*depth*/) {
  buf_append(text, "LAM ");
  return counted_name(cursor, text);
}

int decode_rom_pointer(std::uint32_t& cursor, TextBuf* text, std::uint32_t& /*depth*/) {
  return decode_two_fields(cursor, text, "ROMPTR ", 3, 3);
}

int decode_flash_pointer(std::uint32_t& cursor, TextBuf* text, std::uint32_t& /*depth*/) {
  return decode_two_fields(cursor, text, "FLASHPTR ", 3, 4);
}

int decode_ext1_acptr(std::uint32_t& cursor, TextBuf* text, std::uint32_t& /*depth*/) {
  // Generations 4 and 5 give these prologs a two-field pointer.
  if (g_state.rpl_mask > 7) return decode_two_fields(cursor, text, "ACPTR ", 5, 5);
  return decode_sized(cursor, text, "EXT1 ");
}

int decode_grob(std::uint32_t& cursor, TextBuf* text, std::uint32_t& /*depth*/) {
  return decode_sized(cursor, text, "GROB ");
}
int decode_library(std::uint32_t& cursor, TextBuf* text, std::uint32_t& /*depth*/) {
  return decode_sized(cursor, text, "LIB ");
}
int decode_backup(std::uint32_t& cursor, TextBuf* text, std::uint32_t& /*depth*/) {
  return decode_sized(cursor, text, "BAK ");
}
int decode_library_data(std::uint32_t& cursor, TextBuf* text, std::uint32_t& /*depth*/) {
  return decode_sized(cursor, text, "LIBDAT ");
}
int decode_ext2(std::uint32_t& cursor, TextBuf* text, std::uint32_t& /*depth*/) {
  return decode_sized(cursor, text, "EXT2 ");
}
int decode_ext3(std::uint32_t& cursor, TextBuf* text, std::uint32_t& /*depth*/) {
  return decode_sized(cursor, text, "EXT3 ");
}
int decode_ext4(std::uint32_t& cursor, TextBuf* text, std::uint32_t& /*depth*/) {
  return decode_sized(cursor, text, "EXT4 ");
}
int decode_aplet(std::uint32_t& cursor, TextBuf* text, std::uint32_t& /*depth*/) {
  return decode_sized(cursor, text, "APLET ");
}
int decode_minifont(std::uint32_t& cursor, TextBuf* text, std::uint32_t& /*depth*/) {
  return decode_sized(cursor, text, "MINIFONT ");
}

int decode_ext0_body(std::uint32_t& cursor, TextBuf* text) {
  return decode_sized(cursor, text, "EXT0 ");
}

}  // namespace tindrel
