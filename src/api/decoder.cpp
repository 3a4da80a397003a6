#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

#include "api/api.h"
#include "decode/decode.h"
#include "listing/listing.h"
#include "text/text.h"

namespace tindrel {
namespace detail {

// The state one call decodes with: the context over the inputs, the limits,
// and what the call found.
struct DecodeRun {
  DecodeContext ctx;
  Limits limits;
  int generation = 0;
  bool met_later_prologs = false;  // by the last call
  TreeRecorder tree;
};

struct DecoderState {
  std::shared_ptr<const SymbolData> symbols;
  std::shared_ptr<const ImageData> image;
  std::shared_ptr<const ListingLabels> labels;
  Status unusable;  // why every call fails, when one does
  BlockHint hint = platform_block_hint;
  ListingProgress progress;
  DecodeRun run;
};

// Room reused from one tree to the next.
struct TreeScratch {
  std::vector<std::uint32_t> child_count;
  std::vector<std::uint32_t> filled;
  std::vector<Object*> placed;
};

struct WalkState {
  std::shared_ptr<const SymbolData> symbols;
  std::shared_ptr<const ImageData> image;
  std::shared_ptr<const ListingLabels> labels;
  DecodeRun run;
  ListingWalk walk;
  TreeScratch scratch;
  Status status;
  bool finished = false;
};

}  // namespace detail

namespace {

using detail::DecoderState;
using detail::DecodeRun;
using detail::TreeScratch;
using detail::WalkState;

std::string api_hex(std::uint32_t value) {
  char text[8];
  return std::string(text, buf_format_hex(text, value, 0));
}

// A fresh start for one call: no work done yet, nothing open or recorded.
void api_begin(DecodeRun& run, bool whole_secondaries, bool record) {
  DecodeContext& ctx = run.ctx;
  const std::uint64_t size = ctx.reader.size;
  const Limits& limits = run.limits;
  // Saturates: a bound too large to reach is no bound.
  std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  if (limits.reads_per_nibble == 0 ||
      size <= (limit - limits.reads_base) / limits.reads_per_nibble) {
    limit = limits.reads_per_nibble * size + limits.reads_base;
  }
  ctx.reader.budget = ReadBudget{.used = 0, .limit = limit};
  ctx.nesting = 0;
  ctx.open_bodies = 0;
  ctx.bodies_began = 0;
  ctx.later_prolog_met = false;
  run.met_later_prologs = false;
  ctx.whole_secondaries = whole_secondaries;
  run.tree = TreeRecorder{};
  ctx.tree = record ? &run.tree : nullptr;
}

// An address must leave five nibbles of the image for a prolog.
Status api_check_start(const DecoderState& state, std::uint32_t start, std::string_view what) {
  if (!state.unusable.ok()) return state.unusable;
  const std::uint32_t size = state.run.ctx.reader.size;
  if (start <= size - 5) return Status();
  const std::string image = " of the image (" + api_hex(size) + " nibbles)";
  return Status(StatusCode::kInvalidArgument,
                start >= size
                    ? std::string(what) + " " + api_hex(start) + " is past the end" + image
                    : std::string(what) + " " + api_hex(start) + " leaves fewer than 5 nibbles" +
                          image + " for an object");
}

// Where decoding stood when a limit ended it, and the usual cause when
// prologs of a later generation were met.
std::string api_stop_context(const DecodeRun& run, std::uint32_t at, bool later_prolog_met) {
  std::string text = " at address " + api_hex(at);
  if (later_prolog_met) {
    text += "; prologs that generation " + std::to_string(run.generation) +
            " does not know were met and shown as bare names, so the generation may be wrong";
  }
  return text;
}

std::string api_text_limit(std::uint32_t bytes) {
  if (bytes != 0 && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// How a call ended; `what` names its work: "the listing", "the object".
Status api_stop_status(DecodeRun& run, const ListingResult& result, std::string_view what) {
  run.met_later_prologs = result.later_prolog_met;
  const std::string where = api_stop_context(run, result.reached, result.later_prolog_met);
  const Limits& limits = run.limits;
  switch (result.stop) {
    case ListingStop::kDone:
      return Status();
    case ListingStop::kReadLimit:
      return Status(StatusCode::kReadLimit,
                    std::string(what) + " read its limit of " +
                        std::to_string(run.ctx.reader.budget.limit) + " nibbles (" +
                        std::to_string(limits.reads_per_nibble) + " per image nibble and " +
                        std::to_string(limits.reads_base) + ")" + where,
                    result.reached);
    case ListingStop::kTextLimit:
      return Status(StatusCode::kTextLimit,
                    std::string(what) + " passed its limit of " +
                        api_text_limit(limits.text_bytes) + " of text" + where,
                    result.reached);
    case ListingStop::kOutOfMemory:
      break;
  }
  return Status(StatusCode::kOutOfMemory,
                "out of memory while " +
                    std::string(what == "the object" ? "decoding" : "listing") + ", at address " +
                    api_hex(result.reached),
                result.reached);
}

// Runs `work`, which may end in a limit or in running out of memory.
template <typename Work>
ListingResult api_guard(const DecodeRun& run, std::uint32_t at, Work work) {
  return listing_guard(run.ctx, at, [&](ListingResult& /*result*/) { work(); });
}

// The text from `begin` to `end` within `text`; what lies outside it is left out.
std::string_view api_slice(std::string_view text, std::uint32_t begin, std::uint32_t end) {
  if (end < begin || begin > text.size()) return {};
  return text.substr(begin, end - begin);
}

// The recorded objects as a tree in `root`, reusing what `root` held: a walk
// builds one tree an entry, mostly of the same shape. `text` is the rendered
// text, where the first node, the root, begins. Throws TextTooLarge when the
// copies of the texts would pass `limit`: each level holds its own.
void api_build_tree(const TreeRecorder& tree, std::string_view text, std::uint32_t image_size,
                    std::uint32_t limit, TreeScratch& scratch, Object& root) {
  const std::vector<TreeNode>& nodes = tree.nodes;
  if (nodes.empty()) {
    root = Object{};
    return;
  }
  std::uint64_t copied = 0;
  scratch.child_count.assign(nodes.size(), 0);
  scratch.filled.assign(nodes.size(), 0);
  scratch.placed.assign(nodes.size(), nullptr);
  for (const TreeNode& node : nodes) {
    copied += node.text_end - node.text_begin;
    if (node.parent != kNoNode) ++scratch.child_count[node.parent];
  }
  if (copied > limit) throw TextTooLarge();
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const TreeNode& node = nodes[i];
    // Every parent began, and was given room for its children, before them.
    Object* const object =
        i == 0 ? &root : &scratch.placed[node.parent]->children[scratch.filled[node.parent]++];
    scratch.placed[i] = object;
    object->children.resize(scratch.child_count[i]);
    object->address = node.address;
    const std::uint64_t end = node.end % image_size;
    object->size = static_cast<std::uint32_t>((end + image_size - node.address) % image_size);
    // An object that went round to where it began spans the whole image.
    if (object->size == 0 && node.wraps && !node.failed) object->size = image_size;
    object->wraps = node.wraps;
    object->kind = decode_kind(node.row);
    object->text.assign(api_slice(text, node.text_begin, node.text_end));
    object->failed = node.failed;
    if (node.named) {
      const std::string_view name = api_slice(text, node.name_begin, node.name_end);
      if (object->name) {
        object->name->assign(name);
      } else {
        object->name.emplace(name);
      }
    } else {
      object->name.reset();
    }
    if (node.row >= kPrologRows) {
      object->target = node.target;
    } else {
      object->target.reset();
    }
  }
}

const Status& api_no_memory() {
  static const Status status(StatusCode::kOutOfMemory, "out of memory while making the decoder");
  return status;
}

}  // namespace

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
    const SymbolTable& table = detail::SymbolData::table_of(symbols);
    state.run.ctx = decode_context(state.image->image, table, (1u << generation) - 1);
    state.labels =
        std::make_shared<const ListingLabels>(listing_labels(table, state.image->image.size));
  } catch (const std::bad_alloc&) {
    state_.reset();
  } catch (const std::length_error&) {
    state_.reset();
  }
}

