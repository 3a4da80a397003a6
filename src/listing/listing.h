// The listing of a stretch of the image: label lines, object lines with their
// address and first nibbles, directory continuation lines and raw nibble lines.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "asm/asm.h"
#include "decode/decode.h"
#include "input/input.h"
#include "text/text.h"

namespace tindrel {

// Nibbles on an object's first line, and the indentation of a level.
inline constexpr std::uint32_t kNibblesPerLine = 5;
inline constexpr std::string_view kIndent = "  ";

// One bit per image address, set where some symbol has that value: the
// listing asks for a label at every object, and most addresses have none.
// Refers to the symbols, which must outlive it.
struct ListingLabels {
  const SymbolTable* symbols = nullptr;
  std::vector<std::uint64_t> named;
  std::uint32_t size = 0;
};
ListingLabels listing_labels(const SymbolTable& symbols, std::uint32_t image_size);

// The label of an image address, or nothing; the address bits answer most
// lookups without touching the symbol index.
inline std::optional<std::string_view> listing_label(const ListingLabels& labels,
                                                     std::uint32_t address) {
  if (address < labels.size && ((labels.named[address >> 6] >> (address & 63)) & 1) == 0) {
    return std::nullopt;
  }
  return sym_find(*labels.symbols, address);
}

enum class ListingStop { kDone, kReadLimit, kTextLimit, kOutOfMemory };

struct ListingResult {
  ListingStop stop = ListingStop::kDone;
  std::uint32_t reached = 0;      // the address of the object listed last
  bool later_prolog_met = false;  // a prolog of a later generation was shown by name
};

// The views of machine code: hex lists every entry as an object; asm lists
// code objects and primitive code objects as code blocks; flow also the
// entries that the blocks' instructions reach.
enum class ListingCode : std::uint8_t { kHex, kAsm, kFlow };

// What a row of the listing is: an object, the opening of a code block (a
// code object, a primitive code object, code reached in the flow view), one
// of its instructions, or its close.
enum class ListingRow : std::uint8_t {
  kObject,
  kCodeObject,
  kPrimitive,
  kReached,
  kInstruction,
  kEndCode,
};

// The code block being swept.
struct ListingBlock {
  ListingRow kind = ListingRow::kObject;
  std::uint32_t at = 0;       // the next instruction
  std::uint32_t limit = 0;    // nothing at or after it is read
  std::uint32_t after = 0;    // where the listing goes on after the block
  std::uint32_t pending = 0;  // the furthest pending target met, when `has_pending`
  bool has_pending = false;
  bool first = true;     // the next instruction is the block's first
  bool closing = false;  // the last instruction is listed: ENDCODE comes next
};

// How an entry moves the level of top-level secondaries: to
// max(level + add, floor). A "::" adds one, a ";" takes one off down to 0, a
// directory's lines do so for each "DIR" and "ENDDIR".
struct ListingLevel {
  std::int64_t add = 0;
  std::int64_t floor = 0;
};
inline std::uint32_t listing_level_apply(const ListingLevel& change, std::uint32_t level) {
  return static_cast<std::uint32_t>(std::max(std::int64_t{level} + change.add, change.floor));
}
// `first`, then `second`.
inline ListingLevel listing_level_then(const ListingLevel& first, const ListingLevel& second) {
  return ListingLevel{.add = first.add + second.add,
                      .floor = std::max(first.floor + second.add, second.floor)};
}
// The change of an object's text, as the listing lays it out.
ListingLevel listing_level_of(std::string_view object);

// Where a listing stands between its entries.
struct ListingWalk {
  std::uint32_t start = 0;
  std::uint32_t cursor = 0;  // the next entry's address
  std::uint32_t end = 0;
  std::uint32_t level = 0;  // top-level secondaries open
  bool single = false;
  bool done = false;
  // Whether entries are laid out as the listing lays them out, into
  // `scratch`, which then keeps the listing's count of text: a walk ends at
  // the text limit where the listing would. Without, objects are rendered
  // alone and mostly without text.
  bool lay_out = true;
  // Set, an object's line head, label line and raw lines are counted toward
  // the limit but not written: for walks, which show each object's own text
  // alone.
  bool count_only = false;
  std::string directory;  // a top-level directory's text while it is laid out
  TextBuf scratch;        // the entries' text
  ListingCode code = ListingCode::kHex;
  std::vector<std::uint32_t> code_prologs;     // values that read as a code object's prolog
  std::vector<std::uint32_t> code_starts;      // flow: where reached code begins, ascending
  std::vector<std::uint64_t> code_start_bits;  // the same, one bit per address
  bool in_block = false;
  ListingBlock block;
  ListingLevel change;  // how the last object moved the level, whatever it was
  // Set for the flow view's rounds: the targets of the blocks' calls, jumps
  // and branches inside the range are gathered in `targets`.
  bool collect = false;
  std::vector<std::uint32_t> targets;
};
// The walk over the objects that begin at `start` and after it, below `end`;
// with `single` set it ends after one object, a top-level secondary with its
// body and ";". REQUIRES: `end` is at most the image size minus 4, so that
// every listed object has its five nibbles before the end of the image.
ListingWalk listing_walk(std::uint32_t start, std::uint32_t end, bool single, bool lay_out,
                         std::uint32_t text_limit);

// Lists code in `code`'s view; for flow, the code starts are found first,
// in rounds over the walk's range (see listing_code_starts).
void listing_set_code(ListingWalk& walk, const DecodeContext& ctx, ListingCode code);
// The flow view's code starts: rounds of the asm view over the walk's range,
// each with the starts known so far, until a round adds none or 16 rounds
// are made. The first round is laid out into `first` when given, so that it
// meets the text limit where the asm view's listing does; true when it added
// no start, so that its text is the flow view's listing. Throws the
// decoders' limits, with the walk's cursor where the round stopped.
bool listing_code_starts(DecodeContext& ctx, const ListingLabels& labels, ListingWalk& walk,
                         TextBuf* first);

// The names that instructions show for their targets and constants: the
// listing's labels.
inline AsmNames listing_asm_names(const ListingLabels& labels) {
  return AsmNames{.find =
                      [](const void* context, std::uint32_t value) {
                        return listing_label(*static_cast<const ListingLabels*>(context), value);
                      },
                  .context = &labels};
}

// One row of the listing. For an object: its text, which began at offset
// `base` of the text it was rendered into, where the recorded objects'
// offsets count. For a code block's rows: the opening's or the close's text,
// or the instruction.
struct ListingEntry {
  std::uint32_t address = 0;
  std::optional<std::string_view> label;
  std::uint32_t level = 0;  // the nesting of top-level secondaries and code blocks
  std::string_view text;
  std::uint32_t base = 0;
  ListingRow row = ListingRow::kObject;
  AsmInstruction instruction;
};

// Takes the walk one entry on; false once it is done. The entry's text is
// valid until the next step. Throws the decoders' limits (ReadLimitExceeded,
// TextTooLarge).
bool listing_step(DecodeContext& ctx, const ListingLabels& labels, ListingWalk& walk,
                  ListingEntry& entry);
// listing_step, for the entry most common in a walk without text of the
// hex view: when the entry at the cursor is a plain pointer, which moves
// nothing of the layout, steps over it and records it as listing_step
// would; else false, with nothing read or recorded. Inline, so that such an
// entry costs no call.
[[gnu::always_inline]] inline bool listing_step_pointer(DecodeContext& ctx,
                                                        const ListingLabels& labels,
                                                        ListingWalk& walk, ListingEntry& entry) {
  if (walk.done || walk.lay_out || walk.code != ListingCode::kHex || !ctx.bare ||
      ctx.tree == nullptr)
    return false;
  const std::uint32_t cursor = walk.cursor;
  const std::uint32_t next = render_bare_pointer(ctx, cursor);
  if (next == 0) return false;
  walk.change = ListingLevel{};
  entry.address = cursor;
  entry.label = listing_label(labels, cursor);
  entry.level = walk.level;
  entry.base = 0;
  entry.text = {};
  walk.done = (walk.single && walk.level == 0) || next >= walk.end;
  walk.cursor = next;
  return true;
}
// listing_step, for the entries most common in a walk with text of the hex
// view, which decode_peek_atom found at the cursor: counts the entry as
// listing_step would, records its object, and appends its text to `objects`
// instead of the walk's own text; the entry's text and `base` then point
// there. Throws the decoders' limits. REQUIRES: a walk that lays out with
// counts only (a walk with text) and is not done, in the hex view,
// recording into ctx.tree. Inline: such entries are most of a ROM's.
//
// The entry is counted at once when every piece of it fits the capacity as
// it stands, as each piece alone then would; else piece by piece, as the
// capacity grows, by the two functions out of line. The reads are counted,
// and checked, where render_object counts them.
void listing_count_atom_head(DecodeContext& ctx, std::optional<std::string_view> label,
                             std::uint32_t level, TextBuf& text, const TextAtom& atom);
void listing_count_atom_end(DecodeContext& ctx, std::uint32_t cursor, std::uint32_t next,
                            TextBuf& text);
[[gnu::always_inline]] inline bool listing_step_text_atom(DecodeContext& ctx,
                                                          const ListingLabels& labels,
                                                          ListingWalk& walk, ListingEntry& entry,
                                                          TextBuf& objects, const TextAtom& atom) {
  const std::uint32_t cursor = walk.cursor;
  TextBuf& text = walk.scratch;
  buf_forget(text);
  const std::optional<std::string_view> label = listing_label(labels, cursor);
  // The label's line, the address and nibbles, the indentation, the text and
  // its line end, and a bint's raw line.
  const std::uint64_t counted = (label ? 9 + std::uint64_t{label->size()} : 0) + 13 +
                                std::uint64_t{walk.level} * kIndent.size() + atom.length + 2 +
                                (atom.body == 0 ? 0 : atom.body + 8);
  const bool fits = text.capacity != 0 && counted <= text.capacity - text.length &&
                    counted <= text.store_size - text.length;
  NibbleReader& reader = ctx.reader;
  if (fits) [[likely]] {
    reader.budget.used += kNibblesPerLine;
    nib_check_budget(reader);
    reader.budget.used += 5;
    if (atom.body != 0) nib_count(reader, atom.body);
  } else {
    listing_count_atom_head(ctx, label, walk.level, text, atom);
  }
  const std::uint32_t begin = objects.length;
  const std::uint32_t next = render_text_atom(ctx, cursor, atom, objects);
  if (fits) [[likely]] {
    text.length += static_cast<std::uint32_t>(counted);
    reader.budget.used += atom.body;
    std::copy_n("\r\n", 2, text.store.get() + text.length - 2);
  } else {
    listing_count_atom_end(ctx, cursor, next, text);
  }
  walk.change = ListingLevel{};
  entry.address = cursor;
  entry.label = label;
  entry.level = walk.level;
  entry.base = begin;
  entry.text = buf_view_from(objects, begin);
  walk.done = (walk.single && walk.level == 0) || next >= walk.end;
  walk.cursor = next;
  return true;
}
// Once a laid-out walk is done: the listing's last line end goes and its
// final newline comes, as the listing's own end does, so that a walk meets
// the text limit there too. Throws TextTooLarge.
void listing_finish(ListingWalk& walk);

// Lays the walk's next entry out into `text`, a code block whole, and says
// how the entry moves the level, whatever it was. Throws the decoders'
// limits.
ListingLevel listing_render_unit(DecodeContext& ctx, const ListingLabels& labels, ListingWalk& walk,
                                 TextBuf& text);
// Lays the walk's entries out into `text` until it stands outside a code
// block at `stop` or beyond, or is done; stops early, between entries, once
// `abandon` is set. Throws the decoders' limits.
void listing_render_until(DecodeContext& ctx, const ListingLabels& labels, ListingWalk& walk,
                          TextBuf& text, std::uint32_t stop,
                          const std::atomic<bool>* abandon = nullptr);

// Runs `work`, which may end in a limit or in running out of memory, and
// says how it ended; `at` is the address to report.
template <typename Work>
ListingResult listing_guard(const DecodeContext& ctx, std::uint32_t at, Work work) {
  ListingResult result;
  result.reached = at;
  try {
    work(result);
  } catch (const ReadLimitExceeded&) {
    result.stop = ListingStop::kReadLimit;
  } catch (const TextTooLarge&) {
    result.stop = ListingStop::kTextLimit;
  } catch (const std::bad_alloc&) {
    result.stop = ListingStop::kOutOfMemory;
  } catch (const std::length_error&) {
    result.stop = ListingStop::kOutOfMemory;
  }
  result.later_prolog_met = ctx.later_prolog_met;
  return result;
}

// Appends to `listing` the walk's objects from `start` below `end` (see
// listing_walk). Lines end in "\r\n" except the last, which has none.
// Objects are rendered straight into `listing`. Stops at a limit, saying so.
// `progress`, when given, hears of the address reached every few thousand entries.
using ListingProgress = std::function<void(std::uint32_t reached)>;
ListingResult build_listing(DecodeContext& ctx, const ListingLabels& labels, std::uint32_t start,
                            std::uint32_t end, bool single, TextBuf& listing,
                            const ListingProgress* progress = nullptr,
                            ListingCode code = ListingCode::kHex);
// The loop of build_listing over a walk made for it, once the flow view's
// code starts are found.
void listing_lay_out(DecodeContext& ctx, const ListingLabels& labels, ListingWalk& walk,
                     TextBuf& listing, const ListingProgress* progress);

// How many threads a listing may use. A range is cut into segments of at
// least `min_segment` nibbles, a few for each thread; with fewer than two
// the listing runs on the calling thread alone.
struct ListingThreads {
  unsigned count = 1;
  std::uint32_t min_segment = 1u << 14;
  // Set, the listing first tries whether walks from guesses meet soon (see
  // listing_guesses_meet) and keeps to one thread where they do not; a
  // count given to be tried leaves it unset.
  bool probe = false;
};

// Whether walks begun from guessed entries meet one another soon, as in real
// images, where a listing's segments, each walked from a guess, meet within
// a few hundred entries: at one at least of a few places spread over the
// walk's range, a walk from the place and one from a few nibbles on must
// come to a common entry within a few hundred entries, reading no more than
// a real image needs. Hostile images keep such walks apart, or make them read the image
// over and over, and a listing on several threads would spend its reads
// and memory on segments it then gives up. Reads nothing that `ctx` counts.
[[nodiscard]] bool listing_guesses_meet(const DecodeContext& ctx, const ListingLabels& labels,
                                        const ListingWalk& walk);

// The listing's text in pieces: `views`, in order, into the texts, or when
// there are none, the texts themselves in order; their bytes one after the
// other are the listing.
struct ListingPieces {
  std::vector<TextBuf> texts;
  std::vector<std::string_view> views;
};
// The pieces' bytes in order, none empty.
std::vector<std::string_view> listing_views(const ListingPieces& pieces);
// The listing's last newline, appended as the listing's end appends it.
// Throws TextTooLarge.
void listing_end_pieces(ListingPieces& pieces);

// build_listing into pieces, limited by `text_limit`; their bytes together,
// the stop, the address reached and the reads counted in `ctx` are
// build_listing's for any number of threads. The segments of the range are
// laid out at once, each from a guess (its first address as an entry's,
// level 0) until its walk meets the next one's; the few entries before the
// guessed level meets the true one are laid out again. A segment that meets
// a limit or reads far more than real images need, or pieces that come near
// the text limit, make the listing run again on the calling thread, as it
// always did, so that it stops where it always stopped. The flow view keeps
// to one thread. The texts reserve `reserve` bytes for each nibble of the
// range, up to the limit, and `hint` (when not null) hears of the block of a
// listing laid out on one thread.
struct ListingStore {
  std::uint32_t reserve = 0;
  BlockHint hint = nullptr;
};
// Closes the pieces `views` up, in order, at the start of `block`'s store,
// where a listing on several threads leaves its segments in order with room
// behind each; on up to `threads` threads, each piece moving once the pieces
// whose bytes its place covers have moved. False, with nothing moved, when a
// piece would overwrite one still to come; else `joined` is the whole text.
// Throws std::bad_alloc.
[[nodiscard]] bool listing_join_in_place(const TextBuf& block,
                                         std::span<const std::string_view> views, unsigned threads,
                                         std::string_view& joined);
// Runs `task(thread, n)` for every n below `count` on up to `threads`
// threads of the listings' pool, the calling thread among them, each n
// once; `thread`, below `threads`, tells the threads apart, so that each may
// keep a context of its own. Returns once every task is done. A task must
// not throw.
using ListingTask = std::function<void(unsigned thread, std::uint32_t n)>;
void listing_run_tasks(unsigned threads, std::uint32_t count, const ListingTask& task);
// Starts, in the background, the threads that a listing on `count` threads
// takes beside its own; they then wait for listings until the process ends.
void listing_prepare_threads(unsigned count) noexcept;
ListingResult build_listing_threads(DecodeContext& ctx, const ListingLabels& labels,
                                    std::uint32_t start, std::uint32_t end, bool single,
                                    std::uint32_t text_limit, const ListingThreads& threads,
                                    const ListingStore& store, ListingPieces& out,
                                    const ListingProgress* progress = nullptr,
                                    ListingCode code = ListingCode::kHex);

}  // namespace tindrel
