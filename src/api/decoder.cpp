/*
 * Carries out a decoder's public calls on top of the decoding and listing core. A call first
 * returns the decoder's own status if that is not ok, then checks its start address, and the
 * decoding calls reset the run with api_begin, work under a guard and turn the way it stopped into
 * a Status. The run's context, read budget and tree are reused from one call to the next, so calls
 * that use them must not overlap on one decoder. A Walk gets a run of its own, copied from the
 * decoder's settings, and the reference searches are built on such a walk.
 */
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "api/run.h"
#include "text/text.h"

namespace tindrel {

// A fresh start for one call: no work done yet, nothing open or recorded.
void api_begin(DecodeRun& run, bool whole_secondaries, bool record) {
  DecodeContext& ctx = run.ctx;
  const std::uint64_t size = ctx.reader.size;
  const Limits& limits = run.limits;
  // Saturates: a bound too large to reach is no bound.
  std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  // Tests by division whether the product and sum below fit in 64 bits, and takes zero apart first
  // because it cannot divide. With 10 reads a nibble, a base of 500 and 1000 nibbles the limit is
  // 10500; with 0 reads a nibble it is the base alone.
  if (limits.reads_per_nibble == 0 ||
      size <= (limit - limits.reads_base) / limits.reads_per_nibble) {
    limit = limits.reads_per_nibble * size + limits.reads_base;
  }
  ctx.reader.budget = ReadBudget{.used = 0, .limit = limit};
  ctx.nesting = 0;
  ctx.open_bodies = 0;
  ctx.bodies_began = 0;
  ctx.later_prolog_met = false;
  ctx.whole_secondaries = whole_secondaries;
  ctx.bare = false;
  tree_clear(run.tree);
  // A null tree is what turns recording off; decode() uses the same switch halfway through a call.
  ctx.tree = record ? &run.tree : nullptr;
}

// Quotes the limit held in the context, so it has to run before another api_begin replaces the
// budget. A result that ended as done gives an ok status.
Status api_stopped(const DecodeRun& run, const ListingResult& result, std::string_view what) {
  return api_stop_status(result, run.limits, run.ctx.reader.budget.limit, run.generation, what);
}

ListingThreads api_threads(unsigned setting) {
  // Below this many nibbles a segment costs a thread more than it saves.
  constexpr std::uint32_t kWorthAThread = 1u << 15;
  // An explicit count splits even the smallest range, so that it can be tried.
  constexpr std::uint32_t kSmallestSegment = 32;
  // Setting 4 gives 4 threads and segments as short as 32 nibbles; setting 0 gives the processor
  // count, segments of at least 32768 nibbles, and probe on.
  if (setting != 0) return ListingThreads{.count = setting, .min_segment = kSmallestSegment};
  return ListingThreads{
      .count = platform_processors(), .min_segment = kWorthAThread, .probe = true};
}

namespace {

std::uint32_t api_text_bound(const Limits& limits) {
  return limits.text_bytes;
}

// The range of a call, as the listing cuts it: its end, and whether it is
// one object.
struct ApiRange {
  std::uint32_t end = 0;
  bool single = false;
};
// For an image of 1000 nibbles, start 100 with length 50 ends at 150, and with length 2000 at 996.
// Without a length the end is 996 too, but the range counts as one object.
ApiRange api_range(std::uint32_t image_size, std::uint32_t start,
                   std::optional<std::uint32_t> length) {
  // One past the last start address that api_start_status accepts: in 1000 nibbles that is 995, so
  // the end is 996.
  const std::uint32_t last = image_size - 4;
  ApiRange range{.end = last, .single = !length};
  if (length) {
    // Added in 64 bits, since a large length would wrap in 32: start 0x10 with length 0xFFFFFFFF
    // would come out as 0xF, ahead of the start, instead of being cut to the last address.
    const std::uint64_t reach = std::uint64_t{start} + *length;
    if (reach < last) range.end = static_cast<std::uint32_t>(reach);
  }
  return range;
}

// Walks the laid-out listing of one object at `start` without recording,
// as far as the listing goes, and ends it as the listing ends.
ListingResult api_finish_listing(DecodeRun& run, const ListingLabels& labels, ListingWalk& walk) {
  // Goes on from wherever the walk already stands, under the budget already partly used, so the
  // steps taken before count towards the same limits. The entries are dropped; only the way the
  // walk ends matters.
  ListingResult result = listing_guard(run.ctx, walk.cursor, [&](ListingResult& /*result*/) {
    ListingEntry entry;
    while (listing_step(run.ctx, labels, walk, entry)) {
    }
  });
  if (result.stop != ListingStop::kDone) {
    // Reports the place the walk had got to when it stopped, not the place where this function
    // took it over.
    result.reached = walk.cursor;
    return result;
  }
  // Finishing can stop on its own account, so it is guarded as well and its result becomes the
  // result of the whole listing.
  return api_guard(run, walk.start, [&] { listing_finish(walk); });
}

// A value outside the enumerators is taken as hex, like kHex itself.
ListingCode api_listing_code(CodeView view) {
  switch (view) {
    case CodeView::kAsm:
      return ListingCode::kAsm;
    case CodeView::kFlow:
      return ListingCode::kFlow;
    case CodeView::kHex:
      break;
  }
  return ListingCode::kHex;
}

static_assert(static_cast<int>(Row::kEndCode) == static_cast<int>(ListingRow::kEndCode) &&
              static_cast<int>(Row::kPrimitiveCode) == static_cast<int>(ListingRow::kPrimitive));
// Public and core enums have to keep the same numbers: Decoder::code() and to_string(Flow) cast
// straight from one to the other, so a value added on one side alone would give wrong answers
// without any error.
static_assert(static_cast<int>(Flow::kStop) == static_cast<int>(AsmFlow::stop) &&
              static_cast<int>(Flow::kReturn) == static_cast<int>(AsmFlow::ret));
static_assert(static_cast<int>(CodeView::kFlow) == static_cast<int>(ListingCode::kFlow));

}  // namespace

// Leaves no state, so status() answers from stateless_ and the setters do nothing.
Decoder::Decoder() noexcept = default;

// Cannot throw, so what goes wrong is kept for status(): a refused argument in the state's
// `unusable`, a lack of memory in stateless_, because then there is no state to hold it. The
// generation is checked before the image, so a bad generation is what gets reported when both are
// wrong.
Decoder::Decoder(const Symbols& symbols, const Image& image, int generation) noexcept {
  try {
    state_ = std::make_unique<DecoderState>();
    DecoderState& state = *state_;
    state.symbols = detail::SymbolData::share(symbols);
    state.image = detail::ImageData::share(image);
    state.run.generation = generation;
    if (generation < 1 || generation > 5) {
      state.unusable = Status(StatusCode::kInvalidArgument,
                              "the generation must be 1 to 5, not " + std::to_string(generation));
      return;
    }
    if (state.image == nullptr) {
      state.unusable = Status(StatusCode::kInvalidArgument, "the image is empty: none was loaded");
      return;
    }
    // Symbols that were never loaded give an empty table here, so a decoder can work without
    // names, while a missing image was refused above.
    const SymbolTable& table = detail::SymbolData::table_of(symbols);
    // Sets one bit for the chosen generation and one for each before it: generation 1 gives 1, 3
    // gives 7 and 5 gives 31. The range check above has to come first, as it keeps the shift
    // small.
    state.run.ctx = decode_context(state.image->image, table, (1u << generation) - 1);
    state.labels =
        std::make_shared<const ListingLabels>(listing_labels(table, state.image->image.size));
  } catch (const std::bad_alloc&) {
    // Drops the half-built state, whose `unusable` was never set; otherwise status() would read
    // that instead of stateless_.
    state_.reset();
    stateless_ = StatusCode::kOutOfMemory;
  } catch (const std::length_error&) {
    // The standard containers throw length_error for a size they cannot hold, which counts here as
    // running out of memory.
    state_.reset();
    stateless_ = StatusCode::kOutOfMemory;
  }
}

Decoder::~Decoder() = default;

Decoder::Decoder(Decoder&& other) noexcept
    : state_(std::move(other.state_)), stateless_(other.stateless_) {
  // The emptied decoder must not go on reporting the code it had before, such as a lack of memory
  // that now belongs to the new owner.
  other.stateless_ = StatusCode::kInvalidState;
}

Decoder& Decoder::operator=(Decoder&& other) noexcept {
  // Without this test, assigning a decoder to itself would end by setting its own stateless_ to
  // kInvalidState, and one that ran out of memory would lose that reason.
  if (this != &other) {
    state_ = std::move(other.state_);
    stateless_ = other.stateless_;
    other.stateless_ = StatusCode::kInvalidState;
  }
  return *this;
}

const Status& Decoder::status() const noexcept {
  // The status is returned by reference, so the two answers for a decoder without state must
  // outlive the call.
  static const Status invalid = api_state_status(StatusCode::kInvalidState);
  static const Status no_memory = api_state_status(StatusCode::kOutOfMemory);
  if (state_ != nullptr) return state_->unusable;
  return stateless_ == StatusCode::kOutOfMemory ? no_memory : invalid;
}

// Gives the number the decoder was made with even if it was refused: made with 9, it returns 9
// while status() reports the error. 0 means there is no state.
int Decoder::generation() const noexcept {
  return state_ != nullptr ? state_->run.generation : 0;
}

const Limits& Decoder::limits() const noexcept {
  static const Limits defaults;
  return state_ != nullptr ? state_->run.limits : defaults;
}

// Takes effect at the next call, when api_begin works out the budget. A Walk made earlier keeps
// the copy it was given.
void Decoder::set_limits(const Limits& limits) noexcept {
  if (state_ != nullptr) state_->run.limits = limits;
}

void Decoder::set_text(bool render) noexcept {
  if (state_ != nullptr) state_->run.text = render;
}

bool Decoder::text() const noexcept {
  return state_ == nullptr || state_->run.text;
}

void Decoder::set_threads(unsigned count) noexcept {
  if (state_ != nullptr) state_->run.threads = count;
}

// 0 stands both for the automatic count and for a decoder without state.
unsigned Decoder::threads() const noexcept {
  return state_ != nullptr ? state_->run.threads : 0;
}

void Decoder::set_code(CodeView view) noexcept {
  if (state_ != nullptr) state_->run.code = api_listing_code(view);
}

CodeView Decoder::code() const noexcept {
  // The cast back is right only while both enums number their views alike, which the assertions
  // above check in part.
  return state_ != nullptr ? static_cast<CodeView>(state_->run.code) : CodeView::kHex;
}

// Used for the listing's store and for the block that write_listing joins pieces into; decode()
// and the walks do not use it.
void Decoder::set_block_hint(BlockHint hint) noexcept {
  if (state_ != nullptr) state_->hint = hint;
}

// Only the listing calls report progress. An empty function turns it off, as api_listing then
// passes a null pointer.
void Decoder::set_progress(std::function<void(std::uint32_t reached)> progress) {
  if (state_ != nullptr) state_->progress = std::move(progress);
}

// Tells of the last call that got as far as decoding: a decode or listing refused for its start
// address leaves the earlier answer in place.
bool Decoder::met_later_prologs() const noexcept {
  return state_ != nullptr && state_->met_later_prologs;
}

Status Decoder::decode(std::uint32_t address, Object& out) {
  // Emptied at once and filled only by the move at the end. The tree is built in a local, so a
  // call that stops halfway leaves nothing partial in `out`.
  out = Object();
  if (const Status& unusable = status(); !unusable.ok()) return unusable;
  DecoderState& state = *state_;
  DecodeRun& run = state.run;
  const std::uint32_t size = run.ctx.reader.size;
  if (Status checked = api_start_status(address, size, "address"); !checked.ok()) return checked;
  Object tree;
  ListingResult result;
  if (!run.text) {
    // Without text there is no listing whose limits must be met first, so one render, secondaries
    // whole, records everything the tree needs.
    api_begin(run, true, true);
    result = api_guard(run, address, [&] {
      (void)render_object(run.ctx, address, nullptr);
      run.tree.names.clear();
      tree_build(run.tree, {}, 0, size, tree);
    });
  } else {
    // The object is listed first, as the listing of it alone lists it, so
    // that it meets the listing's limits where the listing does; its tree
    // comes from that listing, but for a top-level secondary, which the
    // listing lays out entry by entry and which is then rendered whole.
    api_begin(run, false, true);
    // The same range api_range gives for a call without a length: up to size - 4, as one object.
    ListingWalk walk = listing_walk(address, size - 4, true, true, api_text_bound(run.limits));
    bool secondary = false;
    result = api_guard(run, address, [&] {
      ListingEntry entry;
      (void)listing_step(run.ctx, *state.labels, walk, entry);
      // One step finishes the listing of anything but a top-level secondary, so a walk with more
      // to do marks that case.
      secondary = !walk.done;
      if (!secondary) {
        // A top-level directory's text was laid out anew: it lives apart.
        if (entry.text.data() == walk.directory.data()) {
          tree_build(run.tree, entry.text, entry.base, size, tree);
        } else {
          // Text that lies in the scratch buffer goes to the tree together with the buffer. The
          // directory's text is not in it, so handing scratch over would not keep that text alive.
          tree_adopt(run.tree, std::move(walk.scratch), entry.text, entry.base, size, tree);
        }
      }
    });
    // The rest of the listing is walked only to see whether it stays within the limits. Recording
    // its objects would be wasted, as the render below starts a new tree.
    run.ctx.tree = nullptr;
    // The listing's end never passes the limit: its last line end makes room
    // for its final newline.
    if (result.stop == ListingStop::kDone && secondary)
      result = api_finish_listing(run, *state.labels, walk);
    // Saved now, because the second pass resets the flag in the context and replaces the result.
    const bool later = result.later_prolog_met;
    if (result.stop == ListingStop::kDone && secondary) {
      // Gives up the listing's buffers before the render builds the same object's text again, so
      // that both need not be in memory together.
      walk = ListingWalk{};
      // Read before api_begin sets the count back to zero.
      const std::uint64_t listed = run.ctx.reader.budget.used;
      api_begin(run, true, true);
      // Whole, the secondary's body reads on where its listing stopped (at
      // an entry that wrapped round the image) until its SEMI, at most about
      // the image once more and one more object: its bound is the call's
      // and room for that, so that it ends as its listing did.
      const std::uint64_t most = std::numeric_limits<std::uint64_t>::max() / 8;
      // With 1000 nibbles the room is 4000 + 4194304 = 4198304. A call limit of 10500 and a
      // listing that read 3000 then give a bound of 4211804.
      const std::uint64_t room = std::uint64_t{size} * 4 + (std::uint64_t{1} << 22);
      run.ctx.reader.budget.limit =
          std::min(run.ctx.reader.budget.limit, most) + std::min(listed, most) + room;
      result = api_guard(run, address, [&] {
        TextBuf text;
        // The listing has already held the object to the text limit, so this render must not stop
        // on it again.
        text.limit = std::numeric_limits<std::uint32_t>::max();
        (void)render_object(run.ctx, address, &text);
        // Taken in a statement of its own: the order in which arguments are evaluated is not
        // fixed, and inside the call below the buffer might already have been moved from.
        const std::string_view rendered = buf_view(text);
        tree_adopt(run.tree, std::move(text), rendered, 0, size, tree);
      });
    }
    result.later_prolog_met = result.later_prolog_met || later;
  }
  // Stored before the status is looked at, so that a call ended by a limit also leaves its answer
  // for met_later_prologs().
  state.met_later_prologs = result.later_prolog_met;
  run.ctx.tree = nullptr;
  tree_clear(run.tree);
  if (Status stopped = api_stopped(run, result, "the object"); !stopped.ok()) return stopped;
  out = std::move(tree);
  return Status();
}

namespace {

// The threads that close a listing's pieces up: as for the listing, with one
// for a text that moves in less time than threads take to start on it.
unsigned api_join_threads(unsigned setting, std::span<const std::string_view> pieces) {
  constexpr std::size_t kWorthThreads = std::size_t{1} << 21;
  std::size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  // An explicit setting is kept for a text of any size. With setting 0, pieces of 1 MiB in all get
  // one thread, and 3 MiB get the processor count.
  return setting != 0 || size >= kWorthThreads ? api_threads(setting).count : 1;
}

// The listing of the range into pieces; the status it ended with.
Status api_listing(DecoderState& state, std::uint32_t start, std::optional<std::uint32_t> length,
                   ListingPieces& pieces) {
  DecodeRun& run = state.run;
  if (Status checked = api_start_status(start, run.ctx.reader.size, "start address"); !checked.ok())
    return checked;
  // A listing needs only text, so nothing is recorded in the tree.
  api_begin(run, false, false);
  const ApiRange range = api_range(run.ctx.reader.size, start, length);
  // Room for what a range of ROM code lists in, about 4.5 bytes a nibble,
  // up front: the store then neither moves nor starts in small pages.
  const ListingStore store{.reserve = length ? 5u : 0u, .hint = state.hint};
  ListingResult result =
      build_listing_threads(run.ctx, *state.labels, start, range.end, range.single,
                            api_text_bound(run.limits), api_threads(run.threads), store, pieces,
                            state.progress ? &state.progress : nullptr, run.code);
  // Closing the pieces can fail in its own right, so its result replaces the first one. A listing
  // that stopped early skips this, since the callers throw its pieces away.
  if (result.stop == ListingStop::kDone) {
    result = api_guard(run, result.reached, [&] { listing_end_pieces(pieces); });
  }
  state.met_later_prologs = result.later_prolog_met;
  return api_stopped(run, result, "the listing");
}

}  // namespace

// Calls `write` once, with the whole text, after everything that can stop has succeeded, so a
// failed call writes nothing. The bytes lie in local buffers and are good only during that call.
Status Decoder::write_listing(std::uint32_t start, std::optional<std::uint32_t> length,
                              const std::function<void(std::string_view bytes)>& write) {
  if (const Status& unusable = status(); !unusable.ok()) return unusable;
  ListingPieces pieces;
  if (Status listed = api_listing(*state_, start, length, pieces); !listed.ok()) return listed;
  // One text with no separate views is already the whole listing in one block, so there is nothing
  // to join.
  if (pieces.views.empty() && pieces.texts.size() == 1) {
    write(buf_view(pieces.texts.front()));
    return Status();
  }
  // The pieces closed up in place when they can be, else copied into one
  // block, hinted as the listing's own store is, so that its pages come in
  // large ones.
  std::string_view joined_view;
  TextBuf joined;
  const ListingResult copied = api_guard(state_->run, start, [&] {
    const std::vector<std::string_view> views = listing_views(pieces);
    // When this succeeds the pieces must stay alive until `write` returns, since the joined text
    // lies in the first of their buffers. They are therefore released only on the copying path
    // below.
    if (!pieces.texts.empty() &&
        listing_join_in_place(pieces.texts.front(), views,
                              api_join_threads(state_->run.threads, views), joined_view))
      return;
    std::size_t size = 0;
    for (const std::string_view view : views) size += view.size();
    // Room for the full sum is made first, because memcpy does not grow the buffer and the hint
    // below needs a block that will not move.
    buf_reserve(joined, size);
    // Given before the first byte is copied, since pages are usually brought in when they are
    // first written.
    if (state_->hint != nullptr) state_->hint(joined.store.get(), joined.store_size);
    for (const std::string_view view : views) {
      std::memcpy(joined.store.get() + joined.length, view.data(), view.size());
      joined.length += static_cast<std::uint32_t>(view.size());
    }
    // Only after the last copy, as the views point into the pieces. It frees them before the
    // caller's `write` runs, so that one copy of the text remains.
    pieces = ListingPieces{};
    joined_view = buf_view(joined);
  });
  if (Status stopped = api_stopped(state_->run, copied, "the listing"); !stopped.ok())
    return stopped;
  write(joined_view);
  return Status();
}

// Hands over the pieces without joining them, in one call to `write`. The views point into local
// buffers, so the caller must use or copy them before returning.
Status Decoder::write_listing_pieces(
    std::uint32_t start, std::optional<std::uint32_t> length,
    const std::function<void(std::span<const std::string_view> pieces)>& write) {
  if (const Status& unusable = status(); !unusable.ok()) return unusable;
  ListingPieces pieces;
  if (Status listed = api_listing(*state_, start, length, pieces); !listed.ok()) return listed;
  std::vector<std::string_view> views;
  const ListingResult gathered =
      api_guard(state_->run, start, [&] { views = listing_views(pieces); });
  if (Status stopped = api_stopped(state_->run, gathered, "the listing"); !stopped.ok())
    return stopped;
  write(views);
  return Status();
}

Status Decoder::listing(std::uint32_t start, std::optional<std::uint32_t> length,
                        std::string& out) {
  out.clear();
  if (const Status& unusable = status(); !unusable.ok()) return unusable;
  ListingPieces pieces;
  if (Status listed = api_listing(*state_, start, length, pieces); !listed.ok()) return listed;
  const ListingResult copied = api_guard(state_->run, start, [&] {
    const std::vector<std::string_view> views = listing_views(pieces);
    std::size_t size = 0;
    for (const std::string_view view : views) size += view.size();
    // Reserved once for the whole sum, so the appends do not reallocate: pieces of 300, 500 and
    // 200 bytes reserve 1000.
    out.reserve(size);
    for (const std::string_view view : views) out.append(view);
  });
  if (Status stopped = api_stopped(state_->run, copied, "the listing"); !stopped.ok()) {
    // The copy may have stopped between two pieces, and part of a listing must not look like a
    // whole one.
    out.clear();
    return stopped;
  }
  return Status();
}

// Reports failure through the walk it returns: normally in the walk's status, or by a walk without
// any state when not even that could be allocated.
Walk Decoder::walk(std::uint32_t start, std::optional<std::uint32_t> length) const {
  Walk walk;
  try {
    // The state stays put on the heap when the Walk is moved, which matters because its context
    // points at the tree inside it.
    walk.state_ = std::make_unique<WalkState>();
  } catch (const std::bad_alloc&) {
    return walk;
  }
  WalkState& state = *walk.state_;
  // Set first, so that each early return below leaves a walk that has already ended; it is cleared
  // once the setup is complete.
  state.finished = true;
  state.status = status();
  if (!state.status.ok()) return walk;
  const DecoderState& decoder = *state_;
  const std::uint32_t size = decoder.run.ctx.reader.size;
  state.status = api_start_status(start, size, "start address");
  if (!state.status.ok()) return walk;
  try {
    state.symbols = decoder.symbols;
    state.image = decoder.image;
    state.labels = decoder.labels;
    state.run.ctx = decoder.run.ctx;
    state.run.limits = decoder.run.limits;
    state.run.generation = decoder.run.generation;
    state.run.text = decoder.run.text;
    state.run.code = decoder.run.code;
    state.run.threads = decoder.run.threads;
  } catch (const std::bad_alloc&) {
    state.status = api_state_status(StatusCode::kOutOfMemory);
    return walk;
  }
  // Must follow the copy above: the copied context carries the decoder's budget and tree pointer,
  // and this gives the walk a budget and a tree of its own.
  api_begin(state.run, false, true);
  // api_begin clears this flag, so it can only be set afterwards.
  state.run.ctx.bare = !state.run.text;
  const ApiRange range = api_range(size, start, length);
  // Without text, the little a walk renders (a "::", a directory) is no text
  // the limit counts.
  state.walk = listing_walk(start, range.end, range.single, state.run.text,
                            state.run.text ? api_text_bound(state.run.limits)
                                           : std::numeric_limits<std::uint32_t>::max());
  // Without text the limit is turned into a number of objects: a limit of 100 times
  // kBareObjectBytes allows 100. The largest setting stays unlimited instead of being divided.
  state.objects_allowed = state.run.limits.text_bytes == std::numeric_limits<std::uint32_t>::max()
                              ? std::numeric_limits<std::uint64_t>::max()
                              : state.run.limits.text_bytes / kBareObjectBytes;
  state.walk.count_only = true;
  if (state.run.code != ListingCode::kHex)
    listing_set_code(state.walk, state.run.ctx, state.run.code);
  state.finished = false;
  return walk;
}

Status Decoder::walk(std::uint32_t start, std::optional<std::uint32_t> length,
                     const std::function<bool(const Entry& entry)>& visit) {
  Walk entries = static_cast<const Decoder&>(*this).walk(start, length);
  // A null state means that even the walk's state could not be allocated; entries.status() then
  // supplies the error.
  Status walked =
      entries.state_ != nullptr ? api_walk_visit(*entries.state_, visit) : entries.status();
  // The walk ran on its own copy of the run, so its finding is carried back for
  // met_later_prologs(). The const form cannot do this.
  if (state_ != nullptr) state_->met_later_prologs = entries.met_later_prologs();
  return walked;
}

Status Decoder::references(std::uint32_t target, std::uint32_t start,
                           std::optional<std::uint32_t> length,
                           const std::function<bool(const Reference& hit)>& visit) {
  // A list of one address is in order, as references_of requires.
  const std::uint32_t targets[] = {target};
  return references_of(targets, start, length, visit);
}

Status Decoder::references(std::string_view name, std::uint32_t start,
                           std::optional<std::uint32_t> length,
                           const std::function<bool(const Reference& hit)>& visit) {
  if (const Status& unusable = status(); !unusable.ok()) return unusable;
  Symbols symbols;
  // A temporary handle on the decoder's own symbol data, so the name order that find() sorts once
  // serves later calls too.
  detail::SymbolData::adopt(symbols, state_->symbols);
  const std::vector<std::uint32_t> targets = symbols.find(name);
  // An unknown name is an error, so that it cannot be mistaken for a known one without references.
  if (targets.empty()) {
    return Status(StatusCode::kInvalidArgument,
                  "the linker file names nothing " + escape_for_message(name));
  }
  return references_of(targets, start, length, visit);
}

// The targets must be in ascending order for the binary search. A place that both stands at a
// target and points at one is reported twice, first as definition and then as use. When `visit`
// returns false, that is passed on to the walk at once.
Status Decoder::references_of(std::span<const std::uint32_t> targets, std::uint32_t start,
                              std::optional<std::uint32_t> length,
                              const std::function<bool(const Reference& hit)>& visit) {
  const auto hit = [&](std::uint32_t address) {
    return std::binary_search(targets.begin(), targets.end(), address);
  };
  // One object is refilled for each hit, so the visitor must copy what it wants to keep.
  Reference reference;
  std::optional<std::uint32_t> block;  // where the code block being walked opened
  return walk(start, length, [&](const Entry& entry) {
    reference.entry = &entry;
    if (entry.row != Row::kObject) {
      // A code block stands at its opening row's address; an instruction
      // there is the same place, and one whose target is the address uses it.
      reference.object = Object();
      const bool opens = entry.row != Row::kInstruction && entry.row != Row::kEndCode;
      if (opens) block = entry.address;
      if (entry.row == Row::kEndCode) return true;
      // For a block opened at 0x100, a search for 0x100 reports the opening row and skips the
      // instruction at the same address. A search for 0x120 reports the instruction there, as it
      // is not where the block opened.
      if (hit(entry.address) && (opens || block != entry.address)) {
        reference.role = Role::kDefinition;
        if (!visit(reference)) return false;
      }
      if (const auto points = entry.instruction.target;
          entry.row == Row::kInstruction && points && hit(*points)) {
        reference.role = Role::kUse;
        if (!visit(reference)) return false;
      }
      return true;
    }
    const std::size_t count = entry.object.subtree_size();
    for (std::size_t i = 0; i < count; ++i) {
      const Object object = entry.object.subtree_at(i);
      if (hit(object.address())) {
        reference.object = object;
        reference.role = Role::kDefinition;
        if (!visit(reference)) return false;
      }
      // Tested apart from the address, since an object can be a target and point at one as well.
      if (const auto points = object.target(); points && hit(*points)) {
        reference.object = object;
        reference.role = Role::kUse;
        if (!visit(reference)) return false;
      }
    }
    return true;
  });
}

// Reads the image directly and leaves the run alone, so neither the read budget nor the text limit
// applies.
Status Decoder::disassemble(
    std::uint32_t start, std::uint32_t end,
    const std::function<bool(const Instruction& instruction)>& visit) const {
  if (const Status& unusable = status(); !unusable.ok()) return unusable;
  const DecoderState& state = *state_;
  const NibbleImage& image = state.image->image;
  // Looser than api_start_status, because no whole object has to fit: in 1000 nibbles, address 999
  // is accepted here and refused by decode().
  if (start >= image.size) {
    return Status(StatusCode::kInvalidArgument, "start address " + api_hex(start) +
                                                    " is past the end of the image (" +
                                                    api_hex(image.size) + " nibbles)");
  }
  Instruction instruction;
  bool going = true;
  asm_disassemble(std::span<const std::uint8_t>(image.data.data(), image.size), start, end,
                  listing_asm_names(*state.labels), [&](const AsmInstruction& decoded) {
                    api_instruction(&decoded, instruction);
                    going = visit(instruction);
                    return going;
                  });
  // Being stopped by the visitor also counts as success.
  return Status();
}

std::string_view to_string(CodeView view) noexcept {
  switch (view) {
    case CodeView::kHex:
      return "hex";
    case CodeView::kAsm:
      return "asm";
    case CodeView::kFlow:
      return "flow";
  }
  return "";
}

std::string_view to_string(Flow flow) noexcept {
  // The cast to an unsigned type makes a negative value huge, so one comparison refuses values on
  // both sides. It relies on kStop being the last flow.
  if (static_cast<std::size_t>(flow) > static_cast<std::size_t>(Flow::kStop)) return "";
  return asm_flow_name(static_cast<AsmFlow>(flow));
}

std::string_view to_string(Row row) noexcept {
  switch (row) {
    case Row::kObject:
      return "object";
    case Row::kCodeObject:
      return "code-object";
    case Row::kPrimitiveCode:
      return "primitive-code";
    case Row::kReachedCode:
      return "reached-code";
    case Row::kInstruction:
      return "instruction";
    case Row::kEndCode:
      return "end-code";
  }
  return "";
}

}  // namespace tindrel
