#include "decode/internal.h"

namespace tindrel {
namespace {

struct ArrayHeader {
  std::uint8_t element = kPrologNone;  // the elements' row
  std::uint32_t count = 0;
};

// Reads the element prolog and the dimensions at `cursor`, appending the
// keyword and the dimensions. Fails, for the caller to cut back, when the element type has no
// decoder in this generation, or when the array claims more elements (or dimension fields) than the
// image has nibbles: such a header is not really an array.
bool decode_array_header(DecodeContext& ctx, std::uint32_t& cursor, TextBuf* text,
                         std::string_view keyword, ArrayHeader& header) {
  header.element = decode_prolog(ctx, nib_field(ctx.reader, cursor, 5));
  if (header.element >= kPrologRows) return false;
  const std::uint32_t dimensions = nib_field(ctx.reader, cursor, 5);
  // Dimension fields alone longer than the image cannot be an array either.
  if (std::uint64_t{dimensions} * 5 > ctx.reader.size) return false;
  const std::uint32_t first = nib_field(ctx.reader, cursor, 5);
  header.count = first;
  buf_append(text, keyword);
  // One dimension is not shown.
  if (dimensions < 2) return header.count <= ctx.reader.size;
  buf_append_decimal(text, first);
  buf_append_char(text, ' ');
  for (std::uint32_t i = 1; i < dimensions; ++i) {
    const std::uint32_t dimension = nib_field(ctx.reader, cursor, 5);
    buf_append_decimal(text, dimension);
    buf_append_char(text, ' ');
    header.count *= dimension;  // modulo 2 to the power 32, as the calculator counts
  }
  return header.count <= ctx.reader.size;
}

// True while the elements have read no more nibbles than the image holds.
bool decode_array_within_bound(const DecodeContext& ctx, std::uint64_t read_before) {
  return ctx.reader.budget.used - read_before <= ctx.reader.size;
}

}  // namespace

int decode_array(DecodeContext& ctx, const PrologEntry& /*row*/, std::uint32_t& cursor,
                 TextBuf* text, std::uint32_t& depth) {
  // On failure: cuts back. A failing element is no failure of the array: it
  // leaves only its blank, and the next one starts wherever the cursor was left.
  const DecodeMark mark = decode_mark(ctx, cursor, text);
  (void)nib_field(ctx.reader, cursor, 5);  // the body length plays no part in an array
  ArrayHeader header;
  if (!decode_array_header(ctx, cursor, text, "ARRY ", header)) {
    return decode_restore_all(ctx, mark, cursor, text);
  }
  buf_append_char(text, '[');
  const std::uint64_t read_before = ctx.reader.budget.used;
  for (std::uint32_t i = 0; i < header.count; ++i) {
    buf_append_char(text, ' ');
    (void)decode_element(ctx, header.element, cursor, text, depth);
    if (!decode_array_within_bound(ctx, read_before))
      return decode_restore_all(ctx, mark, cursor, text);
  }
  buf_append(text, " ]");
  return 0;
}

int decode_linked_array(DecodeContext& ctx, const PrologEntry& /*row*/, std::uint32_t& cursor,
                        TextBuf* text, std::uint32_t& depth) {
  // On failure: cuts back. Elements fail as in an array; the cursor moves
  // only once the whole array is rendered.
  const DecodeMark mark = decode_mark(ctx, cursor, text);
  std::uint32_t table = cursor;
  const std::uint32_t length = nib_field(ctx.reader, table, 5);
  ArrayHeader header;
  if (!decode_array_header(ctx, table, text, "LNKARRY ", header)) {
    return decode_restore_all(ctx, mark, cursor, text);
  }
  buf_append_char(text, '[');
  const std::uint64_t read_before = ctx.reader.budget.used;
  for (std::uint32_t i = 0; i < header.count; ++i) {
    buf_append_char(text, ' ');
    // Offsets count from the offset field itself.
    const std::uint32_t field = table;
    const std::uint32_t offset = nib_field(ctx.reader, table, 5);
    if (offset == 0) {
      buf_append_char(text, '_');
      continue;
    }
    std::uint32_t element = nib_offset(ctx.reader, field, offset);
    (void)decode_element(ctx, header.element, element, text, depth);
    if (!decode_array_within_bound(ctx, read_before))
      return decode_restore_all(ctx, mark, cursor, text);
  }
  buf_append(text, " ]");
  cursor = nib_offset(ctx.reader, cursor, length);
  return 0;
}

}  // namespace tindrel
