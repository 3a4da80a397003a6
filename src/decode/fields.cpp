#include <algorithm>

#include "decode/internal.h"
#include "input/input.h"

namespace tindrel {

int hex_field(std::uint32_t& cursor, std::uint32_t width, TextBuf* text) {
  std::uint8_t nibbles[8] = {};
  width = std::min<std::uint32_t>(width, 8);
  for (std::uint32_t i = 0; i < width; ++i) nibbles[i] = nib_next(cursor);
  std::uint32_t top = width > 0 ? width - 1 : 0;
  while (top > 0 && nibbles[top] == 0) --top;
  char digits[8];
  std::uint32_t count = 0;
  for (std::uint32_t i = top + 1; i-- > 0;) digits[count++] = hex_digits[nibbles[i]];
  buf_append_bytes(text, digits, count);
  return 0;
}

int counted_name(std::uint32_t& cursor, TextBuf* text) {
  const std::uint32_t count = nib_field(cursor, 2);
  char name[255];
  for (std::uint32_t i = 0; i < count; ++i) name[i] = static_cast<char>(nib_field(cursor, 2));
  buf_append_bytes(text, name, count);
  return 0;
}

bool decode_length(std::uint32_t& cursor, std::uint32_t minimum, std::uint32_t& length) {
  const std::uint32_t start = cursor;
  length = nib_field(cursor, 5);
  if (length >= minimum) return true;
  cursor = start;
  return false;
}

int hex_body(std::uint32_t& cursor, TextBuf* text) {
  std::uint32_t length = 0;
  if (!decode_length(cursor, 5, length)) return 1;
  const std::uint32_t body = length - 5;
  buf_printf(text, "%X ", {body});
  char chunk[256];
  for (std::uint32_t done = 0; done < body;) {
    const std::uint32_t n = std::min<std::uint32_t>(body - done, sizeof chunk);
    for (std::uint32_t i = 0; i < n; ++i) chunk[i] = hex_digits[nib_next(cursor)];
    buf_append_bytes(text, chunk, n);
    done += n;
  }
  return 0;
}

}  // namespace tindrel
