// The listing on several threads. Every segment of the range is laid out at
// once from a guess: its first address as an entry's, level 0. A segment's
// walk, continued past its end, meets the next segment's walk at an entry,
// and from there on the two are one; so the walk from the listing's start
// runs through the segments' walks. Its text is theirs from the first entry
// where the guessed level is the true one; the few entries before that are
// laid out again, at once too.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <numeric>
#include <span>
#include <stdexcept>
#include <vector>

#include "listing/listing.h"

#if !defined(__EMSCRIPTEN__) || defined(__EMSCRIPTEN_PTHREADS__)
#define TINDREL_LISTING_THREADS 1
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#endif

namespace tindrel {

std::vector<std::string_view> listing_views(const ListingPieces& pieces) {
  std::vector<std::string_view> views;
  if (!pieces.views.empty()) {
    for (const std::string_view view : pieces.views) {
      if (!view.empty()) views.push_back(view);
    }
    return views;
  }
  for (const TextBuf& text : pieces.texts) {
    if (text.length != 0) views.push_back(buf_view(text));
  }
  return views;
}

void listing_end_pieces(ListingPieces& pieces) {
  if (pieces.views.empty()) {
    buf_append_char(&pieces.texts.back(), '\n');
    return;
  }
  // Pieces that are views end in a text of their own; the limit was
  // checked when they were put together.
  TextBuf& end = pieces.texts.emplace_back();
  buf_append_char(&end, '\n');
  pieces.views.push_back(buf_view(end));
}

namespace {

// A walk of `walk`'s range and code view from `from`, at level 0.
ListingWalk walk_like(const ListingWalk& walk, std::uint32_t from, bool lay_out,
                      std::uint32_t text_limit) {
  ListingWalk like = listing_walk(from, walk.end, false, lay_out, text_limit);
  like.code = walk.code;
  like.code_prologs = walk.code_prologs;
  like.code_starts = walk.code_starts;
  like.code_start_bits = walk.code_start_bits;
  return like;
}

// Many segments for each thread, so that a thread that the machine slows
// holds the others up little at the end of a pass.
constexpr unsigned kSegmentsPerThread = 12;

#if defined(TINDREL_LISTING_THREADS)
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
// Entries laid out past a segment's end, so that its walk usually meets the
// next segment's there without a second look.
constexpr std::uint32_t kOverlap = 24;

struct Mark {
  std::uint32_t offset = 0;
  std::uint64_t reads = 0;
};
// The entries at a segment's start that keep their marks: in ROM code the
// guessed level meets the true one within a few hundred entries, and a
// piece where it does not is laid out again whole.
constexpr std::uint32_t kHead = 512;

// One segment's walk from its guessed start, laid out, and for each of its
// entries where it begins, where its text begins and the reads before it;
// how the entries move the level; and whom the walk meets. Each is worked on
// by one thread at a time, in copies, apart from its neighbours' lines.
struct alignas(64) Segment {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  char* block = nullptr;  // its share of the listing's store, lent to its text
  std::size_t block_size = 0;
  ListingWalk walk;
  TextBuf text;
  // The entries laid out by the first pass, which the others' second passes
  // read, and those of its own second pass; one list once both are done.
  std::vector<std::uint32_t> starts;
  std::vector<std::uint32_t> more;
  // Where the text of an entry begins and the reads before it, for the
  // entries where pieces may begin or end: the first few, and those past
  // the segment's end.
  std::vector<Mark> head;
  std::vector<Mark> tail;
  std::uint32_t tail_first = kNone;
  std::vector<std::pair<std::uint32_t, ListingLevel>> changes;  // by entry
  // For each change before the entry where the walk meets the next one's,
  // how it and those after it up to there move the level.
  std::vector<ListingLevel> to_meeting;
  std::vector<std::uint32_t> later;  // entries that showed a later generation's prolog
  std::uint64_t reads_done = 0;      // before the entry the walk stands at
  std::uint32_t meets = kNone;       // the segment whose walk this one meets first
  std::uint32_t at = 0;              // the address where, in both walks
  std::uint32_t at_index = 0;        // its entry in this one's walk
};

// A range of the listing's entries, from the entry at `from` with `level`
// to the entry at `to` (kNone: to the walk's end): laid out again into a
// text of its own from `from` to the entry at `again_to`, then taken from
// segment `segment`'s text between its entries `first` and `last` (kNone:
// to its end).
struct Piece {
  std::uint32_t from = 0;
  std::uint32_t to = kNone;
  std::uint32_t level = 0;
  std::uint32_t again_to = 0;
  std::uint32_t segment = 0;
  std::uint32_t first = 0;
  std::uint32_t last = kNone;
  std::uint64_t reads = 0;
  bool later_prolog_met = false;
};

// The stages of the listing: the segments' first pass, their second, the
// stitching of the walks on the first thread, and the pieces laid out again.
enum Stage : std::uint32_t { kFirstPass, kSecondPass, kStitch, kPieces, kFinished, kStages };

struct Run {
  DecodeContext& ctx;
  const ListingLabels& labels;
  const ListingWalk& walk;  // the listing's walk, before its first entry
  std::uint32_t text_limit;
  std::uint32_t piece_limit;
  ListingStore store;
  std::vector<Segment> segments;
  std::vector<Piece> pieces;
  std::vector<TextBuf> again;  // the pieces' texts laid out again
  // The reads the segments may make together: a few for each nibble, as
  // real images need, so that hostile ones soon go back to one thread.
  std::uint64_t reads_allowed = 0;
  std::exception_ptr thrown{};  // by the progress callback
  const ListingProgress* progress;
  // The first pass takes the segments `order_step` apart, round the range:
  // the threads then write far apart in the store, not side by side in
  // pages that share the system's tables and their lock.
  std::uint32_t order_step = 1;
  // What the threads write as they go, each on a line of its own: every
  // step reads the fields above and `abandon`, which must not share a line
  // with a counter that another processor is writing.
  alignas(64) std::atomic<bool> abandon{false};
  alignas(64) std::atomic<std::uint64_t> reads_spent{0};
  // The segments whose first pass is done, each set by its thread, so that
  // the first thread can tell how far the listing has come.
  std::unique_ptr<std::atomic<bool>[]> walked {};
  // The stages' tasks: the next to take and those finished, for each.
  alignas(64) std::atomic<std::uint32_t> next_task[kStages]{};
  alignas(64) std::atomic<std::uint32_t> tasks_done[kStages]{};
  // The stage the listing stands at; threads that wait for the next sleep
  // rather than spin: on a busy machine a spinning thread takes the
  // processor from the one it waits for.
  alignas(64) std::atomic<std::uint32_t> stage{0};
  std::mutex stage_mutex{};
  std::condition_variable stage_moved{};
};

// Threads kept for listings, started once in the process and never ended:
// a later listing finds them waiting, and none is joined on a listing's way
// out. A listing offers seats; threads that are free take them as they come,
// so that the calling thread, which always works, never waits for a thread
// to start.
struct PoolJob {
  void (*work)(void* context) = nullptr;
  void* context = nullptr;
  unsigned seats = 0;  // not yet taken
  unsigned inside = 0;
};

class Pool {
 public:
  // Starts threads until there are `count`: the caller starts one, and
  // each new one up to two more, so that the caller pays for one start.
  void grow(unsigned count) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (wanted_ >= count) return;
      wanted_ = count;
    }
    spawn(1);
  }
  void offer(PoolJob& job) {
    const std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(&job);
    changed_.notify_all();
  }
  // No thread takes a seat any more; returns once those inside have left.
  void withdraw(PoolJob& job) {
    std::unique_lock<std::mutex> lock(mutex_);
    jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
    left_.wait(lock, [&] { return job.inside == 0; });
  }

