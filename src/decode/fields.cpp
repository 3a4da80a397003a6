/*
 * Reads the variable-sized fields of objects: short hex numbers, counted names and length-prefixed
 * hex bodies. Each function moves the caller's cursor through the context's reader, and those that
 * show something append it to the text. A body's length is checked before anything is appended, so
 * a refused body leaves cursor and text as they were.
 */
#include <algorithm>
#include <cstring>

#include "decode/internal.h"

namespace tindrel {

// The lowest nibble comes first in the image, so digits are written from the top down: 3, A, 0, 0
// shows "A3". A width above 8 reads only 8 nibbles.
int hex_field(DecodeContext& ctx, std::uint32_t& cursor, std::uint32_t width, TextBuf* text) {
  // Fails never.
  std::uint8_t nibbles[8] = {};
  width = std::min<std::uint32_t>(width, 8);
  nib_read(ctx.reader, cursor, width, nibbles);
  // Stops at nibble 0, so a field of zeros still shows one "0".
  std::uint32_t top = width > 0 ? width - 1 : 0;
  while (top > 0 && nibbles[top] == 0) --top;
  char digits[8];
  std::uint32_t count = 0;
  for (std::uint32_t i = top + 1; i-- > 0;) digits[count++] = hex_digits[nibbles[i]];
  buf_append_bytes(text, digits, count);
  return 0;
}

int counted_name(DecodeContext& ctx, std::uint32_t& cursor, TextBuf* text) {
  // Fails never.
  const std::uint32_t count = nib_field(ctx.reader, cursor, 2);
  // Two nibbles count at most 255 characters, so both buffers hold any name.
  std::uint8_t nibbles[2 * 255];
  nib_read(ctx.reader, cursor, 2 * count, nibbles);
  char name[255];
  for (std::uint32_t i = 0; i < count; ++i) {
    // Low nibble first: 1, 4 gives 0x41, "A".
    name[i] = static_cast<char>(nibbles[2 * i] | nibbles[2 * i + 1] << 4);
  }
  buf_append_bytes(text, name, count);
  return 0;
}

bool decode_length(DecodeContext& ctx, std::uint32_t& cursor, std::uint32_t minimum,
                   std::uint32_t& length) {
  // On failure: the cursor goes back; nothing was appended.
  const DecodeMark mark = decode_mark(ctx, cursor, nullptr);
  length = nib_field(ctx.reader, cursor, 5);
  if (length >= minimum) return true;
  decode_restore_cursor(mark, cursor);
  return false;
}

int hex_body(DecodeContext& ctx, std::uint32_t& cursor, TextBuf* text, bool drop_leading_zeros) {
  // On failure: the cursor goes back; nothing was appended.
  std::uint32_t length = 0;
  if (!decode_length(ctx, cursor, 5, length)) return 1;
  // The length counts its own five nibbles: 9 leaves 4 digits. The minimum of 5 keeps this from
  // wrapping.
  const std::uint32_t body = length - 5;
  if (text == nullptr) {
    // Nothing shows the digits: they are passed over as read.
    nib_skip(ctx.reader, cursor, body);
    return 0;
  }
  // The count shown includes leading zeros dropped below.
  buf_append_hex(text, body);
  buf_append_char(text, ' ');
  bool printed = !drop_leading_zeros;
  std::uint8_t nibbles[256];
  char chunk[256];
  for (std::uint32_t done = 0; done < body;) {
    const std::uint32_t n = std::min<std::uint32_t>(body - done, sizeof chunk);
    nib_read(ctx.reader, cursor, n, nibbles);
    std::uint32_t used = 0;
    std::uint32_t i = 0;
    for (; !printed && i < n; ++i) {
      // The body's last nibble shows even when zero: 0, 0, 0 gives "0".
      if (nibbles[i] == 0 && done + i + 1 < body) continue;
      printed = true;
      chunk[used++] = hex_digits[nibbles[i]];
    }
    // Past the leading zeros every nibble shows: eight digits at a time.
    for (; i + 8 <= n; i += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, nibbles + i, sizeof word);
      word = hex_digits8(word);
      std::memcpy(chunk + used, &word, sizeof word);
      used += 8;
    }
    for (; i < n; ++i) chunk[used++] = hex_digits[nibbles[i]];
    buf_append_bytes(text, chunk, used);
    done += n;
  }
  return 0;
}

}  // namespace tindrel
