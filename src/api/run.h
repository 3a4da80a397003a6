// The state behind a decoder and a walk, and what the calls share to decode
// with it: one call's fresh start, its guard against limits, its statuses.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "api/api.h"
#include "decode/decode.h"
#include "listing/listing.h"
#include "tindrel/tindrel.h"
#include "tree/tree.h"

namespace tindrel {
namespace detail {

// The state one call decodes with: the context over the inputs, the limits,
// and the objects it records.
struct DecodeRun {
  DecodeContext ctx;
  Limits limits;
  int generation = 0;
  unsigned threads = 0;  // for listings; 0 for the processors available
  bool text = true;
  ListingCode code = ListingCode::kHex;
  TreeRecorder tree;
};

struct DecoderState {
  std::shared_ptr<const SymbolData> symbols;
  std::shared_ptr<const ImageData> image;
  std::shared_ptr<const ListingLabels> labels;
  Status unusable;  // why every call fails, when one does
  BlockHint hint = platform_block_hint;
  ListingProgress progress;
  bool met_later_prologs = false;  // by the last call
  DecodeRun run;
};

struct WalkState {
  std::shared_ptr<const SymbolData> symbols;
  std::shared_ptr<const ImageData> image;
  std::shared_ptr<const ListingLabels> labels;
  DecodeRun run;
  ListingWalk walk;
  ListingEntry listed;  // the entry stepped to last, its room reused
  Status status;
  bool finished = false;
  bool started = false;
  // Without text, the objects recorded so far and how many the text limit
  // allows (see kBareObjectBytes); past it, the walk ended there.
  std::uint64_t objects = 0;
  std::uint64_t objects_allowed = 0;
  // With text, the entries since the last that took the short way (see
  // walk_entry).
  std::uint32_t pointer_misses = 0;
};

}  // namespace detail

using detail::DecoderState;
using detail::DecodeRun;
using detail::WalkState;

// A fresh start for one call: no work done yet, nothing open or recorded.
void api_begin(DecodeRun& run, bool whole_secondaries, bool record);

Status api_stopped(const DecodeRun& run, const ListingResult& result, std::string_view what);

// Runs `work`, which may end in a limit or in running out of memory.
template <typename Work>
ListingResult api_guard(const DecodeRun& run, std::uint32_t at, Work work) {
  return listing_guard(run.ctx, at, [&](ListingResult& /*result*/) { work(); });
}

// The public record of an instruction, its storage reused; none leaves it empty.
inline void api_instruction(const AsmInstruction* from, Instruction& to) {
  if (from == nullptr) {
    // A walk's every entry comes here: what is empty already stays so.
    if (to.address == 0 && to.size == 0 && to.text.empty() && !to.target && to.flow == Flow::kStop)
      return;
    to.address = 0;
    to.size = 0;
    to.text.clear();
    to.target.reset();
    to.flow = Flow::kStop;
    return;
  }
  to.address = from->address;
  to.size = from->size;
  to.text.assign(asm_head(*from));
  to.text.append(from->name);
  to.target = from->target;
  to.flow = static_cast<Flow>(from->flow);
}

inline void api_label(Entry& entry, std::optional<std::string_view> label) {
  if (!label) {
    entry.label.reset();
  } else if (entry.label) {
    entry.label->assign(*label);
  } else {
    entry.label.emplace(*label);
  }
}

// The threads for a listing, or a walk without text: the decoder's count,
// or the processors available, cut in segments worth a thread.
ListingThreads api_threads(unsigned setting);

// A stretch of a visited walk without text walked on several threads (see
// walk_segments.cpp), its entries given out in order.
struct WalkWindow;
struct WalkWindowDeleter {
  void operator()(WalkWindow* window) const noexcept;
};
using WalkWindowPtr = std::unique_ptr<WalkWindow, WalkWindowDeleter>;
// Whether the walk, before its first entry, may be walked so.
[[nodiscard]] bool api_walk_segments_fit(const WalkState& state);
// Where the first stretch of such a walk ends, which it walks on one thread.
[[nodiscard]] std::uint32_t api_walk_first_stretch(const WalkState& state);
// Whether the walk, from `start` with `reads` counted then, read as ROMs
// read, so that windows pay.
[[nodiscard]] bool api_walk_settles(const WalkState& state, std::uint32_t start,
                                    std::uint64_t reads);
// The next stretch from the walk's cursor, walked into `window` (made when
// null, its room reused else); false when it must be walked on one thread,
// with nothing of the walk moved.
[[nodiscard]] bool api_walk_window(WalkState& state, WalkWindowPtr& window);
// The stretch's next entry, its objects counted into the walk's and the
// walk's cursor at it; false past the stretch's last, where the walk then
// stands as it would on one thread: cursor, level, end and reads.
[[nodiscard]] bool api_window_next(WalkWindow& window, WalkState& state, Entry& entry);

// Decoder::walk's visiting form: the walk's entries, each visited in order
// until `visit` returns false; the walk's status.
Status api_walk_visit(WalkState& state, const std::function<bool(const Entry& entry)>& visit);

}  // namespace tindrel