Decoder::~Decoder() = default;
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;

int Decoder::generation() const noexcept {
  return state_ != nullptr ? state_->run.generation : 0;
}

const Limits& Decoder::limits() const noexcept {
  static const Limits defaults;
  return state_ != nullptr ? state_->run.limits : defaults;
}

void Decoder::set_limits(const Limits& limits) noexcept {
  if (state_ != nullptr) state_->run.limits = limits;
}

void Decoder::set_block_hint(BlockHint hint) noexcept {
  if (state_ != nullptr) state_->hint = hint;
}

void Decoder::set_progress(std::function<void(std::uint32_t reached)> progress) {
  if (state_ != nullptr) state_->progress = std::move(progress);
}

bool Decoder::met_later_prologs() const noexcept {
  return state_ != nullptr && state_->run.met_later_prologs;
}

Status Decoder::decode(std::uint32_t address, Object& out) {
  out = Object{};
  if (state_ == nullptr) return api_no_memory();
  DecoderState& state = *state_;
  if (Status checked = api_check_start(state, address, "address"); !checked.ok()) return checked;
  DecodeRun& run = state.run;
  api_begin(run, true, true);
  Object tree;
  const ListingResult result = api_guard(run, address, [&] {
    TextBuf text;
    text.limit = run.limits.text_bytes;
    (void)render_object(run.ctx, address, text);
    TreeScratch scratch;
    api_build_tree(run.tree, buf_view(text), run.ctx.reader.size, run.limits.text_bytes, scratch,
                   tree);
  });
  run.ctx.tree = nullptr;
  run.tree = TreeRecorder{};
  if (Status stopped = api_stop_status(run, result, "the object"); !stopped.ok()) return stopped;
  out = std::move(tree);
  return Status();
}