 private:
  void spawn(int more) {
    for (int i = 0; i < more; ++i) {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (started_ >= wanted_) return;
        ++started_;
      }
      try {
        std::thread([this] { serve(); }).detach();
      } catch (...) {
        const std::lock_guard<std::mutex> lock(mutex_);
        wanted_ = --started_;
        return;
      }
    }
  }
  void serve() {
    spawn(2);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      PoolJob* job = nullptr;
      changed_.wait(lock, [&] {
        for (PoolJob* offered : jobs_) {
          if (offered->seats != 0) job = offered;
        }
        return job != nullptr;
      });
      --job->seats;
      ++job->inside;
      lock.unlock();
      job->work(job->context);
      lock.lock();
      if (--job->inside == 0) left_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable left_;
  std::vector<PoolJob*> jobs_;
  unsigned wanted_ = 0;
  unsigned started_ = 0;
};

// Made on first use and never destroyed: its threads wait on it until the
// process ends.
Pool& listing_pool() {
  static Pool* const pool = new Pool;
  return *pool;
}

// One thread's context, and its share of the segments' reads: what it spent
// since it last told the others, and what all had spent then.
struct Worker {
  DecodeContext ctx;
  std::uint64_t spent = 0;
  std::uint64_t known = 0;
  std::uint32_t steps = 0;
};

ListingWalk run_walk(const Run& run, std::uint32_t from, std::uint32_t level) {
  ListingWalk walk = walk_like(run.walk, from, true, run.piece_limit);
  walk.level = level;
  return walk;
}

// One entry of a segment's walk, laid out; `index` is its number.
void segment_step(Run& run, Worker& worker, Segment& segment, std::uint32_t index,
                  std::vector<std::uint32_t>& into) {
  constexpr std::uint32_t kStepsBetweenTellings = 64;
  DecodeContext& ctx = worker.ctx;
  ReadBudget& budget = ctx.reader.budget;
  const std::uint64_t taken = worker.known + worker.spent;
  if (taken >= run.reads_allowed) throw ReadLimitExceeded();
  budget = ReadBudget{.used = 0, .limit = run.reads_allowed - taken};
  into.push_back(segment.walk.cursor);
  const Mark mark{.offset = segment.text.length, .reads = segment.reads_done};
  if (index < kHead) {
    segment.head.push_back(mark);
  } else if (segment.walk.cursor >= segment.to) {
    if (segment.tail_first == kNone) segment.tail_first = index;
    segment.tail.push_back(mark);
  }
  ctx.later_prolog_met = false;
  const ListingLevel change = listing_render_unit(ctx, run.labels, segment.walk, segment.text);
  if (change.add != 0 || change.floor != 0) segment.changes.emplace_back(index, change);
  if (ctx.later_prolog_met) segment.later.push_back(index);
  segment.reads_done += budget.used;
  worker.spent += budget.used;
  if (++worker.steps % kStepsBetweenTellings == 0) {
    worker.known =
        run.reads_spent.fetch_add(worker.spent, std::memory_order_relaxed) + worker.spent;
    worker.spent = 0;
  }
}

