// The visited walk without text on several threads. Past a first stretch
// walked on one thread, the range is taken in windows, small at first and
// doubling while they serve; a window is cut into segments, and each segment
// is walked at once from a guess: its first address as an entry's, level 0.
// Walked on past its end, a segment's walk meets a later one's where both
// stand at the same address and level, and from there on the two are one;
// so the window's true walk runs through the segments' walks, and its
// entries are visited in order on the calling thread. A walk from a guess
// that would read far more than its share stops short, and the window ends
// there if the true walk runs into it. Whatever the segments could not
// settle (walks that do not meet, limits, memory) sends the walk back to one
// thread at the window's start, with the walk's own reads and objects
// counted so far, so that it ends where it always ended.
#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "api/run.h"

namespace tindrel {
namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// One entry of a segment's walk: where it stood before it (address and
// level), the level it is listed at, its first node and the reads before it.
struct SegmentEntry {
  std::uint32_t address = 0;
  std::uint32_t level_before = 0;
  std::uint32_t level = 0;
  std::uint32_t node = 0;
  std::uint64_t reads = 0;
  bool later_prolog = false;
};

// Apart from its neighbours' lines: each is written by one thread at a time.
struct alignas(64) Segment {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  ListingWalk walk;
  TreeRecorder tree;
  // The first pass's entries, which others read in the second, and those
  // of its own second pass; one list once both are done.
  std::vector<SegmentEntry> entries;
  std::vector<SegmentEntry> more;
  std::uint64_t reads = 0;     // before the entry the walk stands at
  std::uint64_t unshared = 0;  // reads not yet added to the window's
  // What its walk may read: a walk from a guess may take a prolog in the
  // middle of data for one that reads the image over and over, and stops
  // before such an entry, cut, when that would pass this.
  std::uint64_t reads_cap = 0;
  bool cut = false;
  std::uint32_t phase = 0;      // entries of the first pass
  std::uint32_t meets = kNone;  // the segment this one's walk meets
  std::uint32_t meets_at = 0;   // the entry there where it does
  std::uint32_t met_after = 0;  // this one's entries before the meeting
  ListingEntry listed;          // the entry stepped to last, its room reused
  std::shared_ptr<const detail::TreeData> built;
};

struct Window {
  const WalkState& state;
  std::uint64_t reads_allowed = 0;  // by the walk from the window's start
  // What the segments may read together: a few reads for each nibble, as
  // real images need, so that hostile ones soon go back to one thread.
  std::uint64_t reads_shared = 0;
  alignas(64) std::atomic<std::uint64_t> reads_spent{0};
  std::vector<Segment> segments;  // their room kept from window to window
  // One for each thread, copied on first use (null before), each in memory
  // of its own.
  std::vector<std::unique_ptr<DecodeContext>> contexts;
  std::atomic<bool> abandon{false};
};

DecodeContext& window_context(Window& window, unsigned thread) {
  std::unique_ptr<DecodeContext>& context = window.contexts[thread];
  if (context == nullptr) context = std::make_unique<DecodeContext>(window.state.run.ctx);
  return *context;
}

// The later segment whose walk holds an entry at `address` with `level`, or
// kNone; `entry` is that entry.
std::uint32_t segment_meeting(const Window& window, std::uint32_t k, std::uint32_t address,
                              std::uint32_t level, std::uint32_t& entry) {
  const std::vector<Segment>& segments = window.segments;
  const auto after = segments.begin() + static_cast<std::ptrdiff_t>(k) + 1;
  const auto holder = std::upper_bound(
      after, segments.end(), address, [](std::uint32_t a, const Segment& s) { return a < s.from; });
  if (holder == after) return kNone;
  const auto j = static_cast<std::uint32_t>(holder - segments.begin() - 1);
  const Segment& later = segments[j];
  const auto first = later.entries.begin();
  const auto last = first + static_cast<std::ptrdiff_t>(later.phase);
  const auto found = std::lower_bound(
      first, last, address, [](const SegmentEntry& e, std::uint32_t a) { return e.address < a; });
  if (found == last || found->address != address || found->level_before != level) return kNone;
  entry = static_cast<std::uint32_t>(found - first);
  return j;
}

// A segment emptied for the next window, its room kept: its tree's too,
// when no object of it was kept.
void segment_reset(Segment& segment) {
  if (segment.built != nullptr) {
    if (segment.built.use_count() == 1) {
      auto& data = const_cast<detail::TreeData&>(*segment.built);
      segment.tree.nodes.swap(data.recorded.nodes);
    }
    segment.built.reset();
  }
  tree_clear(segment.tree);
  segment.cut = false;
  segment.entries.clear();
  segment.more.clear();
  segment.reads = 0;
  segment.unshared = 0;
  segment.phase = 0;
  segment.meets = kNone;
  segment.meets_at = 0;
  segment.met_after = 0;
}

// Steps the segment's walk over one entry, recorded; false at the walk's end.
bool segment_step(Window& window, DecodeContext& ctx, Segment& segment,
                  std::vector<SegmentEntry>& into) {
  ListingWalk& walk = segment.walk;
  if (walk.done) return false;
  // The window's count is shared every few steps, not on every one: each
  // share is a write to a line that every thread reads.
  constexpr std::uint64_t kReadsBetweenShares = 1024;
  if (segment.unshared >= kReadsBetweenShares) {
    window.reads_spent.fetch_add(segment.unshared, std::memory_order_relaxed);
    segment.unshared = 0;
  }
  const std::uint64_t spent = window.reads_spent.load(std::memory_order_relaxed) + segment.unshared;
  if (spent >= window.reads_shared) throw ReadLimitExceeded();
  const std::uint64_t own = segment.reads_cap - std::min(segment.reads, segment.reads_cap);
  ctx.reader.budget = ReadBudget{.used = 0, .limit = std::min(window.reads_shared - spent, own)};
  ctx.later_prolog_met = false;
  segment.tree.name_pending = false;
  SegmentEntry entry{.address = walk.cursor,
                     .level_before = walk.level,
                     .node = segment.tree.nodes.size(),
                     .reads = segment.reads};
  ListingEntry& listed = segment.listed;
  const std::uint32_t level = walk.level;
  try {
    if (!listing_step_pointer(ctx, *window.state.labels, walk, listed) &&
        !listing_step(ctx, *window.state.labels, walk, listed))
      return false;
  } catch (const ReadLimitExceeded&) {
    // The walk stops before the entry, as it stood.
    walk.cursor = entry.address;
    walk.level = level;
    walk.done = false;
    tree_cut(segment.tree, entry.node);
    segment.cut = true;
    return false;
  }
  entry.level = listed.level;
  entry.later_prolog = ctx.later_prolog_met;
  segment.reads += ctx.reader.budget.used;
  segment.unshared += ctx.reader.budget.used;
  into.push_back(entry);
  return true;
}

// The first pass walks a segment to its end; the second walks it on until it
// meets a later one, or to the window's end.
void segment_pass(Window& window, unsigned thread, std::uint32_t k, bool second) {
  Segment& segment = window.segments[k];
  if (window.abandon.load(std::memory_order_relaxed)) return;
  try {
    DecodeContext& ctx = window_context(window, thread);
    ctx.tree = &segment.tree;
    ctx.nesting = 0;
    ctx.open_bodies = 0;
    const std::uint32_t window_end = window.segments.back().to;
    if (!second) {
      // An entry takes five nibbles at least, and most ROM entries about eight.
      segment.entries.reserve((segment.to - segment.from) / 6 + 64);
      while (segment.walk.cursor < segment.to &&
             segment_step(window, ctx, segment, segment.entries)) {
      }
      segment.phase = static_cast<std::uint32_t>(segment.entries.size());
      return;
    }
    // Walks that have not met within the next two segments seldom meet:
    // their entries may keep apart, as those of an image of five-nibble
    // pointers do from a start between two; the window then goes to one
    // thread rather than walk on to its end from every segment.
    const std::uint32_t reach =
        window.segments[std::min<std::size_t>(k + 2, window.segments.size() - 1)].to;
    for (;;) {
      const std::uint32_t at = segment.walk.cursor;
      if (segment.cut || segment.walk.done || at >= window_end) return;
      if (at >= reach) {
        window.abandon.store(true, std::memory_order_relaxed);
        return;
      }
      std::uint32_t entry = 0;
      const std::uint32_t j = segment_meeting(window, k, at, segment.walk.level, entry);
      if (j != kNone) {
        segment.meets = j;
        segment.meets_at = entry;
        segment.met_after =
            static_cast<std::uint32_t>(segment.entries.size() + segment.more.size());
        return;
      }
      if (!segment_step(window, ctx, segment, segment.more)) return;
    }
  } catch (...) {
    // A limit or memory: the window goes back to one thread.
    window.abandon.store(true, std::memory_order_relaxed);
  }
}

// A run of one segment's entries in the window's true walk.
struct Stretch {
  std::uint32_t segment = 0;
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

// The window's true walk through the segments' walks, and what it read;
// false when they do not fit together, which they always should.
bool window_stitch(const Window& window, std::vector<Stretch>& stretches, std::uint64_t& reads,
                   const Segment*& final) {
  std::uint32_t k = 0;
  std::uint32_t first = 0;
  reads = 0;
  for (std::size_t hops = 0; hops <= window.segments.size(); ++hops) {
    const Segment& segment = window.segments[k];
    const std::uint32_t last = segment.meets == kNone
                                   ? static_cast<std::uint32_t>(segment.entries.size())
                                   : segment.met_after;
    if (first > last) return false;
    if (first < last) {
      stretches.push_back({k, first, last});
      const std::uint64_t end_reads =
          last < segment.entries.size() ? segment.entries[last].reads : segment.reads;
      reads += end_reads - segment.entries[first].reads;
    }
    if (segment.meets == kNone) {
      final = &segment;
      return true;
    }
    first = segment.meets_at;
    k = segment.meets;
  }
  return false;
}

}  // namespace

// A window walked: the stretches of its segments' walks that make the true
// one, the entry to give next, and what the window read.
struct WalkWindow {
  explicit WalkWindow(const WalkState& state)
      : window{.state = state, .segments = {}, .contexts = {}} {}
  Window window;
  // How large the next window is: the first few are small and each that
  // settles doubles the next, so that a walk that ends soon, or whose walks
  // from guesses never meet, spends little on them.
  std::uint32_t growth = 0;
  std::vector<Stretch> stretches;
  const Segment* final = nullptr;
  std::uint64_t reads = 0;
  std::size_t stretch = 0;
  std::uint32_t index = 0;
};

void WalkWindowDeleter::operator()(WalkWindow* window) const noexcept {
  delete window;
}

bool api_walk_segments_fit(const WalkState& state) {
  const DecodeRun& run = state.run;
  const ListingWalk& walk = state.walk;
  if (run.text || run.code != ListingCode::kHex || walk.single || walk.done || state.started)
    return false;
  const ListingThreads threads = api_threads(run.threads);
  return threads.count > 1 && (walk.end - walk.cursor) / threads.min_segment >= 2 &&
         (!threads.probe || listing_guesses_meet(run.ctx, *state.labels, walk));
}

std::uint32_t api_walk_first_stretch(const WalkState& state) {
  const std::uint64_t end =
      std::uint64_t{state.walk.cursor} + api_threads(state.run.threads).min_segment;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(end, state.walk.end));
}