Status Decoder::write_listing(std::uint32_t start, std::optional<std::uint32_t> length,
                              const std::function<void(std::string_view bytes)>& write) {
  if (state_ == nullptr) return api_no_memory();
  DecoderState& state = *state_;
  if (Status checked = api_check_start(state, start, "start address"); !checked.ok())
    return checked;
  DecodeRun& run = state.run;
  api_begin(run, false, false);
  const std::uint32_t last = run.ctx.reader.size - 4;
  std::uint32_t end = last;
  if (length) {
    const std::uint64_t reach = std::uint64_t{start} + *length;
    if (reach < last) end = static_cast<std::uint32_t>(reach);
  }
  TextBuf listing;
  listing.limit = run.limits.text_bytes;
  ListingResult result = api_guard(run, start, [&] {
    // Room for what a range of ROM code lists in, about 4.5 bytes a nibble,
    // up front: the store then neither moves nor starts in small pages.
    if (length) {
      buf_reserve(listing, static_cast<std::size_t>(std::min<std::uint64_t>(
                               std::uint64_t{end - start} * 5, listing.limit)));
      if (state.hint != nullptr) state.hint(listing.store.get(), listing.store_size);
    }
  });
  if (result.stop == ListingStop::kDone) {
    result = build_listing(run.ctx, *state.labels, start, end, !length, listing,
                           state.progress ? &state.progress : nullptr);
  }
  if (result.stop == ListingStop::kDone) {
    result = api_guard(run, result.reached, [&] { buf_append_char(&listing, '\n'); });
  }
  if (Status stopped = api_stop_status(run, result, "the listing"); !stopped.ok()) return stopped;
  write(buf_view(listing));
  return Status();
}

