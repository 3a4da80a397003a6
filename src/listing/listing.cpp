#include "listing/listing.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace tindrel {
namespace {

constexpr std::uint32_t kNibblesPerLine = 5;
constexpr std::string_view kDirectoryStart = "DIR\n";
constexpr std::string_view kIndent = "  ";

// Eight nibble values, one a byte, as their eight hexadecimal digits: each
// byte gains '0', and seven more from 10 on. No byte carries into the next,
// so the order of the bytes in the word does not matter.
std::uint64_t emit_digits8(std::uint64_t nibbles) {
  const std::uint64_t letters = ((nibbles + 0x0606060606060606u) >> 4) & 0x0101010101010101u;
  return nibbles + 0x3030303030303030u + letters * 7;
}

// Up to five nibbles from `position` as digits at `out`, which has room for
// eight; returns the end of the digits. An object's columns lie within the
// image: it begins at least five nibbles before its end, and its raw lines
// stop there.
char* emit_nibbles_at(DecodeContext& ctx, std::uint32_t position, std::uint32_t count, char* out) {
  const std::uint8_t* nibbles = nib_span(ctx.reader, position, count);
  if (ctx.reader.size - position >= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, nibbles, sizeof word);
    word = emit_digits8(word);
    std::memcpy(out, &word, sizeof word);
  } else {
    for (std::uint32_t i = 0; i < count; ++i) out[i] = hex_digits[nibbles[i]];
  }
  return out + count;
}

void emit_indent(std::uint32_t count, TextBuf* text) {
  for (std::uint32_t i = 0; i < count; ++i) buf_append(text, kIndent);
}

// The head of a label line, "%05X =", then the name and the line end.
void emit_label(std::uint32_t address, std::string_view name, TextBuf& text) {
  char* const room = buf_room(text, 10);
  char* out = buf_format_hex(room, address, 5);
  *out++ = ' ';
  *out++ = '=';
  buf_commit(text, static_cast<std::uint32_t>(out - room));
  buf_append(&text, name);
  buf_append(&text, "\r\n");
}

void emit_line_head(DecodeContext& ctx, std::uint32_t address, TextBuf& text) {
  char* const room = buf_room(text, 24);
  char* out = buf_format_hex(room, address, 5);
  *out++ = ' ';
  out = emit_nibbles_at(ctx, address, kNibblesPerLine, out);
  *out++ = ' ';
  *out++ = ' ';
  buf_commit(text, static_cast<std::uint32_t>(out - room));
}

void emit_raw_tail(DecodeContext& ctx, std::uint32_t from, std::uint32_t to, TextBuf& text) {
  // Written in place a batch of lines at a time: six blanks, up to five
  // digits and "\r\n".
  constexpr std::uint32_t kLine = 6 + kNibblesPerLine + 2;
  constexpr std::uint32_t kBatch = 64;
  for (std::uint32_t position = from; position < to;) {
    char* const room = buf_room(text, kBatch * kLine + 8);
    char* out = room;
    for (std::uint32_t line = 0; line < kBatch && position < to; ++line) {
      const std::uint32_t count = std::min(to - position, kNibblesPerLine);
      out = std::fill_n(out, 6, ' ');
      out = emit_nibbles_at(ctx, position, count, out);
      position += count;
      *out++ = '\r';
      *out++ = '\n';
    }
    buf_commit(text, static_cast<std::uint32_t>(out - room));
  }
}

// A top-level directory's text spreads over continuation lines; lines that
// are exactly "DIR" and "ENDDIR" open and close a level. Without a text only
// the level moves.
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
    buf_append(text, "             ");
    object.remove_prefix(end + 1);
  }
}

}  // namespace

ListingLabels listing_labels(const SymbolTable& symbols, std::uint32_t image_size) {
  ListingLabels labels;
  labels.symbols = &symbols;
  labels.size = image_size;
  labels.named.assign((std::size_t{image_size} + 63) / 64, 0);
  for (const SymbolEntry& entry : symbols.entries) {
    if (entry.value < image_size)
      labels.named[entry.value >> 6] |= std::uint64_t{1} << (entry.value & 63);
  }
  return labels;
}

ListingWalk listing_walk(std::uint32_t start, std::uint32_t end, bool single, bool lay_out,
                         std::uint32_t text_limit) {
  ListingWalk walk;
  walk.start = start;
  walk.lay_out = lay_out;
  walk.scratch.limit = text_limit;
  walk.cursor = start;
  walk.end = end;
  walk.single = single;
  walk.done = start >= end;
  return walk;
}

