#include "decode/internal.h"
#include "input/input.h"

namespace tindrel {
namespace {

// Symbolics, matrices and units vanish whole when their body fails, so the
// listing shows only the bare pointer.
int decode_cut_back_composite(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth,
                              std::string_view keyword) {
  return decode_keyword_or_nothing(cursor, text, keyword,
                                   [&] { return decode_until_close(cursor, text, depth, ";"); });
}

}  // namespace

int decode_list(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth) {
  buf_append(text, "{");
  return decode_until_close(cursor, text, depth, "}");
}

int decode_secondary(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth) {
  buf_append(text, "::");
  // At the top level the listing shows the body one object per line.
  if (depth == 0) return 0;
  return decode_until_close(cursor, text, depth, ";");
}

int decode_symbolic(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth) {
  return decode_cut_back_composite(cursor, text, depth, "SYMBOL ");
}

int decode_matrix(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth) {
  // No blank: the first element's separator supplies it.
  return decode_cut_back_composite(cursor, text, depth, "MATRIX");
}

int decode_ext(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth) {
  // Generation 2 knows this prolog only as an opaque body; later ones as units.
  if (g_state.rpl_mask > 3) return decode_cut_back_composite(cursor, text, depth, "UNIT ");
  return decode_ext0_body(cursor, text);
}

int decode_tagged(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth) {
  buf_append(text, "TAG ");
  (void)counted_name(cursor, text);
  buf_append_char(text, ' ');
  return decode_object(cursor, text, depth);
}

int decode_semi(std::uint32_t& /*cursor*/, TextBuf* text, std::uint32_t& depth) {
  if (depth > 0) {
    --depth;
  } else {
    buf_append(text, ";");
  }
  return 0;
}

}  // namespace tindrel