// The first pass: the segment laid out to a little past its end.
void segment_walk(Run& run, Worker& worker, Segment& shared) {
  Segment segment;
  segment.from = shared.from;
  segment.to = shared.to;
  segment.walk = run_walk(run, segment.from, 0);
  segment.text.limit = run.piece_limit;
  if (shared.block != nullptr) buf_lend(segment.text, shared.block, shared.block_size);
  // An entry takes five nibbles at least, and most ROM entries take about eight.
  const std::size_t expected = (segment.to - segment.from) / 6 + 2 * kOverlap;
  segment.starts.reserve(expected);
  segment.head.reserve(std::min<std::size_t>(expected, kHead));

  std::uint32_t past = 0;
  while (!segment.walk.done && past < kOverlap) {
    if (run.abandon.load(std::memory_order_relaxed)) return;
    if (segment.walk.cursor >= segment.to) ++past;
    segment_step(run, worker, segment, static_cast<std::uint32_t>(segment.starts.size()),
                 segment.starts);
  }
  shared = std::move(segment);
}

// What a segment's walk has laid out so far, moved between the shared
// segment and a thread's own copy of it.
void segment_move_walk(Segment& to, Segment& from) {
  to.walk = std::move(from.walk);
  to.text = std::move(from.text);
  to.head = std::move(from.head);
  to.tail = std::move(from.tail);
  to.tail_first = from.tail_first;
  to.changes = std::move(from.changes);
  to.later = std::move(from.later);
  to.reads_done = from.reads_done;
}

// The second pass: the segment's walk goes on until it meets an entry that
// a later segment's first pass found, in the segment whose range holds it or
// in the one before; from there on the two walks are one.
void segment_meet(Run& run, Worker& worker, std::uint32_t k) {
  const std::vector<Segment>& segments = run.segments;
  Segment& shared = run.segments[k];
  Segment segment;
  segment_move_walk(segment, shared);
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
  segment_move_walk(shared, segment);
  shared.more = std::move(segment.more);
  shared.meets = segment.meets;
  shared.at = segment.at;
  shared.at_index = segment.at_index;
  // Folded here, on the segment's own thread, so that stitching the walks
  // takes a look for each segment and not a pass over its entries.
  if (shared.meets != kNone) {
    std::size_t before = 0;
    while (before < shared.changes.size() && shared.changes[before].first < shared.at_index)
      ++before;
    shared.to_meeting.resize(before);
    ListingLevel after;
    for (std::size_t c = before; c-- > 0;) {
      after = listing_level_then(shared.changes[c].second, after);
      shared.to_meeting[c] = after;
    }
  }
}

std::uint32_t index_of(const Segment& segment, std::uint32_t address) {
  const auto found = std::lower_bound(segment.starts.begin(), segment.starts.end(), address);
  if (found == segment.starts.end() || *found != address) return kNone;
  return static_cast<std::uint32_t>(found - segment.starts.begin());
}

// The mark of entry `i`, or of the walk's end for kNone; false where the
// segment kept none.
bool mark_at(const Segment& segment, std::uint32_t i, Mark& mark) {
  if (i == kNone || i == segment.starts.size()) {
    mark = Mark{.offset = segment.text.length, .reads = segment.reads_done};
    return true;
  }
  if (i < segment.head.size()) {
    mark = segment.head[i];
    return true;
  }
  if (segment.tail_first != kNone && i >= segment.tail_first &&
      i - segment.tail_first < segment.tail.size()) {
    mark = segment.tail[i - segment.tail_first];
    return true;
  }
  return false;
}

// The level after the segment's entries from `first` to before `last`.
std::uint32_t level_over(const Segment& segment, std::uint32_t first, std::uint32_t last,
                         std::uint32_t level) {
  // The changes are in the order of their entries.
  auto change = std::lower_bound(
      segment.changes.begin(), segment.changes.end(), first,
      [](const std::pair<std::uint32_t, ListingLevel>& c, std::uint32_t i) { return c.first < i; });
  const auto at = static_cast<std::size_t>(change - segment.changes.begin());
  if (last == segment.at_index && at < segment.to_meeting.size())
    return listing_level_apply(segment.to_meeting[at], level);
  for (; change != segment.changes.end() && change->first < last; ++change)
    level = listing_level_apply(change->second, level);
  return level;
}

