#include "listing/listing.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

namespace tindrel {
namespace {

constexpr std::string_view kDirectoryStart = "DIR\n";

// Each byte value as its two hexadecimal digits, in memory order when the
// pair is stored as a little-endian word.
constexpr auto kHexPairs = [] {
  std::array<std::uint16_t, 256> pairs{};
  for (std::uint32_t i = 0; i < pairs.size(); ++i) {
    pairs[i] = static_cast<std::uint16_t>(static_cast<std::uint32_t>(hex_digits[i >> 4]) |
                                          (static_cast<std::uint32_t>(hex_digits[i & 15]) << 8));
  }
  return pairs;
}();

// An address as "%05X" gives it, at `out`, which has room for eight; returns
// the end of the digits. Those of the image's addresses are at most six
// digits long and come from three digit pairs.
[[gnu::always_inline]] inline char* emit_address(char* out, std::uint32_t address) {
  if constexpr (std::endian::native == std::endian::little) {
    if (address < (1u << 24)) {
      const std::uint64_t digits = std::uint64_t{kHexPairs[address >> 16]} |
                                   (std::uint64_t{kHexPairs[(address >> 8) & 0xFF]} << 16) |
                                   (std::uint64_t{kHexPairs[address & 0xFF]} << 32);
      // Five digits drop the leading zero of the first pair.
      const bool five = address < (1u << 20);
      const std::uint64_t shown = five ? digits >> 8 : digits;
      std::memcpy(out, &shown, sizeof shown);
      return out + (five ? 5 : 6);
    }
  }
  return buf_format_hex(out, address, 5);
}

// Up to five nibbles from `position` as digits at `out`, which has room for
// eight; returns the end of the digits. An object's columns lie within the
// image: it begins at least five nibbles before its end, and its raw lines
// stop there.
[[gnu::always_inline]] inline char* emit_nibbles_at(DecodeContext& ctx, std::uint32_t position,
                                                    std::uint32_t count, char* out) {
  const std::uint8_t* nibbles = nib_span(ctx.reader, position, count);
  if (ctx.reader.size - position >= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, nibbles, sizeof word);
    word = hex_digits8(word);
    std::memcpy(out, &word, sizeof word);
  } else {
    for (std::uint32_t i = 0; i < count; ++i) out[i] = hex_digits[nibbles[i]];
  }
  return out + count;
}

[[gnu::always_inline]] inline void emit_indent(std::uint32_t count, TextBuf* text) {
  for (std::uint32_t i = 0; i < count; ++i) buf_append(text, kIndent);
}

// The head of a label line, "%05X =", then the name and the line end.
void emit_label(std::uint32_t address, std::string_view name, TextBuf& text) {
  char* const room = buf_room(text, 10);
  char* out = emit_address(room, address);
  *out++ = ' ';
  *out++ = '=';
  buf_commit(text, static_cast<std::uint32_t>(out - room));
  buf_append(&text, name);
  buf_append(&text, "\r\n");
}

void emit_line_head(DecodeContext& ctx, std::uint32_t address, TextBuf& text) {
  char* const room = buf_room(text, 24);
  char* out = emit_address(room, address);
  *out++ = ' ';
  out = emit_nibbles_at(ctx, address, kNibblesPerLine, out);
  *out++ = ' ';
  *out++ = ' ';
  buf_commit(text, static_cast<std::uint32_t>(out - room));
}

// An object's line head and its indentation, as emit_line_head and then
// emit_indent give them, written at once; while the text's capacity holds
// them all, one commit takes them, else they are taken piece by piece, as
// the appends would take them, so that the text grows alike.
[[gnu::always_inline]] inline void emit_object_head(DecodeContext& ctx, std::uint32_t address,
                                                    std::uint32_t level, TextBuf& text) {
  constexpr std::uint32_t kQuickLevels = 15;
  if (level > kQuickLevels) [[unlikely]] {
    emit_line_head(ctx, address, text);
    emit_indent(level, &text);
    return;
  }
  char* const room = buf_room(text, 16 + 2 + 2 * kQuickLevels);
  char* out = emit_address(room, address);
  *out = ' ';
  out = emit_nibbles_at(ctx, address, kNibblesPerLine, out + 1);
  std::memset(out, ' ', 2 + 2 * kQuickLevels);
  const auto head = static_cast<std::uint32_t>(out - room) + 2;
  if (!buf_commit_within(text, head + 2 * level)) [[unlikely]] {
    buf_commit(text, head);
    for (std::uint32_t i = 0; i < level; ++i) buf_commit(text, 2);
  }
}

// A raw line of `count` (1 to 5) nibbles, of which eight may be read, at
// `out`: three stores, each written over by the next where it runs past.
[[gnu::always_inline]] inline char* emit_raw_line(char* out, const std::uint8_t* nibbles,
                                                  std::uint32_t count) {
  std::uint64_t word = 0;
  std::memcpy(&word, nibbles, sizeof word);
  word = hex_digits8(word);
  std::fill_n(out, 8, ' ');
  std::memcpy(out + 6, &word, sizeof word);
  std::copy_n("\r\n", 2, out + 6 + count);
  return out + 8 + count;
}

void emit_raw_tail(DecodeContext& ctx, std::uint32_t from, std::uint32_t to, TextBuf& text) {
  // Written in place a batch of lines at a time: six blanks, up to five
  // digits and "\r\n".
  constexpr std::uint32_t kLine = 6 + kNibblesPerLine + 2;
  constexpr std::uint32_t kBatch = 64;
  constexpr std::uint32_t kBatchNibbles = kBatch * kNibblesPerLine;
  const std::uint8_t* const nibbles = ctx.reader.nibbles;
  for (std::uint32_t position = from; position < to;) {
    char* const room = buf_room(text, kBatch * kLine + 8);
    char* out = room;
    const std::uint32_t batch_end = to - position > kBatchNibbles ? position + kBatchNibbles : to;
    if (ctx.reader.size - batch_end >= 8) {
      // Every line's eight-nibble load lies inside the image.
      ctx.reader.budget.used += batch_end - position;
      for (; batch_end - position >= kNibblesPerLine; position += kNibblesPerLine)
        out = emit_raw_line(out, nibbles + position, kNibblesPerLine);
      if (position < batch_end) {
        out = emit_raw_line(out, nibbles + position, batch_end - position);
        position = batch_end;
      }
    } else {
      for (; position < batch_end;) {
        const std::uint32_t count = std::min(batch_end - position, kNibblesPerLine);
        out = std::fill_n(out, 6, ' ');
        out = emit_nibbles_at(ctx, position, count, out);
        position += count;
        *out++ = '\r';
        *out++ = '\n';
      }
    }
    buf_commit(text, static_cast<std::uint32_t>(out - room));
  }
}

// The same columns for a walk, which shows only each object's own text:
// counted as the listing lays them out, so that the text limit meets the
// walk where it meets the listing, but not written. The blank before the
// object is written, since its separator looks at it.
[[gnu::always_inline]] inline void count_line_start(DecodeContext& ctx,
                                                    std::optional<std::string_view> label,
                                                    std::uint32_t level, TextBuf& text) {
  if (label) {
    buf_skip(text, 7);
    buf_skip(text, static_cast<std::uint32_t>(label->size()));
    buf_skip(text, 2);
  }
  // The nibble columns count as read, as the listing reads them.
  ctx.reader.budget.used += kNibblesPerLine;
  buf_skip(text, 13);
  for (std::uint32_t i = 0; i < level; ++i)
    buf_skip(text, static_cast<std::uint32_t>(kIndent.size()));
  text.store.get()[text.length - 1] = ' ';
}
[[gnu::always_inline]] inline void count_raw_tail(DecodeContext& ctx, std::uint32_t from,
                                                  std::uint32_t to, TextBuf& text) {
  if (from >= to) return;
  // In emit_raw_tail's batches; the last line end is written, since the
  // listing's end trims it.
  constexpr std::uint32_t kBatchNibbles = 64 * kNibblesPerLine;
  for (std::uint32_t position = from; position < to;) {
    const std::uint32_t nibbles = std::min(to - position, kBatchNibbles);
    const std::uint32_t lines = (nibbles + kNibblesPerLine - 1) / kNibblesPerLine;
    buf_skip(text, nibbles + lines * 8);
    position += nibbles;
  }
  ctx.reader.budget.used += to - from;
  std::copy_n("\r\n", 2, text.store.get() + text.length - 2);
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
// `text`; without, the object alone is rendered into it (with no text in a
// bare context, unless its text decides the layout). Kept inline for the listing's loop, which
// takes one step for every object of a ROM.
template <bool kLayOut>
[[gnu::always_inline]] inline bool object_step(DecodeContext& ctx, const ListingLabels& labels,
                                               ListingWalk& walk, TextBuf& text,
                                               ListingEntry* entry) {
  const std::uint32_t cursor = walk.cursor;
  std::uint32_t& level = walk.level;
  if constexpr (kLayOut) {
    if (walk.count_only) [[unlikely]] {
      count_line_start(ctx, listing_label(labels, cursor), level, text);
    } else {
      if (const auto label = listing_label(labels, cursor)) emit_label(cursor, *label, text);
      // The object is rendered in place, behind its indentation.
      emit_object_head(ctx, cursor, level, text);
    }
  } else {
    text.length = 0;
  }
  const std::uint32_t text_at = text.length;
  // A pass that neither lays out nor records needs only the text that
  // decides the layout.
  const std::uint32_t next = !kLayOut && ctx.tree == nullptr
                                 ? render_object_layout(ctx, cursor, text)
                                 : render_object(ctx, cursor, &text);
  const std::uint32_t object_length = text.length - text_at;
  const std::string_view object = buf_view_from(text, text_at);
  const bool opens = object == "::";
  const bool semi = object == ";";
  const bool closes = semi && level > 0;
  const bool directory = object.starts_with(kDirectoryStart);
  walk.change = opens       ? ListingLevel{.add = 1}
                : semi      ? ListingLevel{.add = -1}
                : directory ? listing_level_of(object)
                            : ListingLevel{};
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
    const std::uint32_t tail_end = next == 0 ? ctx.reader.size : next;
    if (walk.count_only) [[unlikely]] {
      count_raw_tail(ctx, cursor + 5, tail_end, text);
    } else if (cursor + 5 < tail_end) {
      emit_raw_tail(ctx, cursor + 5, tail_end, text);
    }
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

constexpr std::string_view kContinuation = "             ";

// The kind of code block that the entry at `cursor` opens in the walk's
// view, or kObject; for a code object, `body_end` is where its body ends.
ListingRow block_at(const DecodeContext& ctx, const ListingWalk& walk, std::uint32_t cursor,
                    std::uint32_t& body_end) {
  const std::uint8_t* nibbles = ctx.reader.nibbles;
  const std::uint32_t size = ctx.reader.size;
  if (size - cursor < 5) return ListingRow::kObject;
  std::uint32_t prolog = 0;
  for (std::uint32_t k = 5; k-- > 0;) prolog = (prolog << 4) | nibbles[cursor + k];
  // A primitive code object points just past its pointer, in the CPU's addresses.
  if (prolog == ((cursor + 5) & 0xFFFFFu)) return ListingRow::kPrimitive;
  if (size - cursor >= 10 && std::find(walk.code_prologs.begin(), walk.code_prologs.end(),
                                       prolog) != walk.code_prologs.end()) {
    std::uint32_t length = 0;
    for (std::uint32_t k = 5; k-- > 0;) length = (length << 4) | nibbles[cursor + 5 + k];
    if (length >= 5 && length <= size - cursor - 5) {
      body_end = cursor + 5 + length;
      return ListingRow::kCodeObject;
    }
  }
  if (walk.code == ListingCode::kFlow && (cursor >> 6) < walk.code_start_bits.size() &&
      ((walk.code_start_bits[cursor >> 6] >> (cursor & 63)) & 1) != 0) {
    return ListingRow::kReached;
  }
  return ListingRow::kObject;
}

void emit_continuation(std::uint32_t level, std::string_view line, TextBuf& text) {
  buf_append(&text, kContinuation);
  emit_indent(level, &text);
  buf_append(&text, line);
  buf_append(&text, "\r\n");
}

// An instruction's object line: its address, its first nibbles (up to five,
// then blanks to five columns), and its first statement behind the indentation.
void emit_instruction(DecodeContext& ctx, const AsmInstruction& instruction, std::uint32_t level,
                      TextBuf& text) {
  const std::uint32_t shown = std::min(instruction.size, kNibblesPerLine);
  char* const room = buf_room(text, 24);
  char* out = emit_address(room, instruction.address);
  *out++ = ' ';
  out = emit_nibbles_at(ctx, instruction.address, shown, out);
  out = std::fill_n(out, kNibblesPerLine - shown + 2, ' ');
  buf_commit(text, static_cast<std::uint32_t>(out - room));
  emit_indent(level, &text);
  buf_append(&text, asm_first_head(instruction));
  if (asm_has_second(instruction)) {
    buf_append(&text, "\r\n");
    buf_append(&text, kContinuation);
    emit_indent(level, &text);
    buf_append(&text, asm_second_head(instruction));
  }
  buf_append(&text, instruction.name);
  buf_append(&text, "\r\n");
  emit_raw_tail(ctx, instruction.address + kNibblesPerLine, instruction.address + instruction.size,
                text);
}

bool asm_is_relative_jump(const DecodeContext& ctx, const AsmInstruction& instruction) {
  // GOTO and GOLONG; GOVLNG (8D) jumps to an absolute address.
  const std::uint8_t* at = ctx.reader.nibbles + instruction.address;
  return instruction.flow == AsmFlow::jump && !(at[0] == 8 && at[1] == 0xD);
}

// One row of the code block being swept: an instruction, or the close.
template <bool kLayOut>
bool block_step(DecodeContext& ctx, const ListingLabels& labels, ListingWalk& walk, TextBuf& text,
                ListingEntry* entry) {
  ListingBlock& block = walk.block;
  if constexpr (!kLayOut) text.length = 0;
  if (block.closing) {
    --walk.level;
    if constexpr (kLayOut) emit_continuation(walk.level, "ENDCODE", text);
    if (entry != nullptr) {
      entry->address = block.after;
      entry->label.reset();
      entry->level = walk.level;
      entry->text = "ENDCODE";
      entry->base = 0;
      entry->row = ListingRow::kEndCode;
    }
    walk.in_block = false;
    const std::uint32_t next = block.after;
    walk.done = (walk.single && walk.level == 0) || next <= walk.cursor || next >= walk.end;
    walk.cursor = next;
    return true;
  }
  const AsmInstruction instruction =
      asm_decode(std::span<const std::uint8_t>(ctx.reader.nibbles, ctx.reader.size), block.at,
                 block.limit, walk.collect && !kLayOut ? AsmNames{} : listing_asm_names(labels));
  const bool labelled = !(block.first && block.kind == ListingRow::kReached);
  if constexpr (kLayOut) {
    if (labelled) {
      if (const auto label = listing_label(labels, block.at)) emit_label(block.at, *label, text);
    }
    emit_instruction(ctx, instruction, walk.level, text);
  }
  if (entry != nullptr) {
    entry->address = block.at;
    if (labelled) {
      entry->label = listing_label(labels, block.at);
    } else {
      entry->label.reset();
    }
    entry->level = walk.level;
    entry->instruction = instruction;
    entry->text = asm_first_head(entry->instruction);
    entry->base = 0;
    entry->row = ListingRow::kInstruction;
  }
  const std::uint32_t end = block.at + instruction.size;
  const AsmFlow flow = instruction.flow;
  if (walk.collect && instruction.target &&
      (flow == AsmFlow::call || flow == AsmFlow::jump || flow == AsmFlow::cond_branch) &&
      *instruction.target >= walk.start && *instruction.target < walk.end) {
    walk.targets.push_back(*instruction.target);
  }
  block.first = false;
  block.at = end;
  if (block.kind == ListingRow::kCodeObject) {
    block.closing = end >= block.limit;
    return true;
  }
  // A sweep goes on past an end of the flow while a branch met before
  // points at or beyond it.
  constexpr std::uint32_t kPendingReach = 4096;
  if (instruction.target && *instruction.target > end &&
      *instruction.target - end <= kPendingReach &&
      (flow == AsmFlow::cond_branch || asm_is_relative_jump(ctx, instruction))) {
    if (!block.has_pending || *instruction.target > block.pending)
      block.pending = *instruction.target;
    block.has_pending = true;
  }
  const bool ends_flow = flow == AsmFlow::jump || flow == AsmFlow::ret ||
                         flow == AsmFlow::computed || flow == AsmFlow::stop;
  block.closing = end >= block.limit || (ends_flow && !(block.has_pending && block.pending >= end));
  block.after = end;
  return true;
}

// The flow view's code starts, as a list and as one bit per address.
void set_code_starts(ListingWalk& walk, std::vector<std::uint32_t> starts) {
  walk.code_start_bits.assign(starts.empty() ? 0 : (std::size_t{starts.back()} >> 6) + 1, 0);
  for (const std::uint32_t at : starts)
    walk.code_start_bits[at >> 6] |= std::uint64_t{1} << (at & 63);
  walk.code_starts = std::move(starts);
}

// One row of a code view: a block's row while one is open; else the entry at
// the cursor, which opens a block or is an object.
template <bool kLayOut>
[[gnu::noinline]] bool code_step(DecodeContext& ctx, const ListingLabels& labels, ListingWalk& walk,
                                 TextBuf& text, ListingEntry* entry) {
  if (walk.in_block) return block_step<kLayOut>(ctx, labels, walk, text, entry);
  const std::uint32_t cursor = walk.cursor;
  std::uint32_t body_end = 0;
  const ListingRow kind = block_at(ctx, walk, cursor, body_end);
  if (kind == ListingRow::kObject) {
    if (entry != nullptr) entry->row = ListingRow::kObject;
    return object_step<kLayOut>(ctx, labels, walk, text, entry);
  }
  const std::string_view opening = kind == ListingRow::kPrimitive ? "PCO" : "CODE";
  if constexpr (kLayOut) {
    if (const auto label = listing_label(labels, cursor)) emit_label(cursor, *label, text);
    if (kind == ListingRow::kReached) {
      emit_continuation(walk.level, opening, text);
    } else {
      emit_line_head(ctx, cursor, text);
      emit_indent(walk.level, &text);
      buf_append(&text, opening);
      buf_append(&text, "\r\n");
      if (kind == ListingRow::kCodeObject) emit_raw_tail(ctx, cursor + 5, cursor + 10, text);
    }
  } else {
    text.length = 0;
  }
  if (entry != nullptr) {
    entry->address = cursor;
    entry->label = listing_label(labels, cursor);
    entry->level = walk.level;
    entry->text = opening;
    entry->base = 0;
    entry->row = kind;
  }
  ListingBlock& block = walk.block;
  block = ListingBlock{};
  block.kind = kind;
  if (kind == ListingRow::kCodeObject) {
    block.at = cursor + 10;
    block.limit = body_end;
    block.after = body_end;
    block.closing = block.at >= block.limit;
  } else {
    block.at = kind == ListingRow::kPrimitive ? cursor + 5 : cursor;
    block.limit = ctx.reader.size;
    block.after = block.at;
    block.closing = block.at >= block.limit;
  }
  walk.in_block = true;
  ++walk.level;
  return true;
}

template <bool kLayOut>
[[gnu::always_inline]] inline bool step(DecodeContext& ctx, const ListingLabels& labels,
                                        ListingWalk& walk, TextBuf& text, ListingEntry* entry) {
  if (walk.done) return false;
  if (walk.code != ListingCode::kHex) [[unlikely]]
    return code_step<kLayOut>(ctx, labels, walk, text, entry);
  return object_step<kLayOut>(ctx, labels, walk, text, entry);
}

}  // namespace

void listing_set_code(ListingWalk& walk, const DecodeContext& ctx, ListingCode code) {
  walk.code = code;
  walk.code_prologs.clear();
  std::uint8_t code_row = kPrologNone;
  for (std::uint8_t row = 0; row < kPrologRows; ++row) {
    if (decode_kind(row) == "DOCODE") code_row = row;
  }
  // The values that read as a code object's prolog in this run: those whose
  // symbol read last has DOCODE's row. Usually one.
  const SymbolTable& symbols = *ctx.symbols;
  for (std::uint32_t entry = 0; entry < symbols.entries.size(); ++entry) {
    if (ctx.prolog_rows[entry] != code_row) continue;
    const std::uint32_t value = symbols.entries[entry].value;
    const std::uint32_t last = sym_lookup(symbols, value);
    if (last != kNoSymbol && ctx.prolog_rows[last] == code_row &&
        std::find(walk.code_prologs.begin(), walk.code_prologs.end(), value) ==
            walk.code_prologs.end()) {
      walk.code_prologs.push_back(value);
    }
  }
}

bool listing_code_starts(DecodeContext& ctx, const ListingLabels& labels, ListingWalk& walk,
                         TextBuf* first) {
  constexpr int kRounds = 16;
  // An entry a round met, outside blocks: the walk goes on from it alike
  // in the next round unless a start added since makes an entry a block.
  struct Met {
    std::uint32_t address;
    std::uint32_t level;
  };
  struct TreeOff {
    DecodeContext& ctx;
    TreeRecorder* tree;
    ~TreeOff() { ctx.tree = tree; }
  } const tree_off{ctx, ctx.tree};
  ctx.tree = nullptr;
  std::vector<std::uint32_t> starts;
  std::vector<Met> last_met;
  std::vector<std::size_t> changed;  // indices into last_met that are starts added last round
  // Round r lists with the starts of the rounds before it; the last round
  // that may add starts is the one before the 16th, whose listing is shown.
  for (int round = 1; round < kRounds; ++round) {
    ListingWalk pass = listing_walk(walk.start, walk.end, walk.single, false, walk.scratch.limit);
    pass.code = ListingCode::kFlow;
    pass.code_prologs = walk.code_prologs;
    set_code_starts(pass, starts);
    pass.collect = true;
    std::vector<Met> met;
    ListingEntry entry;
    try {
      while (!pass.done) {
        if (!pass.in_block && !last_met.empty()) {
          // On the last round's path: skip ahead to its next entry that a new
          // start makes a block; the targets on the way are known already.
          const auto on = std::lower_bound(
              last_met.begin(), last_met.end(), pass.cursor,
              [](const Met& m, std::uint32_t address) { return m.address < address; });
          if (on != last_met.end() && on->address == pass.cursor && on->level == pass.level) {
            const auto from = static_cast<std::size_t>(on - last_met.begin());
            const auto next = std::lower_bound(changed.begin(), changed.end(), from);
            const std::size_t to = next == changed.end() ? last_met.size() : *next;
            met.insert(met.end(), last_met.begin() + static_cast<std::ptrdiff_t>(from),
                       last_met.begin() + static_cast<std::ptrdiff_t>(to));
            if (to == last_met.size()) break;
            pass.cursor = last_met[to].address;
            pass.level = last_met[to].level;
          }
        }
        if (!pass.in_block) met.push_back({pass.cursor, pass.level});
        if (round == 1 && first != nullptr) {
          (void)step<true>(ctx, labels, pass, *first, nullptr);
        } else {
          (void)step<false>(ctx, labels, pass, pass.scratch, &entry);
        }
      }
    } catch (...) {
      // A limit ends the listing where this round stopped.
      walk.cursor = pass.cursor;
      throw;
    }
    std::sort(pass.targets.begin(), pass.targets.end());
    pass.targets.erase(std::unique(pass.targets.begin(), pass.targets.end()), pass.targets.end());
    std::vector<std::uint32_t> added;
    std::set_difference(pass.targets.begin(), pass.targets.end(), starts.begin(), starts.end(),
                        std::back_inserter(added));
    if (added.empty()) {
      walk.cursor = walk.start;
      if (round == 1) return true;
      break;
    }
    std::vector<std::uint32_t> merged;
    merged.reserve(starts.size() + added.size());
    std::merge(starts.begin(), starts.end(), added.begin(), added.end(),
               std::back_inserter(merged));
    starts = std::move(merged);
    last_met = std::move(met);
    changed.clear();
    for (std::size_t i = 0; i < last_met.size(); ++i) {
      if (std::binary_search(added.begin(), added.end(), last_met[i].address)) changed.push_back(i);
    }
  }
  walk.cursor = walk.start;
  set_code_starts(walk, std::move(starts));
  return false;
}

bool listing_step(DecodeContext& ctx, const ListingLabels& labels, ListingWalk& walk,
                  ListingEntry& entry) {
  if (!walk.lay_out) return step<false>(ctx, labels, walk, walk.scratch, &entry);
  buf_forget(walk.scratch);
  return step<true>(ctx, labels, walk, walk.scratch, &entry);
}

void listing_count_atom_head(DecodeContext& ctx, std::optional<std::string_view> label,
                             std::uint32_t level, TextBuf& text, const TextAtom& atom) {
  count_line_start(ctx, label, level, text);
  NibbleReader& reader = ctx.reader;
  nib_check_budget(reader);
  reader.budget.used += 5;
  if (atom.body != 0) {
    buf_skip(text, 2);
    nib_count(reader, atom.body);
    buf_skip(text, atom.length - 2);
  } else {
    buf_skip(text, atom.length);
  }
}

void listing_count_atom_end(DecodeContext& ctx, std::uint32_t cursor, std::uint32_t next,
                            TextBuf& text) {
  buf_skip(text, 2);
  std::copy_n("\r\n", 2, text.store.get() + text.length - 2);
  count_raw_tail(ctx, cursor + kNibblesPerLine, next, text);
}

ListingLevel listing_level_of(std::string_view object) {
  ListingLevel change;
  if (object == "::") {
    change.add = 1;
  } else if (object == ";") {
    change.add = -1;
  } else if (object.starts_with(kDirectoryStart)) {
    // As emit_directory moves the level, line by line.
    for (;;) {
      const std::size_t end = object.find('\n');
      const std::string_view line = object.substr(0, end);
      if (line == "ENDDIR") change = listing_level_then(change, ListingLevel{.add = -1});
      if (line == "DIR") change = listing_level_then(change, ListingLevel{.add = 1});
      if (end == std::string_view::npos) break;
      object.remove_prefix(end + 1);
    }
  }
  return change;
}

ListingLevel listing_render_unit(DecodeContext& ctx, const ListingLabels& labels, ListingWalk& walk,
                                 TextBuf& text) {
  // A code block leaves the level as it found it.
  walk.change = ListingLevel{};
  (void)step<true>(ctx, labels, walk, text, nullptr);
  while (walk.in_block && step<true>(ctx, labels, walk, text, nullptr)) {
  }
  return walk.change;
}

void listing_render_until(DecodeContext& ctx, const ListingLabels& labels, ListingWalk& walk,
                          TextBuf& text, std::uint32_t stop, const std::atomic<bool>* abandon) {
  constexpr std::uint32_t kEntriesBetweenLooks = 256;
  for (std::uint32_t entries = 1; walk.in_block || walk.cursor < stop; ++entries) {
    if (!step<true>(ctx, labels, walk, text, nullptr)) return;
    if (entries % kEntriesBetweenLooks == 0 && abandon != nullptr &&
        abandon->load(std::memory_order_relaxed))
      return;
  }
}

void listing_finish(ListingWalk& walk) {
  if (!walk.lay_out) return;
  trim_line_ends(walk.scratch, 0);
  buf_append_char(&walk.scratch, '\n');
}

ListingResult build_listing(DecodeContext& ctx, const ListingLabels& labels, std::uint32_t start,
                            std::uint32_t end, bool single, TextBuf& listing,
                            const ListingProgress* progress, ListingCode code) {
  ListingWalk walk = listing_walk(start, end, single, true, listing.limit);
  if (code != ListingCode::kHex) listing_set_code(walk, ctx, code);
  ListingResult result = listing_guard(ctx, start, [&](ListingResult& /*result*/) {
    const std::uint32_t listing_start = listing.length;
    if (code == ListingCode::kFlow && !walk.done) {
      // The first round is the asm view's listing: when it reaches no code
      // start, it is the flow view's too.
      if (listing_code_starts(ctx, labels, walk, &listing)) {
        trim_line_ends(listing, listing_start);
        return;
      }
      listing.length = listing_start;
    }
    listing_lay_out(ctx, labels, walk, listing, progress);
  });
  // A limit ends the listing inside the object at the walk's cursor.
  if (result.stop != ListingStop::kDone) result.reached = walk.cursor;
  return result;
}

void listing_lay_out(DecodeContext& ctx, const ListingLabels& labels, ListingWalk& walk,
                     TextBuf& listing, const ListingProgress* progress) {
  constexpr std::uint32_t kEntriesBetweenNews = 4096;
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
}

}  // namespace tindrel