bool api_walk_settles(const WalkState& state, std::uint32_t start, std::uint64_t reads) {
  // A ROM's walk reads each nibble about once; hostile images read them over
  // and over, and there walks from guesses mostly go to waste.
  constexpr std::uint64_t kReadsPerNibble = 4;
  const std::uint64_t walked = state.walk.cursor - std::min(state.walk.cursor, start);
  return state.run.ctx.reader.budget.used - reads <= walked * kReadsPerNibble;
}

bool api_walk_window(WalkState& state, WalkWindowPtr& walked) {
  try {
    const DecodeRun& run = state.run;
    const ListingThreads threads = api_threads(run.threads);
    // At full size, a few segments for each thread, each of a few thousand
    // entries by default: the walks meet within a few hundred.
    constexpr std::uint32_t kSegmentsPerThread = 4;
    constexpr std::uint32_t kGrowths = 4;
    if (walked == nullptr) walked.reset(new WalkWindow(state));
    const std::uint32_t growth = walked->growth;
    const std::uint32_t span = std::max<std::uint32_t>(
        threads.min_segment >> (kGrowths - growth) / 2, std::min(threads.min_segment, 32u));
    const std::uint32_t per_thread = growth >= kGrowths ? kSegmentsPerThread : 1;
    const std::uint32_t start = state.walk.cursor;
    const std::uint64_t end = std::min<std::uint64_t>(
        state.walk.end, std::uint64_t{start} + std::uint64_t{span} * threads.count * per_thread);
    if (end <= start) return false;
    const auto count = static_cast<std::uint32_t>((end - start + span - 1) / span);
    if (walked->growth < kGrowths) ++walked->growth;
    Window& window = walked->window;
    walked->stretches.clear();
    walked->final = nullptr;
    walked->stretch = 0;
    walked->index = 0;
    const ReadBudget& budget = run.ctx.reader.budget;
    window.reads_allowed = budget.limit - std::min(budget.used, budget.limit);
    constexpr std::uint64_t kReadsPerNibble = 16;
    constexpr std::uint64_t kReadsBase = std::uint64_t{1} << 24;
    window.reads_shared =
        std::min(window.reads_allowed, (end - start) * kReadsPerNibble + kReadsBase);
    window.reads_spent.store(0, std::memory_order_relaxed);
    window.abandon.store(false, std::memory_order_relaxed);
    window.segments.resize(count);
    if (window.contexts.size() < threads.count) window.contexts.resize(threads.count);
    for (std::uint32_t k = 0; k < count; ++k) {
      Segment& segment = window.segments[k];
      segment_reset(segment);
      segment.from = start + span * k;
      segment.to = k + 1 == count ? static_cast<std::uint32_t>(end) : segment.from + span;
      // As the walk was made, from the segment's start.
      segment.walk = listing_walk(segment.from, state.walk.end, false, false,
                                  std::numeric_limits<std::uint32_t>::max());
      segment.walk.count_only = state.walk.count_only;
      segment.walk.level = k == 0 ? state.walk.level : 0;
      // The first stands where the walk stands: what it reads the walk reads.
      constexpr std::uint64_t kGuessReadsPerNibble = 8;
      segment.reads_cap =
          k == 0 ? std::numeric_limits<std::uint64_t>::max()
                 : std::uint64_t{segment.to - segment.from} * kGuessReadsPerNibble + (1u << 16);
    }
    listing_run_tasks(threads.count, count, [&](unsigned thread, std::uint32_t k) {
      segment_pass(window, thread, k, false);
    });
    if (!window.abandon.load()) {
      listing_run_tasks(threads.count, count - 1, [&](unsigned thread, std::uint32_t k) {
        segment_pass(window, thread, k, true);
      });
    }
    for (Segment& segment : window.segments)
      segment.entries.insert(segment.entries.end(), segment.more.begin(), segment.more.end());
    // A window that cannot move the walk on, its first entry cut, goes to
    // one thread too.
    if (window.abandon.load() || window.segments[0].entries.empty() ||
        !window_stitch(window, walked->stretches, walked->reads, walked->final) ||
        walked->reads > window.reads_allowed)
      return false;
    for (const Stretch& stretch : walked->stretches) {
      Segment& segment = window.segments[stretch.segment];
      Object built;
      tree_build(segment.tree, {}, 0, run.ctx.reader.size, built);
      segment.built = detail::TreeAccess::tree(built);
    }
    return true;
  } catch (...) {
    // Nothing was visited yet: one thread walks the window instead.
    return false;
  }
}