// The piece of the true walk from entry `first` of the segment, at `level`,
// to entry `last` (kNone: to its end): its text is the segment's from the
// first entry where the guessed level, from 0 at the segment's start, is the
// true one.
Piece piece_of(const Run& run, std::uint32_t k, std::uint32_t first, std::uint32_t last,
               std::uint32_t level) {
  const Segment& segment = run.segments[k];
  const auto count = static_cast<std::uint32_t>(segment.starts.size());
  const std::uint32_t end = last == kNone ? count : last;
  Piece piece{.from = segment.starts[first],
              .to = last == kNone ? kNone : segment.starts[last],
              .level = level,
              .segment = k,
              .last = last};
  std::uint32_t guessed = level_over(segment, 0, first, 0);
  std::uint32_t index = first;
  auto change = std::lower_bound(
      segment.changes.begin(), segment.changes.end(), first,
      [](const std::pair<std::uint32_t, ListingLevel>& c, std::uint32_t i) { return c.first < i; });
  while (index < end && guessed != level) {
    if (change != segment.changes.end() && change->first == index) {
      guessed = listing_level_apply(change->second, guessed);
      level = listing_level_apply(change->second, level);
      ++change;
    }
    ++index;
  }
  Mark mark;
  if (index < end && (!mark_at(segment, index, mark) || !mark_at(segment, last, mark)))
    index = end;  // no marks there: the piece is laid out again whole
  piece.first = index;
  piece.again_to = index < count ? segment.starts[index] : kNone;
  if (index == end) piece.again_to = piece.to;
  return piece;
}

// The piece of piece_of, its entries laid out again cut into pieces of a
// few hundred, so that a long one is shared among the threads.
void add_piece(Run& run, std::uint32_t k, std::uint32_t first, std::uint32_t last,
               std::uint32_t level) {
  constexpr std::uint32_t kEntriesAgain = 512;
  Piece piece = piece_of(run, k, first, last, level);
  const Segment& segment = run.segments[k];
  std::uint32_t at = first;
  while (piece.first - at > kEntriesAgain) {
    const std::uint32_t next = at + kEntriesAgain;
    run.pieces.push_back(Piece{.from = segment.starts[at],
                               .to = segment.starts[next],
                               .level = level,
                               .again_to = segment.starts[next],
                               .segment = k,
                               .first = kNone,
                               .last = kNone});
    level = level_over(segment, at, next, level);
    at = next;
  }
  piece.from = segment.starts[at];
  piece.level = level;
  run.pieces.push_back(piece);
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
      add_piece(run, k, index, kNone, level);
      return true;
    }
    const Segment& later = run.segments[segment.meets];
    if (segment.at > address) {
      add_piece(run, k, index, segment.at_index, level);
      level = level_over(segment, index, segment.at_index, level);
      address = segment.at;
    }
    // The later walk is the earlier one from `at` on, so it passes `address`.
    index = index_of(later, address);
    if (index == kNone) return false;
    k = segment.meets;
  }
}

// The entries of a piece that its segment's guessed level got wrong, laid
// out again; then what the piece read and showed.
void piece_lay_out(Run& run, DecodeContext& ctx, std::uint32_t c) {
  Piece& piece = run.pieces[c];
  const Segment& segment = run.segments[piece.segment];
  ctx.later_prolog_met = false;
  std::uint64_t reads = 0;
  if (piece.again_to != piece.from) {
    TextBuf text;
    text.limit = run.piece_limit;
    ListingWalk walk = run_walk(run, piece.from, piece.level);
    // No piece may read more than the whole listing has left.
    const ReadBudget& whole = run.ctx.reader.budget;
    ctx.reader.budget =
        ReadBudget{.used = 0, .limit = whole.limit - std::min(whole.used, whole.limit)};
    listing_render_until(ctx, run.labels, walk, text, piece.again_to, &run.abandon);
    reads = ctx.reader.budget.used;
    run.again[c] = std::move(text);
  }
  const auto count = static_cast<std::uint32_t>(segment.starts.size());
  const std::uint32_t last = piece.last == kNone ? count : piece.last;
  Mark from;
  Mark to;
  if (piece.first < last && mark_at(segment, piece.first, from) && mark_at(segment, piece.last, to))
    reads += to.reads - from.reads;
  const bool later = std::any_of(segment.later.begin(), segment.later.end(),
                                 [&](std::uint32_t i) { return i >= piece.first && i < last; });
  piece.reads = reads;
  piece.later_prolog_met = ctx.later_prolog_met || later;
}

// Runs `task` for every number below `count` in stage `stage`, a number at
// a time for each thread that asks; a task that throws abandons the
// listing, and once it is abandoned the tasks left are passed over. The
// thread that finishes the stage's last task moves the listing on.
template <typename Task>
void run_tasks(Run& run, Stage stage, std::uint32_t count, Task task) {
  for (;;) {
    const std::uint32_t n = run.next_task[stage].fetch_add(1, std::memory_order_relaxed);
    if (n >= count) return;
    if (!run.abandon.load(std::memory_order_relaxed)) {
      try {
        task(n);
      } catch (...) {
        run.abandon.store(true, std::memory_order_relaxed);
      }
    }
    if (run.tasks_done[stage].fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
      const std::lock_guard<std::mutex> lock(run.stage_mutex);
      run.stage.store(stage + 1, std::memory_order_release);
      run.stage_moved.notify_all();
    }
  }
}

void wait_for_stage(Run& run, Stage stage) {
  if (run.stage.load(std::memory_order_acquire) >= stage) return;
  std::unique_lock<std::mutex> lock(run.stage_mutex);
  run.stage_moved.wait(lock, [&] { return run.stage.load(std::memory_order_acquire) >= stage; });
}

