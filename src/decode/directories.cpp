#include "decode/internal.h"

namespace tindrel {
namespace {

constexpr std::uint32_t kHeaderNibbles = 3;

}  // namespace

int decode_directory(DecodeContext& ctx, const PrologEntry& /*row*/, std::uint32_t& cursor,
                     TextBuf* text, std::uint32_t& depth) {
  // On a broken chain: cuts back. When a variable's object fails: keeps its
  // text, closed with "ENDDIR", and the cursor stands past the last variable.
  const DecodeMark mark = decode_mark(ctx, cursor, text);
  const std::uint32_t start = cursor;
  buf_append(text, "DIR");
  (void)nib_field(ctx.reader, cursor, kHeaderNibbles);
  const std::uint32_t offset_field = cursor;
  const std::uint32_t last_offset = nib_field(ctx.reader, cursor, 5);
  if (last_offset == 0) {
    buf_append(text, "\nENDDIR");
    return 0;
  }
  // The chain is walked without wrapping: a directory that runs past the end
  // of the image is refused like a broken back-link.
  const std::uint64_t size = ctx.reader.size;
  if (std::uint64_t{start} + kHeaderNibbles + 5 > size ||
      std::uint64_t{offset_field} + last_offset >= size) {
    return decode_restore_all(ctx, mark, cursor, text);
  }
  std::uint32_t name = offset_field + last_offset;
  // Names inside the header are no chain.
  if (name < cursor) return decode_restore_all(ctx, mark, cursor, text);

  bool end_known = false;
  int result = 0;
  for (;;) {
    buf_append(text, "\nVARNAME ");
    const std::uint32_t link_field = name - 5;
    std::uint32_t variable = link_field;
    const std::uint32_t back_link = nib_field(ctx.reader, variable, 5);
    const std::uint32_t name_at = text != nullptr ? text->length : 0;
    (void)counted_name(ctx, variable, text);
    decode_name_next(ctx, name_at, text);
    (void)nib_field(ctx.reader, variable, 2);  // the name length again
    buf_append_char(text, '\n');
    ++depth;
    const int object = decode_object(ctx, variable, text, depth);
    --depth;
    // The last variable in memory is visited first; its end is the directory's.
    if (!end_known) {
      cursor = variable;
      end_known = true;
    }
    // Each variable must lie before the one visited before it and not before
    // the directory's start, so the walk always ends.
    if (back_link >= link_field - start || (back_link != 0 && link_field - start - back_link < 5)) {
      return decode_restore_all(ctx, mark, cursor, text);
    }
    name = link_field - back_link;
    if (object != 0) {
      result = 1;
      break;
    }
    if (back_link == 0) break;
  }
  buf_append(text, "\nENDDIR");
  return result;
}

}  // namespace tindrel
