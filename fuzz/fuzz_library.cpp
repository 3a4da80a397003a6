// The library target: the public interface on one fuzz input. Every walked
// tree is sound and its root is the object as rendered on its own; a walk
// ends as the listing of its range does; objects moved from or made by
// default, starts past the end and odd limits give statuses, never a crash.
#include <algorithm>
#include <string>
#include <vector>

#include "app/run.h"
#include "decode/decode.h"
#include "fuzz_input.h"
#include "support/tree_check.h"
#include "tindrel/tindrel.h"

namespace tindrel::fuzzing {
namespace {

// What the visiting walk is held against: the first entries of the pulled one.
struct Seen {
  std::uint32_t address;
  std::uint32_t level;
  std::string text;
};
constexpr std::size_t kSeenEntries = 256;

bool has(const FuzzRun& input, LibraryCall call) {
  return (input.library.calls & call) != 0;
}

void expect_unusable(const Status& status, const std::string& what) {
  if (status.ok()) fuzz_fail(what + " returned ok");
}

// A decoder that cannot work says so from every call and never crashes.
void probe_unusable(Decoder& decoder, std::uint32_t start, const std::string& what) {
  std::string listing;
  expect_unusable(decoder.listing(start, std::nullopt, listing), what + ": listing");
  if (!listing.empty()) fuzz_fail(what + ": a failed listing left text");
  Object object;
  expect_unusable(decoder.decode(start, object), what + ": decode");
  bool visited = false;
  expect_unusable(decoder.walk(start, start + 16,
                               [&](const Entry&) {
                                 visited = true;
                                 return true;
                               }),
                  what + ": walk");
  Walk walk = decoder.walk_one(start);
  Entry entry;
  if (walk.next(entry) || visited) fuzz_fail(what + ": a walk gave an entry");
  expect_unusable(walk.status(), what + ": walk_one");
  decoder.set_limits(Limits{});
  (void)decoder.limits();
  (void)decoder.generation();
  (void)decoder.met_later_prologs();
}

// A walk moved from, or made by default, gives nothing and says why.
void probe_ended_walk(Walk& walk, const std::string& what) {
  Entry entry;
  if (walk.next(entry)) fuzz_fail(what + " gave an entry");
  expect_unusable(walk.status(), what);
  (void)walk.met_later_prologs();
}

// The entries of the range, each checked; returns how the walk ended.
Status walk_checked(const FuzzRun& input, Decoder& decoder, const Image& loaded,
                    DecodeContext& alone, std::vector<Seen>& seen) {
  const std::optional<std::uint32_t> length =
      input.has_length ? std::optional(input.length) : std::nullopt;
  const std::uint32_t start = input.start;
  Walk walk = length ? decoder.walk(start, static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                               std::uint64_t{start} + *length, 0xFFFFFFFFu)))
                     : decoder.walk_one(start);
  std::size_t count = 0;
  for (Entry entry; walk.next(entry); ++count) {
    if (std::string fault = testing::tree_fault(entry.object, loaded.size()); !fault.empty()) {
      fuzz_fail(fault);
    }
    if (entry.object.address != entry.address) fuzz_fail("the root is not at its entry's address");
    TextBuf text;
    alone.reader.budget = ReadBudget{};
    (void)render_object(alone, entry.address, text);
    if (buf_view(text) != entry.object.text) fuzz_fail("a root's text differs from its rendering");
    if (seen.size() < kSeenEntries) seen.push_back({entry.address, entry.level, entry.object.text});
    if (has(input, kDecodeRoots)) {
      Object decoded;
      const Status status = decoder.decode(entry.address, decoded);
      if (status.ok()) {
        if (std::string fault = testing::tree_fault(decoded, loaded.size()); !fault.empty()) {
          fuzz_fail("decode: " + fault);
        }
        if (decoded.address != entry.address) fuzz_fail("decode: the root is not at its address");
      }
    }
    if (has(input, kMoveWalk) && count == input.library.stop_after) {
      Walk moved = std::move(walk);
      probe_ended_walk(walk, "a walk moved from");
      walk = std::move(moved);
    }
  }
  const Status ended = walk.status();
  Entry after;
  if (walk.next(after) || walk.status().code() != ended.code()) {
    fuzz_fail("a walk went on after its end");
  }
  return ended;
}