// A stage with no tasks is over at once.
void skip_empty_stage(Run& run, Stage stage, std::uint32_t count) {
  if (count != 0) return;
  const std::lock_guard<std::mutex> lock(run.stage_mutex);
  if (run.stage.load(std::memory_order_relaxed) == stage) {
    run.stage.store(stage + 1, std::memory_order_release);
    run.stage_moved.notify_all();
  }
}

// One thread's share of the work, in its own context, from the stage the
// listing stands at when it comes. The first thread stitches the walks
// between the passes and hears of progress.
void run_thread(Run& run, bool first) {
  Worker worker;
  try {
    worker.ctx = run.ctx;
  } catch (...) {
    run.abandon.store(true, std::memory_order_relaxed);
  }
  const auto segments = static_cast<std::uint32_t>(run.segments.size());
  // The first thread tells of the end of the segments laid out from the
  // range's start, after each of its own and once its share is done,
  // whoever laid them out.
  std::uint32_t told = 0;
  std::uint32_t walked = 0;
  const auto tell = [&] {
    if (!first || run.progress == nullptr) return;
    while (walked < segments && run.walked[walked].load(std::memory_order_acquire)) ++walked;
    if (walked == told) return;
    told = walked;
    try {
      (*run.progress)(run.segments[walked - 1].to);
    } catch (...) {
      run.thrown = std::current_exception();
      throw;
    }
  };
  run_tasks(run, kFirstPass, segments, [&](std::uint32_t n) {
    const auto k = static_cast<std::uint32_t>(std::uint64_t{n} * run.order_step % segments);
    segment_walk(run, worker, run.segments[k]);
    run.walked[k].store(true, std::memory_order_release);
    tell();
  });
  try {
    tell();
  } catch (...) {
    run.abandon.store(true, std::memory_order_relaxed);
  }
  wait_for_stage(run, kSecondPass);
  run_tasks(run, kSecondPass, segments - 1, [&](std::uint32_t k) { segment_meet(run, worker, k); });
  if (first) {
    wait_for_stage(run, kStitch);
    try {
      if (!run.abandon.load() && !stitch(run)) run.abandon.store(true);
      run.again.resize(run.pieces.size());
    } catch (...) {
      run.abandon.store(true);
      run.pieces.clear();
    }
    const std::lock_guard<std::mutex> lock(run.stage_mutex);
    run.stage.store(kPieces, std::memory_order_release);
    run.stage_moved.notify_all();
  }
  wait_for_stage(run, kPieces);
  const auto pieces = static_cast<std::uint32_t>(run.pieces.size());
  if (first) skip_empty_stage(run, kPieces, pieces);
  run_tasks(run, kPieces, pieces, [&](std::uint32_t c) { piece_lay_out(run, worker.ctx, c); });
  if (first) wait_for_stage(run, kFinished);
}

// The pieces' views in order, and whether the listing laid out whole, on one
// thread, would have met no limit: its reads stay within the read limit, and
// no growth of its text's room could pass the text limit. Room grows only
// when an append of n bytes finds too little, to less than the length after
// it plus 2n + 256; no append into a text is longer than that text's room.
bool gather(Run& run, ListingPieces& out) {
  std::uint64_t reads = run.ctx.reader.budget.used;
  std::uint64_t length = 0;
  constexpr std::uint64_t kSlack = 512;
  const auto add = [&](std::string_view view, const TextBuf& from) {
    if (length + 3 * std::uint64_t{from.capacity} + kSlack > run.text_limit) return false;
    length += view.size();
    out.views.push_back(view);
    return true;
  };
  for (std::size_t c = 0; c < run.pieces.size(); ++c) {
    const Piece& piece = run.pieces[c];
    const Segment& segment = run.segments[piece.segment];
    reads += piece.reads;
    if (!add(buf_view(run.again[c]), run.again[c])) return false;
    const auto count = static_cast<std::uint32_t>(segment.starts.size());
    const std::uint32_t last = piece.last == kNone ? count : piece.last;
    Mark from;
    Mark to;
    if (piece.first < last && mark_at(segment, piece.first, from) &&
        mark_at(segment, piece.last, to)) {
      const std::string_view text =
          buf_view(segment.text).substr(from.offset, to.offset - from.offset);
      if (!add(text, segment.text)) return false;
    }
  }
  // The final newline that the listing's end appends.
  return reads <= run.ctx.reader.budget.limit && length + 1 + kSlack <= run.text_limit;
}