namespace {

// The trailing line ends of a listing go: its last line has none.
void trim_line_ends(TextBuf& text, std::uint32_t from) {
  while (text.length > from) {
    const char last = text.store.get()[text.length - 1];
    if (last != '\r' && last != '\n') break;
    --text.length;
  }
}

// One step of the walk: with kLayOut, the entry's lines are appended to
// `text`; without, the object alone is rendered into it, with no text unless
// its text decides the layout. Kept inline for the listing's loop, which
// takes one step for every object of a ROM.
template <bool kLayOut>
[[gnu::always_inline]] inline bool step(DecodeContext& ctx, const ListingLabels& labels,
                                        ListingWalk& walk, TextBuf& text, ListingEntry* entry) {
  if (walk.done) return false;
  const std::uint32_t cursor = walk.cursor;
  std::uint32_t& level = walk.level;
  TextBuf* rendered = &text;
  if constexpr (kLayOut) {
    if (const auto label = listing_label(labels, cursor)) emit_label(cursor, *label, text);
    emit_line_head(ctx, cursor, text);
    // The object is rendered in place, behind its indentation.
    emit_indent(level, &text);
  } else {
    text.length = 0;
    if (!decode_shapes_layout(ctx, cursor)) rendered = nullptr;
  }
  const std::uint32_t text_at = text.length;
  const std::uint32_t next = render_object(ctx, cursor, rendered);
  const std::uint32_t object_length = text.length - text_at;
  const std::string_view object = buf_view_from(text, text_at);
  const bool opens = object == "::";
  const bool closes = object == ";" && level > 0;
  const bool directory = object.starts_with(kDirectoryStart);
  if (entry != nullptr) {
    entry->address = cursor;
    entry->label = listing_label(labels, cursor);
    entry->level = closes ? level - 1 : level;
    entry->base = text_at;
  }
  if (closes) {
    // A ";" stands at the level of the "::" that opened it.
    --level;
    if constexpr (kLayOut) {
      text.length = text_at - static_cast<std::uint32_t>(kIndent.size());
      buf_append_char(&text, ';');
    }
  } else if (directory) {
    if constexpr (kLayOut) {
      walk.directory.assign(object);
      text.length = text_at - level * static_cast<std::uint32_t>(kIndent.size());
      emit_directory(walk.directory, level, &text);
    } else {
      emit_directory(object, level, nullptr);
    }
  }
  if constexpr (kLayOut) {
    buf_append(&text, "\r\n");
    // An object that ends on the image's last nibble wraps `next` to 0; its
    // raw nibbles still run to the end of the image.
    emit_raw_tail(ctx, cursor + 5, next == 0 ? ctx.reader.size : next, text);
  }
  if (entry != nullptr) {
    // The object's own text, as rendered: the layout may have rewritten it.
    if (closes) {
      entry->text = ";";
    } else if (directory && kLayOut) {
      entry->text = walk.directory;
    } else {
      entry->text = buf_view(text).substr(text_at, object_length);
    }
  }
  if (opens) ++level;
  // An object that ran over the end of the image ends the listing.
  walk.done = (walk.single && level == 0) || next <= cursor || next >= walk.end;
  walk.cursor = next;
  return true;
}

}  // namespace

bool listing_step(DecodeContext& ctx, const ListingLabels& labels, ListingWalk& walk,
                  ListingEntry& entry) {
  if (!walk.lay_out) return step<false>(ctx, labels, walk, walk.scratch, &entry);
  buf_forget(walk.scratch);
  return step<true>(ctx, labels, walk, walk.scratch, &entry);
}

void listing_finish(ListingWalk& walk) {
  if (!walk.lay_out) return;
  trim_line_ends(walk.scratch, 0);
  buf_append_char(&walk.scratch, '\n');
}

ListingResult build_listing(DecodeContext& ctx, const ListingLabels& labels, std::uint32_t start,
                            std::uint32_t end, bool single, TextBuf& listing,
                            const ListingProgress* progress) {
  constexpr std::uint32_t kEntriesBetweenNews = 4096;
  ListingWalk walk = listing_walk(start, end, single, true, listing.limit);
  ListingResult result = listing_guard(ctx, start, [&](ListingResult& /*result*/) {
    const std::uint32_t listing_start = listing.length;
    if (progress == nullptr) {
      while (step<true>(ctx, labels, walk, listing, nullptr)) {
      }
    } else {
      for (std::uint32_t entries = 1; step<true>(ctx, labels, walk, listing, nullptr); ++entries) {
        if (entries % kEntriesBetweenNews == 0) (*progress)(walk.cursor);
      }
    }
    trim_line_ends(listing, listing_start);
  });
  // A limit ends the listing inside the object at the walk's cursor.
  if (result.stop != ListingStop::kDone) result.reached = walk.cursor;
  return result;
}

}  // namespace tindrel
