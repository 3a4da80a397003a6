// Walks: the listing's entries pulled one at a time.

#include <exception>
#include <limits>

#include "api/run.h"

namespace tindrel {
namespace {

// What a walk does before its first entry: in the flow view, its first round.
[[gnu::noinline]] void walk_start(WalkState& state) {
  DecodeRun& run = state.run;
  state.started = true;
  if (run.code == ListingCode::kFlow && !state.walk.done) {
    // Its first round is laid out into the walk's own text, as the
    // listing lays it out into its own, and dropped, keeping the room it
    // took; when that round is the listing, the walk lays it out again
    // and counts its reads once.
    const std::uint64_t before = run.ctx.reader.budget.used;
    TextBuf* const first = state.walk.lay_out ? &state.walk.scratch : nullptr;
    const bool final = listing_code_starts(run.ctx, *state.labels, state.walk, first);
    if (first != nullptr) first->length = 0;
    if (final) {
      // Laid out again from a fresh start, as that round was.
      run.ctx.reader.budget.used = before;
      if (first != nullptr) {
        const std::uint32_t limit = first->limit;
        *first = TextBuf{};
        first->limit = limit;
      }
    }
  }
}

// Steps `walk` to its next entry and makes `entry` of it, its objects
// recorded straight into the tree the entry holds, and counted into
// `objects`; `misses` counts the entries since the last pointer or bint
// that took the short way. False at the walk's end. Throws the decoders'
// limits; `ctx.tree` is `idle` again after a return.
[[gnu::always_inline]] inline bool walk_entry(DecodeContext& ctx, TreeRecorder& idle,
                                              const ListingLabels& labels, ListingWalk& walk,
                                              ListingEntry& listed, bool text, Entry& entry,
                                              std::uint64_t& objects, std::uint32_t& misses) {
  TreeInPlace place;
  ctx.tree = &tree_start(entry.object, place);
  // A plain pointer's or a bint's text goes straight into its tree's store,
  // uncopied. Such entries come in runs: after a few entries that were none,
  // only every 16th entry is looked at, until one is.
  bool own = false;
  if (text && walk.code == ListingCode::kHex && !walk.done && (misses < 4 || misses % 16 == 0)) {
    TextAtom atom;
    own = decode_peek_atom(ctx, walk.cursor, atom) &&
          listing_step_text_atom(ctx, labels, walk, listed, tree_own_text(place), atom);
  }
  misses = own ? 0 : misses + 1;
  const bool stepped = own || listing_step_pointer(ctx, labels, walk, listed) ||
                       listing_step(ctx, labels, walk, listed);
  ctx.tree = &idle;
  if (!stepped) return false;
  entry.address = listed.address;
  api_label(entry, listed.label);
  entry.level = listed.level;
  entry.row = static_cast<Row>(listed.row);
  if (listed.row != ListingRow::kObject) {
    entry.object = Object();
    api_instruction(listed.row == ListingRow::kInstruction ? &listed.instruction : nullptr,
                    entry.instruction);
    return true;
  }
  api_instruction(nullptr, entry.instruction);
  objects += place.tree->recorded.nodes.size();
  if (own) {
    tree_finish_own(place, ctx.reader.size, entry.object);
  } else {
    tree_finish(place, text, listed.text, listed.base, ctx.reader.size, entry.object);
  }
  return true;
}

// Counts an entry of a walk without text toward its bound; past it, the walk
// ends at the entry, as a text limit met there would end it.
inline void walk_count(WalkState& state, const Entry& entry) {
  if (state.objects > state.objects_allowed) [[unlikely]] {
    state.walk.cursor = entry.address;
    throw TextTooLarge();
  }
}

// The walk's end, once it stepped past its last entry or stopped: its status.
void walk_end(WalkState& state, ListingResult result) {
  DecodeRun& run = state.run;
  if (result.stop == ListingStop::kDone) {
    result = api_guard(run, state.walk.start, [&] { listing_finish(state.walk); });
  } else {
    // As the listing says: where the walk stood, which a flow view's rounds move.
    result.reached = state.walk.cursor;
  }
  state.finished = true;
  state.status = !run.text && state.objects > state.objects_allowed
                     ? api_objects_status(result, run.limits, run.generation)
                     : api_stopped(run, result, "the listing");
  // The walk is over: what it held goes.
  state.walk = ListingWalk{};
  run.tree = TreeRecorder{};
}

// One entry of the walk, or false at its end, with its status.
bool walk_next(WalkState& state, Entry& entry) {
  if (state.finished) return false;
  DecodeRun& run = state.run;
  bool listed = false;
  const ListingResult result = api_guard(run, state.walk.cursor, [&] {
    if (!state.started) [[unlikely]]
      walk_start(state);
    listed = walk_entry(run.ctx, run.tree, *state.labels, state.walk, state.listed, run.text, entry,
                        state.objects, state.pointer_misses);
    if (listed && !run.text) walk_count(state, entry);
  });
  run.ctx.tree = &run.tree;
  if (result.stop == ListingStop::kDone && listed) return true;
  // What the entry held may be half recorded.
  entry.object = Object();
  walk_end(state, result);
  return false;
}

}  // namespace

Walk::Walk() = default;
Walk::~Walk() = default;
Walk::Walk(Walk&&) noexcept = default;
Walk& Walk::operator=(Walk&&) noexcept = default;

bool Walk::next(Entry& entry) {
  return state_ != nullptr && walk_next(*state_, entry);
}

const Status& Walk::status() const noexcept {
  static const Status invalid = api_state_status(StatusCode::kInvalidState);
  return state_ != nullptr ? state_->status : invalid;
}

bool Walk::met_later_prologs() const noexcept {
  return state_ != nullptr && state_->run.ctx.later_prolog_met;
}

Status api_walk_visit(WalkState& state, const std::function<bool(const Entry& entry)>& visit) {
  if (state.finished) return state.status;
  DecodeRun& run = state.run;
  Entry entry;
  // One guard for the whole walk, the visits kept out of it: what a visit
  // throws is the caller's own, and passes on untouched.
  std::exception_ptr thrown;
  bool stopped = false;
  const auto visited = [&] {
    try {
      if (visit(entry)) return true;
      stopped = true;
    } catch (...) {
      thrown = std::current_exception();
    }
    return false;
  };
  const bool segments = api_walk_segments_fit(state);
  const ListingResult result = api_guard(run, state.walk.cursor, [&] {
    if (!state.started) walk_start(state);
    // Entries on one thread up to `until`; false once the walk is over or stopped.
    const auto on_one = [&](std::uint32_t until) {
      while (state.walk.cursor < until) {
        if (!walk_entry(run.ctx, run.tree, *state.labels, state.walk, state.listed, run.text, entry,
                        state.objects, state.pointer_misses))
          return false;
        if (!run.text) walk_count(state, entry);
        if (!visited()) return false;
      }
      return true;
    };
    if (segments) {
      // Its first stretch on one thread: a walk that ends there, or whose
      // entries read far more than a ROM's, walks on on one thread.
      const std::uint32_t start = state.walk.cursor;
      const std::uint64_t reads = run.ctx.reader.budget.used;
      if (!on_one(api_walk_first_stretch(state))) return;
      WalkWindowPtr window;
      while (api_walk_settles(state, start, reads) && !state.walk.done &&
             state.walk.cursor < state.walk.end) {
        // The last entry's hold on its window's tree goes, so that the
        // tree's room serves the next window.
        entry.object = Object();
        if (!api_walk_window(state, window)) break;
        while (api_window_next(*window, state, entry)) {
          walk_count(state, entry);
          if (!visited()) return;
        }
      }
      if (state.walk.done) return;
    }
    (void)on_one(std::numeric_limits<std::uint32_t>::max());
  });
  run.ctx.tree = &run.tree;
  if (thrown) std::rethrow_exception(thrown);
  if (stopped) return state.status;
  walk_end(state, result);
  return state.status;
}

}  // namespace tindrel
