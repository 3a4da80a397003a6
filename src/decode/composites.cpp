#include "decode/internal.h"

namespace tindrel {
namespace {

// Symbolics, matrices and units vanish whole when their body fails, so the
// listing shows only the bare pointer.
int decode_cut_back_composite(DecodeContext& ctx, std::uint32_t& cursor, TextBuf* text,
                              std::uint32_t& depth, std::string_view keyword) {
  const DecodeMark mark = decode_mark(ctx, cursor, text);
  buf_append(text, keyword);
  const int result = decode_until_close(ctx, cursor, text, depth, ";");
  return result == 0 ? 0 : decode_restore_all(ctx, mark, cursor, text, result);
}

}  // namespace

int decode_list(DecodeContext& ctx, const PrologEntry& /*row*/, std::uint32_t& cursor,
                TextBuf* text, std::uint32_t& depth) {
  // On failure: keeps its text; the body puts the cursor back.
  buf_append(text, "{");
  return decode_until_close(ctx, cursor, text, depth, "}");
}

int decode_secondary(DecodeContext& ctx, const PrologEntry& /*row*/, std::uint32_t& cursor,
                     TextBuf* text, std::uint32_t& depth) {
  // On failure: keeps its text; the body puts the cursor back.
  buf_append(text, "::");
  // At the top level the listing shows the body one object per line.
  if (depth == 0 && !ctx.whole_secondaries) return 0;
  return decode_until_close(ctx, cursor, text, depth, ";");
}

int decode_symbolic(DecodeContext& ctx, const PrologEntry& /*row*/, std::uint32_t& cursor,
                    TextBuf* text, std::uint32_t& depth) {
  // On failure: cuts back.
  return decode_cut_back_composite(ctx, cursor, text, depth, "SYMBOL ");
}

int decode_matrix(DecodeContext& ctx, const PrologEntry& /*row*/, std::uint32_t& cursor,
                  TextBuf* text, std::uint32_t& depth) {
  // On failure: cuts back. No blank after the keyword: the first element's
  // separator supplies it.
  return decode_cut_back_composite(ctx, cursor, text, depth, "MATRIX");
}

int decode_ext(DecodeContext& ctx, const PrologEntry& /*row*/, std::uint32_t& cursor, TextBuf* text,
               std::uint32_t& depth) {
  // On failure: cuts back. Generation 2 knows this prolog only as an opaque
  // body; later ones as units.
  if (ctx.rpl_mask > 3) return decode_cut_back_composite(ctx, cursor, text, depth, "UNIT ");
  return decode_ext0_body(ctx, cursor, text);
}

int decode_tagged(DecodeContext& ctx, const PrologEntry& /*row*/, std::uint32_t& cursor,
                  TextBuf* text, std::uint32_t& depth) {
  // On failure: keeps its text, and the cursor stays where the tagged object
  // left it.
  buf_append(text, "TAG ");
  const std::uint32_t name = text != nullptr ? text->length : 0;
  (void)counted_name(ctx, cursor, text);
  decode_name_next(ctx, name, text);
  buf_append_char(text, ' ');
  return decode_object(ctx, cursor, text, depth);
}

int decode_semi(DecodeContext& /*ctx*/, const PrologEntry& /*row*/, std::uint32_t& /*cursor*/,
                TextBuf* text, std::uint32_t& depth) {
  // Fails never.
  if (depth > 0) {
    --depth;
  } else {
    buf_append(text, ";");
  }
  return 0;
}

}  // namespace tindrel