// The listing's trailing line ends go, across pieces.
void trim_views(std::vector<std::string_view>& views) {
  while (!views.empty()) {
    std::string_view& last = views.back();
    while (!last.empty() && (last.back() == '\r' || last.back() == '\n')) last.remove_suffix(1);
    if (!last.empty()) return;
    views.pop_back();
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
          .again = {},
          .progress = progress};
  const std::uint64_t span = walk.end - walk.cursor;
  for (std::uint32_t k = 0; k < segments; ++k) {
    run.segments[k].from = walk.cursor + static_cast<std::uint32_t>(span * k / segments);
    run.segments[k].to = walk.cursor + static_cast<std::uint32_t>(span * (k + 1) / segments);
  }
  run.pieces.reserve(segments);
  run.walked = std::make_unique<std::atomic<bool>[]>(segments);
  // One store for the segments' texts, each lent its share. It is not
  // hinted: each thread takes its small pages as it writes, where one large
  // page shared by a dozen segments would hold their threads up together
  // while one of them is given it.
  TextBuf arena;
  if (store.reserve != 0) {
    constexpr std::size_t kPast = 4096;  // for the entries past a segment's end
    std::size_t total = 0;
    for (const Segment& segment : run.segments)
      total += std::size_t{segment.to - segment.from} * store.reserve + kPast;
    buf_reserve(arena, total);
    // As many groups as the store has stretches of 2 MiB, one table's pages.
    const auto groups =
        static_cast<std::uint32_t>(std::clamp<std::size_t>(total >> 21, 1, segments));
    run.order_step = (segments + groups - 1) / groups;
    while (std::gcd(run.order_step, segments) != 1) ++run.order_step;
    std::size_t at = 0;
    for (Segment& segment : run.segments) {
      segment.block = arena.store.get() + at;
      segment.block_size = std::size_t{segment.to - segment.from} * store.reserve + kPast;
      at += segment.block_size;
    }
  }
  // Real images read each nibble a few times as they are laid out.
  constexpr std::uint64_t kReadsPerNibble = 16;
  constexpr std::uint64_t kReadsBase = std::uint64_t{1} << 24;
  run.reads_allowed = std::min(ctx.reader.budget.limit, span * kReadsPerNibble + kReadsBase);
  Pool& pool = listing_pool();
  pool.grow(threads - 1);
  PoolJob job{.work = [](void* context) { run_thread(*static_cast<Run*>(context), false); },
              .context = &run,
              .seats = threads - 1};
  pool.offer(job);
  run_thread(run, true);
  pool.withdraw(job);
  if (run.thrown) std::rethrow_exception(run.thrown);
  if (run.abandon.load()) return false;
  out.texts.clear();
  out.views.clear();
  if (!gather(run, out)) return false;
  std::uint64_t reads = 0;
  bool later = false;
  for (const Piece& piece : run.pieces) {
    reads += piece.reads;
    later = later || piece.later_prolog_met;
  }
  trim_views(out.views);
  if (out.views.empty()) return false;
  out.texts.push_back(std::move(arena));
  for (Segment& segment : run.segments) out.texts.push_back(std::move(segment.text));
  for (TextBuf& text : run.again) out.texts.push_back(std::move(text));
  ctx.reader.budget.used += reads;
  ctx.later_prolog_met = ctx.later_prolog_met || later;
  return true;
#else
  (void)ctx, (void)labels, (void)walk, (void)text_limit, (void)threads, (void)segments;
  (void)store, (void)out, (void)progress;
  return false;
#endif
}

}  // namespace

#if defined(TINDREL_LISTING_THREADS)
namespace {

// Pieces moved into their places, each once those whose bytes its place
// covers have moved: `ready` counts the pieces, from the first, that have
// all moved. The calling thread moves every piece in order that no helper
// took; a helper takes only a piece whose place is clear already, so that
// nobody waits on a thread that is waiting itself, and on a busy machine
// the close-up costs at worst what it costs on one thread.
struct Join {
  char* base = nullptr;
  std::span<const std::string_view> views;
  std::span<const std::size_t> places;  // where each piece goes
  std::span<const std::size_t> waits;   // the pieces that must move first, counted from the first
  std::unique_ptr<std::atomic<std::uint8_t>[]> state;  // kToMove, kMoving, kMoved
  alignas(64) std::atomic<std::size_t> ready{0};
  std::mutex advancing{};
};
constexpr std::uint8_t kToMove = 0;
constexpr std::uint8_t kMoving = 1;
constexpr std::uint8_t kMoved = 2;

// A wait of a few microseconds, without giving the processor away: a thread
// that yields may hand it to another process for a whole time slice, while
// the piece it waits for is moved within microseconds.
inline void join_pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

bool join_claim(Join& join, std::size_t i) {
  std::uint8_t expected = kToMove;
  return join.state[i].load(std::memory_order_relaxed) == kToMove &&
         join.state[i].compare_exchange_strong(expected, kMoving, std::memory_order_acq_rel);
}

void join_move(Join& join, std::size_t i) {
  std::memmove(join.base + join.places[i], join.views[i].data(), join.views[i].size());
  join.state[i].store(kMoved, std::memory_order_release);
  const std::lock_guard<std::mutex> lock(join.advancing);
  std::size_t ready = join.ready.load(std::memory_order_relaxed);
  while (ready < join.views.size() && join.state[ready].load(std::memory_order_acquire) == kMoved)
    ++ready;
  join.ready.store(ready, std::memory_order_release);
}

// Waits until the first `count` pieces have moved: pieces that helpers are
// moving now.
void join_wait(const Join& join, std::size_t count) {
  constexpr unsigned kPausesBeforeYield = 1u << 14;
  for (unsigned pauses = 0; join.ready.load(std::memory_order_acquire) < count;) {
    // A helper that the system stopped in the middle of a piece is waited for with yields.
    if (pauses < kPausesBeforeYield) {
      ++pauses;
      join_pause();
    } else {
      std::this_thread::yield();
    }
  }
}

void join_lead(Join& join) {
  for (std::size_t i = 0; i < join.views.size(); ++i) {
    if (!join_claim(join, i)) continue;
    join_wait(join, join.waits[i]);
    join_move(join, i);
  }
  join_wait(join, join.views.size());
}

// A helper looks a few pieces past those moved for one whose place is clear,
// and leaves once the pieces are done or it has found none for a while.
void join_help(Join& join) {
  constexpr std::size_t kAhead = 64;
  constexpr unsigned kIdlePauses = 1u << 12;
  const std::size_t count = join.views.size();
  for (unsigned idle = 0; idle < kIdlePauses;) {
    const std::size_t ready = join.ready.load(std::memory_order_acquire);
    if (ready >= count) return;
    bool moved = false;
    for (std::size_t i = ready; i < count && i < ready + kAhead; ++i) {
      if (join.waits[i] <= ready && join_claim(join, i)) {
        join_move(join, i);
        moved = true;
        break;
      }
    }
    if (moved) {
      idle = 0;
    } else {
      ++idle;
      join_pause();
    }
  }
}

}  // namespace
#endif