Status Decoder::listing(std::uint32_t start, std::optional<std::uint32_t> length,
                        std::string& out) {
  out.clear();
  ListingResult copied;
  Status status = write_listing(start, length, [&](std::string_view bytes) {
    copied = api_guard(state_->run, start, [&] { out.assign(bytes); });
  });
  if (!status.ok()) return status;
  return api_stop_status(state_->run, copied, "the listing");
}

Walk Decoder::walk(std::uint32_t start, std::uint32_t end) const {
  return start_walk(start, end, false);
}

Walk Decoder::walk_one(std::uint32_t start) const {
  return start_walk(start, 0xFFFFFFFFu, true);
}

Walk Decoder::start_walk(std::uint32_t start, std::uint32_t end, bool single) const {
  Walk walk;
  try {
    walk.state_ = std::make_unique<WalkState>();
  } catch (const std::bad_alloc&) {
    return walk;
  }
  WalkState& state = *walk.state_;
  state.finished = true;
  if (state_ == nullptr) {
    state.status = api_no_memory();
    return walk;
  }
  const DecoderState& decoder = *state_;
  state.status = api_check_start(decoder, start, "start address");
  if (!state.status.ok()) return walk;
  try {
    state.symbols = decoder.symbols;
    state.image = decoder.image;
    state.labels = decoder.labels;
    state.run.ctx = decoder.run.ctx;
    state.run.limits = decoder.run.limits;
    state.run.generation = decoder.run.generation;
  } catch (const std::bad_alloc&) {
    state.status = api_no_memory();
    return walk;
  }
  api_begin(state.run, false, true);
  state.walk = listing_walk(start, std::min(end, state.run.ctx.reader.size - 4), single);
  state.walk.scratch.limit = state.run.limits.text_bytes;
  state.finished = false;
  return walk;
}

Status Decoder::walk(std::uint32_t start, std::uint32_t end,
                     const std::function<bool(const Entry& entry)>& visit) {
  Walk entries = static_cast<const Decoder&>(*this).walk(start, end);
  Entry entry;
  while (entries.next(entry)) {
    if (!visit(entry)) break;
  }
  if (state_ != nullptr) state_->run.met_later_prologs = entries.met_later_prologs();
  return entries.status();
}

Walk::Walk() = default;
Walk::~Walk() = default;
Walk::Walk(Walk&&) noexcept = default;
Walk& Walk::operator=(Walk&&) noexcept = default;

bool Walk::next(Entry& entry) {
  if (state_ == nullptr || state_->finished) return false;
  WalkState& state = *state_;
  DecodeRun& run = state.run;
  const std::uint32_t at = state.walk.cursor;
  bool listed = false;
  const ListingResult result = api_guard(run, at, [&] {
    run.tree.nodes.clear();
    ListingEntry listed_entry;
    listed = listing_step(run.ctx, *state.labels, state.walk, listed_entry);
    if (!listed) return;
    entry.address = listed_entry.address;
    entry.label = listed_entry.label;
    entry.level = listed_entry.level;
    api_build_tree(run.tree, listed_entry.text, run.ctx.reader.size, run.limits.text_bytes,
                   state.scratch, entry.object);
  });
  if (result.stop == ListingStop::kDone && listed) return true;
  state.finished = true;
  state.status = api_stop_status(run, result, "the listing");
  // The walk is over: what it held goes.
  state.walk = ListingWalk{};
  run.tree = TreeRecorder{};
  return false;
}

const Status& Walk::status() const noexcept {
  static const Status no_memory(StatusCode::kOutOfMemory, "out of memory while making the walk");
  return state_ != nullptr ? state_->status : no_memory;
}

bool Walk::met_later_prologs() const noexcept {
  return state_ != nullptr && state_->run.met_later_prologs;
}

}  // namespace tindrel
