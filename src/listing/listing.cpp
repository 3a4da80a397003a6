#include "listing/listing.h"

#include <algorithm>
#include <string_view>

#include "decode/decode.h"
#include "input/input.h"
#include "text/text.h"

namespace tindrel {
namespace {

constexpr std::uint32_t kNibblesPerLine = 5;
constexpr std::string_view kDirectoryStart = "DIR\n";

void emit_nibbles(std::uint32_t& position, std::uint32_t count, TextBuf* text) {
  char digits[kNibblesPerLine];
  for (std::uint32_t i = 0; i < count; ++i) digits[i] = hex_digits[nib_next(position)];
  buf_append_bytes(text, digits, count);
}

void emit_address(std::uint32_t address, TextBuf* text) {
  buf_printf(text, "%05X ", {address});
}

void emit_indent(std::uint32_t count, TextBuf* text) {
  for (std::uint32_t i = 0; i < count; ++i) buf_append(text, "  ");
}

void emit_line_head(std::uint32_t address, TextBuf* text) {
  emit_address(address, text);
  std::uint32_t position = address;
  emit_nibbles(position, kNibblesPerLine, text);
  buf_append(text, "  ");
}

void emit_raw_tail(std::uint32_t from, std::uint32_t to, TextBuf* text) {
  for (std::uint32_t position = from; position < to;) {
    const std::uint32_t count = std::min(to - position, kNibblesPerLine);
    buf_append(text, "      ");
    // A local copy: the raw columns must not wrap the loop's own position.
    std::uint32_t read = position;
    emit_nibbles(read, count, text);
    position += count;
    buf_append(text, "\r\n");
  }
}

void emit_continuation_pad(TextBuf* text) {
  buf_append(text, "             ");
}

// A top-level directory's text spreads over continuation lines; lines that
// are exactly "DIR" and "ENDDIR" open and close a level.
void emit_directory(std::string_view object, std::uint32_t& level, TextBuf* text) {
  for (;;) {
    const std::size_t end = object.find('\n');
    const std::string_view line = object.substr(0, end);
    if (level > 0 && line == "ENDDIR") --level;
    emit_indent(level, text);
    buf_append(text, line);
    if (line == "DIR") ++level;
    if (end == std::string_view::npos) return;
    buf_append(text, "\r\n");
    emit_continuation_pad(text);
    object.remove_prefix(end + 1);
  }
}

}  // namespace

std::string build_listing(std::uint32_t start, std::uint32_t end, bool single) {
  TextBuf listing;
  std::uint32_t level = 0;
  std::uint32_t cursor = start;
  while (cursor < end) {
    std::uint32_t next = cursor;
    const std::string object = render_object(cursor, &next);
    // A ";" stands at the level of the "::" that opened it.
    if (level > 0 && object == ";") --level;
    if (const auto label = sym_find(cursor)) {
      emit_address(cursor, &listing);
      buf_printf(&listing, "=%s\r\n", {*label});
    }
    emit_line_head(cursor, &listing);
    if (object.starts_with(kDirectoryStart)) {
      emit_directory(object, level, &listing);
    } else {
      emit_indent(level, &listing);
      buf_append(&listing, object);
    }
    buf_append(&listing, "\r\n");
    // An object that ends on the image's last nibble wraps `next` to 0; its
    // raw nibbles still run to the end of the image.
    emit_raw_tail(cursor + 5, next == 0 ? g_state.image.size : next, &listing);
    if (object == "::") ++level;
    if (single && level == 0) break;
    // An object that ran over the end of the image ends the listing.
    if (next <= cursor) break;
    cursor = next;
  }
  std::string text = buf_finish(listing);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

}  // namespace tindrel
