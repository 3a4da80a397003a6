#include "decode/internal.h"
#include "input/input.h"

namespace tindrel {
namespace {

struct ArrayHeader {
  Decoder element = nullptr;
  std::uint32_t count = 0;
};

// Reads the element prolog and the dimensions at `cursor`. Fails, appending
// nothing, when the element type has no decoder in this generation, or when
// the array claims more elements (or dimension fields) than the image has
// nibbles: such a header is not really an array.
bool decode_array_header(std::uint32_t& cursor, TextBuf* text, std::string_view keyword,
                         ArrayHeader& header) {
  const auto name = sym_find(nib_field(cursor, 5));
  if (!name) return false;
  header.element = prolog_find(*name);
  if (header.element == nullptr) return false;
  const std::uint32_t dimensions = nib_field(cursor, 5);
  // Dimension fields alone longer than the image cannot be an array either.
  if (std::uint64_t{dimensions} * 5 > g_state.image.size) return false;
  const std::uint32_t first = nib_field(cursor, 5);
  header.count = first;
  if (dimensions < 2) {
    if (header.count > g_state.image.size) return false;
    buf_append(text, keyword);
    return true;
  }
  const std::uint32_t mark = buf_mark(text);
  buf_append(text, keyword);
  buf_printf(text, "%u ", {first});
  for (std::uint32_t i = 1; i < dimensions; ++i) {
    const std::uint32_t dimension = nib_field(cursor, 5);
    buf_printf(text, "%u ", {dimension});
    header.count *= dimension;  // modulo 2 to the power 32, as the calculator counts
  }
  if (header.count > g_state.image.size) {
    buf_cut(text, mark);
    return false;
  }
  return true;
}

// True while the elements have read no more nibbles than the image holds.
bool decode_array_within_bound(std::uint64_t read_before) {
  return g_state.nibbles_read - read_before <= g_state.image.size;
}

}  // namespace

int decode_array(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth) {
  const std::uint32_t start = cursor;
  const std::uint32_t mark = buf_mark(text);
  (void)nib_field(cursor, 5);  // the body length plays no part in an array
  ArrayHeader header;
  if (!decode_array_header(cursor, text, "ARRY ", header)) {
    cursor = start;
    return 1;
  }
  buf_append_char(text, '[');
  const std::uint64_t read_before = g_state.nibbles_read;
  for (std::uint32_t i = 0; i < header.count; ++i) {
    buf_append_char(text, ' ');
    // A failing element leaves only its blank; the next one starts wherever
    // the cursor was left.
    (void)decode_nested(header.element, cursor, text, depth);
    if (!decode_array_within_bound(read_before)) {
      cursor = start;
      buf_cut(text, mark);
      return 1;
    }
  }
  buf_append(text, " ]");
  return 0;
}

int decode_linked_array(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth) {
  const std::uint32_t mark = buf_mark(text);
  std::uint32_t table = cursor;
  const std::uint32_t length = nib_field(table, 5);
  ArrayHeader header;
  if (!decode_array_header(table, text, "LNKARRY ", header)) return 1;
  buf_append_char(text, '[');
  const std::uint64_t read_before = g_state.nibbles_read;
  for (std::uint32_t i = 0; i < header.count; ++i) {
    buf_append_char(text, ' ');
    // Offsets count from the offset field itself.
    const std::uint32_t field = table;
    const std::uint32_t offset = nib_field(table, 5);
    if (offset == 0) {
      buf_append_char(text, '_');
      continue;
    }
    std::uint32_t element = nib_offset(field, offset);
    (void)decode_nested(header.element, element, text, depth);
    if (!decode_array_within_bound(read_before)) {
      buf_cut(text, mark);
      return 1;
    }
  }
  buf_append(text, " ]");
  cursor = nib_offset(cursor, length);
  return 0;
}

}  // namespace tindrel