bool api_window_next(WalkWindow& window, WalkState& state, Entry& entry) {
  while (window.stretch < window.stretches.size()) {
    const Stretch& stretch = window.stretches[window.stretch];
    if (window.index < stretch.first) window.index = stretch.first;
    if (window.index >= stretch.last) {
      ++window.stretch;
      window.index = 0;
      continue;
    }
    const Segment& segment = window.window.segments[stretch.segment];
    const std::uint32_t i = window.index++;
    const SegmentEntry& walked = segment.entries[i];
    const std::uint32_t next_node = i + 1 < segment.entries.size()
                                        ? segment.entries[i + 1].node
                                        : segment.built->recorded.nodes.size();
    state.objects += next_node - walked.node;
    if (walked.later_prolog) state.run.ctx.later_prolog_met = true;
    entry.address = walked.address;
    api_label(entry, listing_label(*state.labels, walked.address));
    entry.level = walked.level;
    entry.row = Row::kObject;
    // A handle on the segment's tree is made once for its entries: making
    // one an entry would cost two atomic counts each.
    if (next_node == walked.node) {
      entry.object = Object();
    } else if (detail::TreeAccess::tree(entry.object) == segment.built) {
      detail::TreeAccess::move_to(entry.object, walked.node);
    } else {
      entry.object = detail::TreeAccess::make(segment.built, walked.node);
    }
    api_instruction(nullptr, entry.instruction);
    state.walk.cursor = walked.address;
    return true;
  }
  // Past the window: where its true walk stands, as the walk on one thread
  // would stand there.
  state.run.ctx.reader.budget.used += window.reads;
  state.walk.cursor = window.final->walk.cursor;
  state.walk.level = window.final->walk.level;
  state.walk.done = window.final->walk.done;
  return false;
}

}  // namespace tindrel
