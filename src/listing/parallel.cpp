// The listing on several threads: the boundaries of the entries first, found
// from a guess in every segment of the range at once, then ranges of entries
// laid out at once into texts of their own.
#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "listing/listing.h"

#if !defined(__EMSCRIPTEN__) || defined(__EMSCRIPTEN_PTHREADS__)
#define TINDREL_LISTING_THREADS 1
#include <barrier>
#include <system_error>
#include <thread>
#endif

namespace tindrel {
namespace {

constexpr unsigned kSegmentsPerThread = 4;

#if defined(TINDREL_LISTING_THREADS)
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
// Entries walked past a segment's end, so that its walk usually meets the
// next segment's there without a second look.
constexpr std::uint32_t kOverlap = 24;

// The walk of one segment from its guessed start: where each of its entries
// begins, how the entries move the level, and whom it meets. Each is worked
// on by one thread at a time, in copies, apart from its neighbours' lines.
struct alignas(64) Segment {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  ListingWalk walk;
  // The entries found by the first pass, which the others' second passes
  // read, and those found by its own second pass; one list once both are done.
  std::vector<std::uint32_t> starts;
  std::vector<std::uint32_t> more;
  std::vector<std::pair<std::uint32_t, ListingLevel>> changes;  // by index into both
  std::uint32_t meets = kNone;  // the segment whose walk this one meets first
  std::uint32_t at = 0;         // the address where, in both walks
  std::uint32_t at_index = 0;   // its index in this one's entries
};

// A range of entries to lay out: from the entry at `from` with `level`, to
// the entry at `to` (kNone: to the end of the walk).
struct Piece {
  std::uint32_t from = 0;
  std::uint32_t to = kNone;
  std::uint32_t level = 0;
  std::uint64_t reads = 0;
  bool later_prolog_met = false;
};

struct Run {
  DecodeContext& ctx;
  const ListingLabels& labels;
  const ListingWalk& walk;  // the listing's walk, before its first entry
  std::uint32_t text_limit;
  std::uint32_t piece_limit;
  ListingStore store;
  std::vector<Segment> segments;
  std::vector<Piece> pieces;
  ListingPieces& out;
  std::atomic<std::uint32_t> next_task{0};
  std::atomic<bool> abandon{false};
  // The reads the boundary passes may make together: a few for each nibble,
  // as real images need, so that hostile ones soon go back to one thread.
  std::uint64_t reads_allowed = 0;
  std::atomic<std::uint64_t> reads_spent{0};
  // The room of the pieces laid out so far: past the text limit, the listing
  // cannot succeed on several threads.
  std::atomic<std::uint64_t> room_spent{0};
  std::exception_ptr thrown{};  // by the progress callback
  const ListingProgress* progress;
};

ListingWalk run_walk(const Run& run, std::uint32_t from, bool lay_out, std::uint32_t limit) {
  ListingWalk walk = listing_walk(from, run.walk.end, false, lay_out, limit);
  walk.code = run.walk.code;
  walk.code_prologs = run.walk.code_prologs;
  walk.code_starts = run.walk.code_starts;
  walk.code_start_bits = run.walk.code_start_bits;
  return walk;
}

// One thread's context, and its share of the boundary passes' reads: what it
// spent since it last told the others, and what all had spent then.
struct Worker {
  DecodeContext ctx;
  std::uint64_t spent = 0;
  std::uint64_t known = 0;
  std::uint32_t steps = 0;
};

// One entry of a segment's walk, found; `index` is its number in the walk.
void segment_step(Run& run, Worker& worker, Segment& segment, std::uint32_t index,
                  std::vector<std::uint32_t>& into) {
  constexpr std::uint32_t kStepsBetweenTellings = 64;
  ReadBudget& budget = worker.ctx.reader.budget;
  const std::uint64_t taken = worker.known + worker.spent;
  if (taken >= run.reads_allowed) throw ReadLimitExceeded();
  budget = ReadBudget{.used = 0, .limit = run.reads_allowed - taken};
  into.push_back(segment.walk.cursor);
  const ListingLevel change = listing_bound_step(worker.ctx, run.labels, segment.walk);
  if (change.add != 0 || change.floor != 0) segment.changes.emplace_back(index, change);
  worker.spent += budget.used;
  if (++worker.steps % kStepsBetweenTellings == 0) {
    worker.known =
        run.reads_spent.fetch_add(worker.spent, std::memory_order_relaxed) + worker.spent;
    worker.spent = 0;
  }
}

// The first pass: the segment's walk to a little past its end.
void segment_walk(Run& run, Worker& worker, Segment& shared) {
  Segment segment;
  segment.from = shared.from;
  segment.to = shared.to;
  segment.walk = run_walk(run, segment.from, false, run.text_limit);
  std::uint32_t past = 0;
  while (!segment.walk.done && past < kOverlap) {
    if (run.abandon.load(std::memory_order_relaxed)) return;
    if (segment.walk.cursor >= segment.to) ++past;
    segment_step(run, worker, segment, static_cast<std::uint32_t>(segment.starts.size()),
                 segment.starts);
  }
  shared = std::move(segment);
}

// The second pass: the segment's walk goes on until it meets an entry that
// a later segment's first pass found, in the segment whose range holds it or
// in the one before; from there on the two walks are one.
void segment_meet(Run& run, Worker& worker, std::uint32_t k) {
  const std::vector<Segment>& segments = run.segments;
  Segment& shared = run.segments[k];
  Segment segment;
  segment.walk = std::move(shared.walk);
  segment.changes = std::move(shared.changes);
  const std::vector<std::uint32_t>& starts = shared.starts;
  const auto first = static_cast<std::uint32_t>(starts.size());
  std::uint32_t i = 0;
  while (i < first && starts[i] < segments[k + 1].from) ++i;
  // The segment whose range holds an address at or after the next one's start.
  std::uint32_t holder = k + 1;
  for (;; ++i) {
    if (i == first + segment.more.size()) {
      if (segment.walk.done || run.abandon.load(std::memory_order_relaxed)) break;
      segment_step(run, worker, segment, i, segment.more);
    }
    const std::uint32_t address = i < first ? starts[i] : segment.more[i - first];
    while (holder + 1 < segments.size() && segments[holder + 1].from <= address) ++holder;
    bool met = false;
    for (std::uint32_t j = holder; j > k && j + 1 >= holder && !met; --j) {
      const std::vector<std::uint32_t>& found = segments[j].starts;
      if (std::binary_search(found.begin(), found.end(), address)) {
        segment.meets = j;
        segment.at = address;
        segment.at_index = i;
        met = true;
      }
    }
    if (met) break;
  }
  shared.walk = std::move(segment.walk);
  shared.changes = std::move(segment.changes);
  shared.more = std::move(segment.more);
  shared.meets = segment.meets;
  shared.at = segment.at;
  shared.at_index = segment.at_index;
}

std::uint32_t index_of(const Segment& segment, std::uint32_t address) {
  const auto found = std::lower_bound(segment.starts.begin(), segment.starts.end(), address);
  if (found == segment.starts.end() || *found != address) return kNone;
  return static_cast<std::uint32_t>(found - segment.starts.begin());
}

std::uint32_t level_over(const Segment& segment, std::uint32_t first, std::uint32_t last,
                         std::uint32_t level) {
  for (const auto& [index, change] : segment.changes) {
    if (index >= first && index < last) level = listing_level_apply(change, level);
  }
  return level;
}

// The listing's true walk through the segments' walks: segment 0 begins at
// the listing's start; each walk holds the true one from where the one
// before it met it. False when the walks do not fit together, which they
// always should.
bool stitch(Run& run) {
  for (Segment& segment : run.segments) {
    segment.starts.insert(segment.starts.end(), segment.more.begin(), segment.more.end());
    segment.more = {};
  }
  std::uint32_t k = 0;
  std::uint32_t address = run.walk.cursor;
  std::uint32_t index = 0;
  std::uint32_t level = run.walk.level;
  for (;;) {
    const Segment& segment = run.segments[k];
    if (segment.meets == kNone) {
      run.pieces.push_back(Piece{.from = address, .to = kNone, .level = level});
      return true;
    }
    const Segment& later = run.segments[segment.meets];
    if (segment.at > address) {
      run.pieces.push_back(Piece{.from = address, .to = segment.at, .level = level});
      level = level_over(segment, index, segment.at_index, level);
      address = segment.at;
    }
    // The later walk is the earlier one from `at` on, so it passes `address`.
    index = index_of(later, address);
    if (index == kNone) return false;
    k = segment.meets;
  }
}

void piece_lay_out(Run& run, DecodeContext& ctx, std::uint32_t c) {
  const Piece& piece = run.pieces[c];
  // Laid out in a text of the thread's own, apart from its neighbours'.
  TextBuf text;
  text.limit = run.piece_limit;
  if (run.store.reserve != 0) {
    const std::uint32_t to = piece.to == kNone ? run.walk.end : piece.to;
    buf_reserve(text, static_cast<std::size_t>(std::min<std::uint64_t>(
                          std::uint64_t{to - piece.from} * run.store.reserve, text.limit)));
    if (run.store.hint != nullptr) run.store.hint(text.store.get(), text.store_size);
  }
  ListingWalk walk = run_walk(run, piece.from, true, run.piece_limit);
  walk.level = piece.level;
  ctx.later_prolog_met = false;
  // No piece may read more than the whole listing has left.
  const ReadBudget& whole = run.ctx.reader.budget;
  ctx.reader.budget =
      ReadBudget{.used = 0, .limit = whole.limit - std::min(whole.used, whole.limit)};
  listing_render_until(ctx, run.labels, walk, text, piece.to, &run.abandon);
  if (run.room_spent.fetch_add(text.capacity, std::memory_order_relaxed) + text.capacity >
      run.text_limit)
    throw TextTooLarge();
  run.out.texts[c] = std::move(text);
  run.pieces[c].reads = ctx.reader.budget.used;
  run.pieces[c].later_prolog_met = ctx.later_prolog_met;
}

// Runs `task` for every number below `count`, a number at a time for each
// thread that asks; a task that throws abandons the listing.
template <typename Task>
void run_tasks(Run& run, std::uint32_t count, Task task) {
  for (;;) {
    const std::uint32_t n = run.next_task.fetch_add(1, std::memory_order_relaxed);
    if (n >= count || run.abandon.load(std::memory_order_relaxed)) return;
    try {
      task(n);
    } catch (...) {
      run.abandon.store(true, std::memory_order_relaxed);
    }
  }
}

// One thread's share of the work, in its own context. The first thread
// stitches the walks between the passes and hears of progress.
template <typename Barrier>
void run_thread(Run& run, Barrier& barrier, bool first) {
  Worker worker;
  try {
    worker.ctx = run.ctx;
  } catch (...) {
    run.abandon.store(true, std::memory_order_relaxed);
  }
  const auto segments = static_cast<std::uint32_t>(run.segments.size());
  run_tasks(run, segments, [&](std::uint32_t k) { segment_walk(run, worker, run.segments[k]); });
  barrier.arrive_and_wait();
  if (first) run.next_task.store(0);
  barrier.arrive_and_wait();
  run_tasks(run, segments - 1, [&](std::uint32_t k) { segment_meet(run, worker, k); });
  barrier.arrive_and_wait();
  if (first) {
    try {
      if (!run.abandon.load() && !stitch(run)) run.abandon.store(true);
      run.out.texts.resize(run.pieces.size());
    } catch (...) {
      run.abandon.store(true);
    }
    run.next_task.store(0);
  }
  barrier.arrive_and_wait();
  const auto pieces = static_cast<std::uint32_t>(run.pieces.size());
  run_tasks(run, pieces, [&](std::uint32_t c) {
    piece_lay_out(run, worker.ctx, c);
    if (first && run.progress != nullptr) {
      try {
        (*run.progress)(run.pieces[c].to == kNone ? run.walk.end : run.pieces[c].to);
      } catch (...) {
        run.thrown = std::current_exception();
        throw;
      }
    }
  });
}

// Whether the listing laid out whole, on one thread, would have met no
// limit: its reads stay within the read limit, and no growth of its text's
// room could pass the text limit. Room grows only when an append of n bytes
// finds too little, to less than the length after it plus 2n + 256; no
// append into a piece is longer than the piece's room.
bool within_limits(const Run& run, std::uint64_t reads_before, std::uint64_t read_limit) {
  std::uint64_t reads = reads_before;
  std::uint64_t length = 0;
  constexpr std::uint64_t kSlack = 512;
  for (std::size_t c = 0; c < run.pieces.size(); ++c) {
    const TextBuf& text = run.out.texts[c];
    reads += run.pieces[c].reads;
    if (length + 3 * std::uint64_t{text.capacity} + kSlack > run.text_limit) return false;
    length += text.length;
  }
  // The final newline that the listing's end appends.
  return reads <= read_limit && length + 1 + kSlack <= run.text_limit;
}

// The listing's trailing line ends go, across pieces.
void trim_pieces(ListingPieces& out) {
  for (std::size_t c = out.texts.size(); c-- > 0;) {
    TextBuf& text = out.texts[c];
    while (text.length > 0) {
      const char last = text.store.get()[text.length - 1];
      if (last != '\r' && last != '\n') return;
      --text.length;
    }
  }
}

#endif

// The listing on several threads; false when it must run on one.
bool lay_out_at_once(DecodeContext& ctx, const ListingLabels& labels, const ListingWalk& walk,
                     std::uint32_t text_limit, unsigned threads, std::uint32_t segments,
                     const ListingStore& store, ListingPieces& out,
                     const ListingProgress* progress) {
#if defined(TINDREL_LISTING_THREADS)
  Run run{.ctx = ctx,
          .labels = labels,
          .walk = walk,
          .text_limit = text_limit,
          .piece_limit = std::max(text_limit / threads, std::min(text_limit, 1u << 20)),
          .store = store,
          .segments = std::vector<Segment>(segments),
          .pieces = {},
          .out = out,
          .progress = progress};
  const std::uint64_t span = walk.end - walk.cursor;
  for (std::uint32_t k = 0; k < segments; ++k) {
    run.segments[k].from = walk.cursor + static_cast<std::uint32_t>(span * k / segments);
    run.segments[k].to = walk.cursor + static_cast<std::uint32_t>(span * (k + 1) / segments);
  }
  run.pieces.reserve(segments);
  // Real images read each nibble about once while their boundaries are found.
  constexpr std::uint64_t kReadsPerNibble = 16;
  constexpr std::uint64_t kReadsBase = std::uint64_t{1} << 24;
  run.reads_allowed = std::min(ctx.reader.budget.limit, span * kReadsPerNibble + kReadsBase);
  std::barrier barrier(static_cast<std::ptrdiff_t>(threads));
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (unsigned t = 1; t < threads; ++t) {
    try {
      pool.emplace_back([&] { run_thread(run, barrier, false); });
    } catch (const std::system_error&) {
      barrier.arrive_and_drop();
    }
  }
  run_thread(run, barrier, true);
  for (std::thread& thread : pool) thread.join();
  if (run.thrown) std::rethrow_exception(run.thrown);
  if (run.abandon.load()) return false;
  std::uint64_t reads = 0;
  bool later = false;
  for (const Piece& piece : run.pieces) {
    reads += piece.reads;
    later = later || piece.later_prolog_met;
  }
  if (!within_limits(run, ctx.reader.budget.used, ctx.reader.budget.limit)) return false;
  ctx.reader.budget.used += reads;
  ctx.later_prolog_met = ctx.later_prolog_met || later;
  trim_pieces(out);
  for (TextBuf& text : out.texts) text.limit = text_limit;
  return true;
#else
  (void)ctx, (void)labels, (void)walk, (void)text_limit, (void)threads, (void)segments;
  (void)store, (void)out, (void)progress;
  return false;
#endif
}

}  // namespace

ListingResult build_listing_threads(DecodeContext& ctx, const ListingLabels& labels,
                                    std::uint32_t start, std::uint32_t end, bool single,
                                    std::uint32_t text_limit, const ListingThreads& threads,
                                    const ListingStore& store, ListingPieces& out,
                                    const ListingProgress* progress, ListingCode code) {
  out.texts.clear();
  const std::uint32_t span = end > start ? end - start : 0;
  const std::uint32_t min_segment = std::max<std::uint32_t>(threads.min_segment, 1);
  const auto segments = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      std::uint64_t{threads.count} * kSegmentsPerThread, span / min_segment));
  const unsigned count = std::min<unsigned>(threads.count, segments);
  const auto one_piece = [&] {
    out.texts.clear();
    out.texts.emplace_back();
    TextBuf& text = out.texts.back();
    text.limit = text_limit;
    if (store.reserve != 0) {
      buf_reserve(text, static_cast<std::size_t>(std::min<std::uint64_t>(
                            std::uint64_t{span} * store.reserve, text_limit)));
      if (store.hint != nullptr) store.hint(text.store.get(), text.store_size);
    }
  };
  // The flow view's first round is laid out into the listing's text, which
  // its limit then counts: that view keeps to one thread.
  if (single || count < 2 || segments < 2 || code == ListingCode::kFlow) {
    ListingResult result = listing_guard(ctx, start, [&](ListingResult&) { one_piece(); });
    if (result.stop != ListingStop::kDone) return result;
    return build_listing(ctx, labels, start, end, single, out.texts.back(), progress, code);
  }
  ListingWalk walk = listing_walk(start, end, false, true, text_limit);
  if (code != ListingCode::kHex) listing_set_code(walk, ctx, code);
  bool laid_out = false;
  ListingResult result = listing_guard(ctx, start, [&](ListingResult&) {
    laid_out = !walk.done && lay_out_at_once(ctx, labels, walk, text_limit, count, segments, store,
                                             out, progress);
  });
  if (result.stop == ListingStop::kDone && !laid_out) {
    result = listing_guard(ctx, start, [&](ListingResult&) {
      one_piece();
      listing_lay_out(ctx, labels, walk, out.texts.back(), progress);
    });
  }
  if (result.stop != ListingStop::kDone) result.reached = walk.cursor;
  return result;
}

}  // namespace tindrel