bool listing_guesses_meet(const DecodeContext& ctx, const ListingLabels& labels,
                          const ListingWalk& walk) {
  // A few places, of which one must meet: a ROM's stretches of code or data
  // may keep a place from meeting, while in the images that keep every place
  // apart the listing's segments would not meet either. Real images meet
  // within a few dozen entries, reading each nibble about twice.
  constexpr std::uint32_t kPlaces = 8;
  constexpr std::uint32_t kEntries = 256;
  constexpr std::uint64_t kReadsPerEntry = 64;
  const std::uint32_t span = walk.end - std::min(walk.cursor, walk.end);
  if (span == 0) return false;
  try {
    DecodeContext probe = ctx;
    probe.tree = nullptr;
    const auto walk_from = [&](std::uint32_t from) {
      return walk_like(walk, from, false, std::numeric_limits<std::uint32_t>::max());
    };
    std::vector<std::uint32_t> first;
    ListingEntry entry;
    for (std::uint32_t place = 0; place < kPlaces; ++place) {
      const auto from =
          static_cast<std::uint32_t>(walk.cursor + std::uint64_t{span} * place / kPlaces);
      try {
        probe.nesting = 0;
        probe.open_bodies = 0;
        probe.reader.budget = ReadBudget{.used = 0, .limit = kEntries * kReadsPerEntry};
        ListingWalk one = walk_from(from);
        first.clear();
        for (std::uint32_t i = 0; i < kEntries && !one.done; ++i) {
          first.push_back(one.cursor);
          if (!listing_step(probe, labels, one, entry)) break;
        }
        probe.reader.budget = ReadBudget{.used = 0, .limit = kEntries * kReadsPerEntry};
        ListingWalk other = walk_from(std::min(from + 3, walk.end - 1));
        for (std::uint32_t i = 0; i < kEntries && !other.done && !first.empty(); ++i) {
          if (other.cursor > first.back()) break;
          if (std::binary_search(first.begin(), first.end(), other.cursor)) return true;
          if (!listing_step(probe, labels, other, entry)) break;
        }
      } catch (const ReadLimitExceeded&) {
        // Far more reads than a real image's objects take: this place does
        // not meet.
      }
    }
    return false;
  } catch (...) {
    // Memory, or a limit of the text: one thread, as the listing always could.
    return false;
  }
}

void listing_prepare_threads(unsigned count) noexcept {
#if defined(TINDREL_LISTING_THREADS)
  try {
    if (count > 1) listing_pool().grow(count - 1);
  } catch (...) {
    // Without them the listing starts its own, or runs on one thread.
  }
#else
  (void)count;
#endif
}

namespace {

// listing_run_tasks's tasks: the next to take, and the threads that came.
struct Tasks {
  const ListingTask& task;
  std::uint32_t count;
  alignas(64) std::atomic<std::uint32_t> next{0};
  alignas(64) std::atomic<unsigned> seats{1};  // the calling thread's is 0
};

void tasks_work(Tasks& tasks, unsigned thread) {
  for (;;) {
    const std::uint32_t n = tasks.next.fetch_add(1, std::memory_order_relaxed);
    if (n >= tasks.count) return;
    tasks.task(thread, n);
  }
}

}  // namespace

void listing_run_tasks(unsigned threads, std::uint32_t count, const ListingTask& task) {
  Tasks tasks{.task = task, .count = count};
#if defined(TINDREL_LISTING_THREADS)
  if (threads > 1 && count > 1) {
    Pool& pool = listing_pool();
    PoolJob job{.work =
                    [](void* context) {
                      auto& run = *static_cast<Tasks*>(context);
                      tasks_work(run, run.seats.fetch_add(1, std::memory_order_relaxed));
                    },
                .context = &tasks,
                .seats = threads - 1};
    bool offered = false;
    try {
      pool.grow(threads - 1);
      pool.offer(job);
      offered = true;
    } catch (...) {
      // Without helpers the calling thread does every task.
    }
    tasks_work(tasks, 0);
    if (offered) pool.withdraw(job);
    return;
  }
#endif
  (void)threads;
  tasks_work(tasks, 0);
}