// The walk with a visitor, stopped after `stop_after` entries, gives the
// pulled walk's first entries.
void check_visit_walk(const FuzzRun& input, Decoder& decoder, const std::vector<Seen>& seen,
                      const Status& pulled) {
  if (!input.has_length) return;
  const std::uint32_t end = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{input.start} + input.length, 0xFFFFFFFFu));
  std::size_t count = 0;
  const Status status = decoder.walk(input.start, end, [&](const Entry& entry) {
    if (count < seen.size() &&
        (entry.address != seen[count].address || entry.level != seen[count].level ||
         entry.object.text != seen[count].text)) {
      fuzz_fail("the visited walk differs from the pulled one at entry " + std::to_string(count));
    }
    ++count;
    return input.library.stop_after == 0 || count < input.library.stop_after;
  });
  const bool stopped = input.library.stop_after != 0 && count == input.library.stop_after;
  if (stopped ? !status.ok() : status.code() != pulled.code()) {
    fuzz_fail("the visited walk ended otherwise: " + status.message() + " / " + pulled.message());
  }
}

void check_start_past_end(Decoder& decoder, const Image& loaded) {
  Walk past = decoder.walk(loaded.size(), 0xFFFFFFFFu);
  Entry entry;
  if (past.next(entry)) fuzz_fail("a walk past the image gave an entry");
  if (past.status().code() != StatusCode::kInvalidArgument) {
    fuzz_fail("a walk past the image: " + past.status().message());
  }
  std::string listing;
  if (decoder.listing(loaded.size(), std::nullopt, listing).code() !=
      StatusCode::kInvalidArgument) {
    fuzz_fail("a listing past the image did not refuse its start");
  }
}

void fuzz_check_library(const FuzzRun& input) {
  Symbols symbols;
  Image loaded;
  // A linker file refused leaves the table empty, which is a table too.
  (void)load_symbols_bytes(input.linker, symbols);
  const bool image_loaded = load_image_bytes(input.image, loaded).ok();
  const long read = run_read_decimal(input.generation);
  const int generation = has(input, kRawGeneration) ? input.library.generation
                         : read < 1 || read > 5     ? 0
                                                    : static_cast<int>(read);
  Decoder decoder(symbols, loaded, generation);
  if (!image_loaded || generation < 1 || generation > 5) {
    probe_unusable(decoder, input.start, "a decoder without an image or a generation");
    return;
  }
  if (has(input, kOddLimits)) {
    decoder.set_limits(Limits{.reads_per_nibble = input.library.reads_per_nibble,
                              // Never both zero, which is no bound at all: that
                              // only makes slow inputs time out.
                              .reads_base = (std::uint64_t{input.library.reads_base} + 1) * 16,
                              // Zero is read two ways today (no bound for a
                              // listing, none allowed for a walk's entry).
                              .text_bytes = std::max<std::uint32_t>(input.library.text_bytes, 1)});
  } else {
    decoder.set_limits(Limits{.reads_per_nibble = kFuzzReadsPerNibble,
                              .reads_base = kFuzzReadsBase,
                              .text_bytes = Limits{}.text_bytes});
  }
  if (has(input, kMoveDecoder)) {
    Decoder moved(std::move(decoder));
    probe_unusable(decoder, input.start, "a decoder moved from");
    decoder = std::move(moved);
    probe_unusable(moved, input.start, "a decoder moved from by assignment");
  }
  if (has(input, kDefaultObjects)) {
    Walk walk;
    probe_ended_walk(walk, "a default walk");
  }
  if (has(input, kStartPastEnd)) check_start_past_end(decoder, loaded);

  const std::optional<std::uint32_t> length =
      input.has_length ? std::optional(input.length) : std::nullopt;
  std::string listing;
  const Status listed = decoder.listing(input.start, length, listing);
  if (listed.code() == StatusCode::kInvalidArgument) return;

  // The objects rendered alone, in a context of their own.
  SymbolTable table;
  NibbleImage nibbles;
  (void)sym_load_bytes(input.linker, table);
  (void)image_load_bytes(input.image, nibbles);
  DecodeContext alone = decode_context(nibbles, table, (1u << generation) - 1);
  std::vector<Seen> seen;
  const Status walked = walk_checked(input, decoder, loaded, alone, seen);
  // A walk reads what the listing reads, so it ends in the same way.
  if (listed.ok() && !walked.ok()) {
    fuzz_fail("the walk failed where the listing did not: " + walked.message());
  }
  if (has(input, kVisitWalk)) check_visit_walk(input, decoder, seen, walked);
}

}  // namespace
}  // namespace tindrel::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<tindrel::fuzzing::FuzzRun> input =
      tindrel::fuzzing::fuzz_decode({data, size});
  if (input) tindrel::fuzzing::fuzz_check_library(*input);
  return 0;
}