ListingResult build_listing_threads(DecodeContext& ctx, const ListingLabels& labels,
                                    std::uint32_t start, std::uint32_t end, bool single,
                                    std::uint32_t text_limit, const ListingThreads& threads,
                                    const ListingStore& store, ListingPieces& out,
                                    const ListingProgress* progress, ListingCode code) {
  out.texts.clear();
  out.views.clear();
  const std::uint32_t span = end > start ? end - start : 0;
  const std::uint32_t min_segment = std::max<std::uint32_t>(threads.min_segment, 1);
  const auto segments = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      std::uint64_t{threads.count} * kSegmentsPerThread, span / min_segment));
  const unsigned count = std::min<unsigned>(threads.count, segments);
  const auto one_piece = [&] {
    out.texts.clear();
    out.views.clear();
    out.texts.emplace_back();
    TextBuf& text = out.texts.back();
    text.limit = text_limit;
    if (store.reserve != 0) {
      const auto wanted = static_cast<std::size_t>(
          std::min<std::uint64_t>(std::uint64_t{span} * store.reserve, text_limit));
#if defined(__EMSCRIPTEN__)
      // WebAssembly memory cannot remap a block: each doubling of a growing
      // text would copy it. Pages reserved and never touched cost nothing
      // there, so the whole limit is asked for, and the usual share when
      // that is refused.
      try {
        buf_reserve(text, text_limit);
      } catch (const std::bad_alloc&) {
        buf_reserve(text, wanted);
      }
#else
      buf_reserve(text, wanted);
#endif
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
    laid_out =
        !walk.done && (!threads.probe || listing_guesses_meet(ctx, labels, walk)) &&
        lay_out_at_once(ctx, labels, walk, text_limit, count, segments, store, out, progress);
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

bool listing_join_in_place(const TextBuf& block, std::span<const std::string_view> views,
                           unsigned threads, std::string_view& joined) {
  char* const base = block.store.get();
  if (base == nullptr) return false;
  const auto at = reinterpret_cast<std::uintptr_t>(base);
  const std::size_t room = block.store_size;
  constexpr std::size_t kApart = std::numeric_limits<std::size_t>::max();
  // Where each piece lies in the block, or kApart.
  std::vector<std::size_t> sources(views.size(), kApart);
  for (std::size_t i = 0; i < views.size(); ++i) {
    const auto from = reinterpret_cast<std::uintptr_t>(views[i].data());
    if (from >= at && from - at <= room && views[i].size() <= room - (from - at))
      sources[i] = static_cast<std::size_t>(from - at);
  }
  // A piece may not reach the first piece still to come that lies in the block.
  std::vector<std::size_t> places(views.size());
  std::size_t length = 0;
  std::size_t floor = room;
  std::vector<std::size_t> floors(views.size());
  for (std::size_t i = views.size(); i-- > 0;) {
    floors[i] = floor;
    if (sources[i] != kApart) {
      if (sources[i] > floor) return false;
      floor = sources[i];
    }
  }
  for (std::size_t i = 0; i < views.size(); ++i) {
    if (views[i].size() > floors[i] - std::min(floors[i], length)) return false;
    if (sources[i] != kApart && sources[i] < length) return false;
    places[i] = length;
    length += views[i].size();
  }
  joined = std::string_view(base, length);
  // Each piece waits for the pieces before it in the block whose bytes its
  // place covers: the last of them, as a count from the first.
  std::vector<std::size_t> waits(views.size(), 0);
  std::vector<std::size_t> in_block;
  for (std::size_t i = 0; i < views.size(); ++i) {
    const std::size_t end = places[i] + views[i].size();
    // The last earlier piece in the block that begins before this one's place
    // ends: if it does not reach into that place, no earlier one does.
    auto covered = std::lower_bound(in_block.begin(), in_block.end(), end,
                                    [&](std::size_t k, std::size_t e) { return sources[k] < e; });
    if (covered != in_block.begin()) {
      const std::size_t k = *(covered - 1);
      if (sources[k] + views[k].size() > places[i]) waits[i] = k + 1;
    }
    if (sources[i] != kApart) in_block.push_back(i);
  }
#if defined(TINDREL_LISTING_THREADS)
  if (threads > 1 && views.size() > 2) {
    Join join{.base = base,
              .views = views,
              .places = places,
              .waits = waits,
              .state = std::make_unique<std::atomic<std::uint8_t>[]>(views.size())};
    Pool& pool = listing_pool();
    pool.grow(threads - 1);
    PoolJob job{.work = [](void* context) { join_help(*static_cast<Join*>(context)); },
                .context = &join,
                .seats = std::min<unsigned>(threads, static_cast<unsigned>(views.size())) - 1};
    pool.offer(job);
    join_lead(join);
    pool.withdraw(job);
    return true;
  }
#else
  (void)threads;
#endif
  for (std::size_t i = 0; i < views.size(); ++i)
    std::memmove(base + places[i], views[i].data(), views[i].size());
  return true;
}

}  // namespace tindrel
