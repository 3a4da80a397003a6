// The library target: the public interface on one fuzz input. Every walked
// tree is sound and its root (the first ones, then a sample) is the object
// as rendered on its own; a walk ends as the listing of its range does, with
// the same status and address; decode, references and the walk without text
// agree with the walk; objects moved from or made by default, starts past
// the end and odd limits give statuses, never a crash.
#include <algorithm>
#include <bitset>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "app/run.h"
#include "decode/decode.h"
#include "fuzz_input.h"
#include "support/tree_check.h"
#include "tindrel/tindrel.h"

namespace tindrel::fuzzing {
namespace {

// What the later walks are held against: the first entries of the first one.
struct Seen {
  std::uint32_t address;
  std::uint32_t level;
  std::optional<std::string> label;
  Row row;
  Object object;
  std::string instruction;
};
constexpr std::size_t kSeenEntries = 256;
// What is kept past the decoder and its inputs: their trees and labels must
// still read, and be sound, when nothing else holds them.
struct Kept {
  std::vector<Seen> seen;
  std::vector<Object> decoded;
  std::uint32_t image_size = 0;
};

// Each decode lists its object again: the first entries stand for the rest.
constexpr std::size_t kDecodedEntries = 16;

// Rendering a root alone decodes it again, as the walk did. Past the first
// kSeenEntries roots a sample holds the rule: one root in kRenderStride, the
// first of each kind (failed or not), and the walk's last root.
constexpr std::size_t kRenderStride = 16;

// Which roots a walk renders alone to hold against their entries' text.
struct RenderSample {
  std::size_t roots = 0;
  std::bitset<2 * kKindCount> kinds;  // a kind's first root, failed or not
  std::optional<Object> last;         // the last root, when not rendered yet

  bool take(const Object& root) {
    const std::size_t kind =
        std::min(static_cast<std::size_t>(root.kind_id()), kKindCount - 1) * 2 +
        (root.failed() ? 1 : 0);
    const bool first_of_kind = !kinds[kind];
    kinds[kind] = true;
    const std::size_t index = roots++;
    const bool taken = index < kSeenEntries || index % kRenderStride == 0 || first_of_kind;
    if (taken) {
      last.reset();
    } else {
      last = root;
    }
    return taken;
  }
};

// A root's text in the walk is the object as rendered on its own.
void check_rendered(DecodeContext& alone, const Object& root) {
  TextBuf text;
  alone.reader.budget = ReadBudget{};
  (void)render_object(alone, root.address(), &text);
  if (buf_view(text) != root.text()) fuzz_fail("a root's text differs from its rendering");
}

// A hit of references() as the walk's entries say it should be.
struct Hit {
  std::uint32_t entry;
  std::uint32_t object;
  Role role;
  bool operator==(const Hit&) const = default;
};

bool has(const FuzzRun& input, LibraryCall call) {
  return (input.library.calls & call) != 0;
}

std::string describe(const Status& status) {
  std::string text(to_string(status.code()));
  if (status.address()) text += " at " + std::to_string(*status.address());
  return text + ": " + status.message();
}

// The same code, address and reason.
bool same_status(const Status& a, const Status& b) {
  return a.code() == b.code() && a.address() == b.address() && a.message() == b.message();
}

void expect_status(const Status& status, const Status& expected, const std::string& what) {
  if (!same_status(status, expected)) {
    fuzz_fail(what + " ended with " + describe(status) + ", not " + describe(expected));
  }
}

// The shape of a tree, text aside: what a walk without text must give.
bool same_shape(const Object& a, const Object& b) {
  if (a.subtree_size() != b.subtree_size()) return false;
  for (std::size_t i = 0; i < a.subtree_size(); ++i) {
    const Object x = a.subtree_at(i);
    const Object y = b.subtree_at(i);
    if (x.address() != y.address() || x.size() != y.size() || x.end() != y.end() ||
        x.kind_id() != y.kind_id() || x.failed() != y.failed() || x.wraps() != y.wraps() ||
        x.target() != y.target() || x.children().size() != y.children().size()) {
      return false;
    }
  }
  return true;
}

// A top-level secondary stands in a walk as its "::" alone.
bool secondary_opening(const Entry& entry) {
  return entry.object.kind_id() == Kind::DOCOL && entry.object.children().empty() &&
         entry.object.text() == "::";
}

// A decoder that cannot work says why from status() and from every call,
// and never crashes.
void probe_unusable(Decoder& decoder, std::uint32_t start, StatusCode code,
                    const std::string& what) {
  const Status expected = decoder.status();
  if (expected.code() != code) fuzz_fail(what + ": status() is " + describe(expected));
  std::string listing;
  expect_status(decoder.listing(start, std::nullopt, listing), expected, what + ": listing");
  if (!listing.empty()) fuzz_fail(what + ": a failed listing left text");
  bool written = false;
  expect_status(decoder.write_listing(start, 16, [&](std::string_view) { written = true; }),
                expected, what + ": write_listing");
  Object object;
  expect_status(decoder.decode(start, object), expected, what + ": decode");
  if (object.address() != 0 || object.size() != 0 || !object.text().empty() ||
      !object.children().empty()) {
    fuzz_fail(what + ": a failed decode left an object");
  }
  bool visited = false;
  expect_status(decoder.walk(start, 16,
                             [&](const Entry&) {
                               visited = true;
                               return true;
                             }),
                expected, what + ": walk");
  expect_status(decoder.references(start, start, 16,
                                   [&](const Reference&) {
                                     visited = true;
                                     return true;
                                   }),
                expected, what + ": references");
  expect_status(decoder.references("START", 0, std::nullopt,
                                   [&](const Reference&) {
                                     visited = true;
                                     return true;
                                   }),
                expected, what + ": references by name");
  Walk walk = decoder.walk(start, std::nullopt);
  Entry entry;
  if (walk.next(entry) || visited || written) fuzz_fail(what + ": a call gave something");
  expect_status(walk.status(), expected, what + ": a walk");
  expect_status(decoder.disassemble(start, start + 16,
                                    [&](const Instruction&) {
                                      visited = true;
                                      return true;
                                    }),
                expected, what + ": disassemble");
  if (visited) fuzz_fail(what + ": disassemble gave an instruction");
  decoder.set_limits(Limits{});
  decoder.set_text(false);
  decoder.set_code(CodeView::kFlow);
  (void)decoder.code();
  (void)decoder.limits();
  (void)decoder.text();
  (void)decoder.generation();
  (void)decoder.met_later_prologs();
}

// A walk moved from, or made by default, gives nothing and says why.
void probe_invalid_walk(Walk& walk, const std::string& what) {
  Entry entry;
  if (walk.next(entry)) fuzz_fail(what + " gave an entry");
  if (walk.status().code() != StatusCode::kInvalidState) {
    fuzz_fail(what + ": " + describe(walk.status()));
  }
  (void)walk.met_later_prologs();
}

// The expected hits of references(target) in one entry, in its order.
// In a code view a block's opening row and an instruction standing at the
// target define it (an instruction where its block opened is the same
// place), an instruction aimed at it uses it; such hits have no object.
// `block` is where the block being walked opened.
void expected_hits(const Entry& entry, std::span<const std::uint32_t> targets,
                   std::optional<std::uint32_t>& block, std::vector<Hit>& hits) {
  const auto hit = [&](std::uint32_t address) {
    return std::find(targets.begin(), targets.end(), address) != targets.end();
  };
  if (entry.row != Row::kObject) {
    const bool opens = entry.row != Row::kInstruction && entry.row != Row::kEndCode;
    if (opens) block = entry.address;
    if (entry.row == Row::kEndCode) return;
    if (hit(entry.address) && (opens || block != entry.address)) {
      hits.push_back({entry.address, 0, Role::kDefinition});
    }
    if (entry.row == Row::kInstruction && entry.instruction.target &&
        hit(*entry.instruction.target)) {
      hits.push_back({entry.address, 0, Role::kUse});
    }
    return;
  }
  for (std::size_t i = 0; i < entry.object.subtree_size(); ++i) {
    const Object object = entry.object.subtree_at(i);
    if (hit(object.address())) hits.push_back({entry.address, object.address(), Role::kDefinition});
    if (object.target() && hit(*object.target())) {
      hits.push_back({entry.address, object.address(), Role::kUse});
    }
  }
}

// decode() of an entry's address ends as the listing of that one object
// does, and gives the entry's tree.
void check_decode(Decoder& decoder, const Image& loaded, const Entry& entry,
                  std::vector<Object>& kept) {
  Object decoded;
  const Status status = decoder.decode(entry.address, decoded);
  // decode does not follow the code view; its listing is the plain one.
  const CodeView view = decoder.code();
  decoder.set_code(CodeView::kHex);
  std::string alone;
  const Status listed = decoder.listing(entry.address, std::nullopt, alone);
  decoder.set_code(view);
  if (status.code() != listed.code() || status.address() != listed.address()) {
    fuzz_fail("decode ended with " + describe(status) + ", its listing with " + describe(listed));
  }
  if (!status.ok()) return;
  if (std::string fault = testing::tree_fault(decoded, loaded.size()); !fault.empty()) {
    fuzz_fail("decode: " + fault);
  }
  if (decoded.address() != entry.address) fuzz_fail("decode: the root is not at its address");
  if (!secondary_opening(entry) &&
      (decoded.text() != entry.object.text() || !same_shape(decoded, entry.object))) {
    fuzz_fail("decode differs from the walk's entry at " + std::to_string(entry.address));
  }
  kept.push_back(std::move(decoded));
}

// A row of a code block: an instruction lies in the image and has its text;
// the other rows have no object.
void check_code_row(const Entry& entry, std::uint32_t image_size) {
  if (entry.row == Row::kInstruction) {
    const Instruction& instruction = entry.instruction;
    if (instruction.address != entry.address || instruction.size == 0 ||
        std::uint64_t{instruction.address} + instruction.size > image_size) {
      fuzz_fail("an instruction at " + std::to_string(entry.address) + " of " +
                std::to_string(instruction.size) + " nibbles lies outside the image");
    }
    if (instruction.text.empty()) fuzz_fail("an instruction without text");
  }
  if (entry.object.subtree_size() > 1 || !entry.object.text().empty()) {
    fuzz_fail("a code row has an object");
  }
}

struct Walked {
  Status status;
  std::size_t entries = 0;
  std::vector<Hit> hits;
};

// The entries of the range, each checked; says how the walk ended.
Walked walk_checked(const FuzzRun& input, Decoder& decoder, const Image& loaded,
                    DecodeContext& alone, std::span<const std::uint32_t> targets, Kept& kept) {
  std::vector<Seen>& seen = kept.seen;
  const std::optional<std::uint32_t> length =
      input.has_length ? std::optional(input.length) : std::nullopt;
  Walk walk = decoder.walk(input.start, length);
  Walked walked;
  std::optional<std::uint32_t> block;  // where the code block being walked opened
  RenderSample sample;
  for (Entry entry; walk.next(entry); ++walked.entries) {
    if (seen.size() < kSeenEntries) {
      seen.push_back({entry.address, entry.level, entry.label, entry.row, entry.object,
                      entry.instruction.text});
    }
    if (has(input, kReferences)) expected_hits(entry, targets, block, walked.hits);
    if (entry.row != Row::kObject) {
      check_code_row(entry, loaded.size());
      continue;
    }
    if (std::string fault = testing::tree_fault(entry.object, loaded.size()); !fault.empty()) {
      fuzz_fail(fault);
    }
    if (entry.object.address() != entry.address) {
      fuzz_fail("the root is not at its entry's address");
    }
    if (sample.take(entry.object)) check_rendered(alone, entry.object);
    if (has(input, kDecodeRoots) && walked.entries < kDecodedEntries) {
      check_decode(decoder, loaded, entry, kept.decoded);
    }
    if (has(input, kMoveWalk) && walked.entries == input.library.stop_after) {
      Walk moved = std::move(walk);
      probe_invalid_walk(walk, "a walk moved from");
      walk = std::move(moved);
    }
  }
  if (sample.last) check_rendered(alone, *sample.last);
  walked.status = walk.status();
  Entry after;
  if (walk.next(after) || !same_status(walk.status(), walked.status)) {
    fuzz_fail("a walk went on after its end");
  }
  return walked;
}

// The walk with a visitor, stopped after `stop_after` entries, gives the
// pulled walk's first entries. It is the pulled walk's own loop, so it is
// also stopped one entry past those held in `seen`: the rest would walk the
// range again with nothing compared but the count.
void check_visit_walk(const FuzzRun& input, Decoder& decoder, const std::vector<Seen>& seen,
                      const Walked& pulled) {
  const std::optional<std::uint32_t> length =
      input.has_length ? std::optional(input.length) : std::nullopt;
  const std::size_t stop =
      input.library.stop_after != 0 ? input.library.stop_after : kSeenEntries + 1;
  std::size_t count = 0;
  const Status status = decoder.walk(input.start, length, [&](const Entry& entry) {
    if (count < seen.size() &&
        (entry.address != seen[count].address || entry.level != seen[count].level ||
         entry.label != seen[count].label || entry.row != seen[count].row ||
         entry.instruction.text != seen[count].instruction ||
         entry.object.text() != seen[count].object.text() ||
         !same_shape(entry.object, seen[count].object))) {
      fuzz_fail("the visited walk differs from the pulled one at entry " + std::to_string(count));
    }
    ++count;
    return count < stop;
  });
  const bool stopped = count == stop;
  if (stopped) {
    if (!status.ok()) fuzz_fail("a visited walk stopped early ended with " + describe(status));
  } else {
    expect_status(status, pulled.status, "the visited walk");
    if (count != pulled.entries) fuzz_fail("the visited walk gave another count of entries");
  }
}

// The walk without text gives the same trees, less their text, and is not
// held by the text limit.
void check_no_text(const FuzzRun& input, Decoder& decoder, const std::vector<Seen>& seen,
                   const Walked& pulled) {
  const std::optional<std::uint32_t> length =
      input.has_length ? std::optional(input.length) : std::nullopt;
  decoder.set_text(false);
  Walk walk = decoder.walk(input.start, length);
  decoder.set_text(true);
  std::size_t count = 0;
  std::uint64_t objects = 0;
  for (Entry entry; walk.next(entry); ++count) {
    objects += entry.object.subtree_size();
    if (!entry.object.text().empty() || entry.object.name()) {
      fuzz_fail("an entry of a walk without text has text");
    }
    if (count < seen.size() &&
        (entry.address != seen[count].address || entry.level != seen[count].level ||
         entry.row != seen[count].row || !same_shape(entry.object, seen[count].object))) {
      fuzz_fail("the walk without text differs from the walk at entry " + std::to_string(count));
    }
  }
  // Visited, it may walk stretches on several threads: the same entries and end.
  decoder.set_text(false);
  decoder.set_threads(3);
  std::size_t visited = 0;
  const Status several = decoder.walk(input.start, length, [&](const Entry& entry) {
    if (visited < seen.size() &&
        (entry.address != seen[visited].address || entry.level != seen[visited].level ||
         !same_shape(entry.object, seen[visited].object))) {
      fuzz_fail("the walk without text on threads differs at entry " + std::to_string(visited));
    }
    ++visited;
    return true;
  });
  decoder.set_threads(fuzz_threads());
  decoder.set_text(true);
  expect_status(several, walk.status(), "the walk without text on threads");
  if (visited != count) fuzz_fail("the walk without text on threads gave another count");
  // Its text limit counts the objects it records alone, 16 bytes each.
  const std::uint64_t allowed = decoder.limits().text_bytes / 16;
  if (objects > allowed) fuzz_fail("a walk without text recorded more objects than it may");
  if (walk.status().code() == StatusCode::kTextLimit) {
    if (!walk.status().message().starts_with("the walk without text passed its limit of "))
      fuzz_fail("a walk without text met the text limit: " + describe(walk.status()));
    return;
  }
  if (pulled.status.ok() && (!walk.status().ok() || count != pulled.entries)) {
    fuzz_fail("the walk without text ended otherwise: " + describe(walk.status()));
  }
  if (pulled.status.code() != StatusCode::kTextLimit && count < pulled.entries) {
    fuzz_fail("the walk without text ended before the walk");
  }
}

// references() gives the hits that the walk's entries hold, in order, and
// ends as the walk does.
void check_references(const FuzzRun& input, Decoder& decoder, const Symbols& symbols,
                      std::span<const std::uint32_t> targets, const Walked& walked) {
  const std::optional<std::uint32_t> length =
      input.has_length ? std::optional(input.length) : std::nullopt;
  std::vector<Hit> hits;
  const auto collect = [&](const Reference& reference) {
    if (reference.entry == nullptr) fuzz_fail("a reference without its entry");
    if (reference.entry->row == Row::kObject &&
        reference.entry->object.address() != reference.entry->address) {
      fuzz_fail("a reference's entry is not at its address");
    }
    if (reference.entry->row != Row::kObject && reference.object.subtree_size() > 1) {
      fuzz_fail("a reference in a code block has an object");
    }
    hits.push_back({reference.entry->address, reference.object.address(), reference.role});
    return true;
  };
  Status status;
  if (input.library.reference & 0x8000) {
    const Symbol symbol = symbols.at((input.library.reference & 0x7FFF) % symbols.size());
    status = decoder.references(symbol.name, input.start, length, collect);
  } else {
    status = decoder.references(targets[0], input.start, length, collect);
  }
  expect_status(status, walked.status, "references");
  if (hits != walked.hits) {
    fuzz_fail("references gave " + std::to_string(hits.size()) + " hits, the walk holds " +
              std::to_string(walked.hits.size()));
  }
}

// Starts at and past the image's end, and ranges of no length, end as their
// listings do.
void check_edges(Decoder& decoder, const Image& loaded) {
  const std::uint32_t size = loaded.size();
  const std::uint32_t starts[] = {size - 5, size - 4, size - 1, size, size + 1, 0xFFFFFFFFu};
  for (const std::uint32_t start : starts) {
    for (const std::optional<std::uint32_t> length :
         {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(0),
          std::optional<std::uint32_t>(0xFFFFFFFFu)}) {
      std::string listing;
      const Status listed = decoder.listing(start, length, listing);
      Walk walk = decoder.walk(start, length);
      for (Entry entry; walk.next(entry);) {
      }
      expect_status(walk.status(), listed, "a walk from " + std::to_string(start));
      if (start >= size && listed.code() != StatusCode::kInvalidArgument) {
        fuzz_fail("a listing past the end did not refuse its start");
      }
    }
  }
}

// A linear sweep: each instruction begins where the one before ended, none
// reaches min(end, image size), and only a start past the image is refused.
void check_disassemble(const FuzzRun& input, const Decoder& decoder, std::uint32_t image_size) {
  const std::uint32_t start = input.start;
  const std::uint32_t end = input.has_length
                                ? static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                      std::uint64_t{start} + input.length, 0xFFFFFFFFu))
                                : start + 64;
  const std::uint64_t bound = std::min(end, image_size);
  std::uint64_t at = start;
  std::size_t count = 0;
  const Status status = decoder.disassemble(start, end, [&](const Instruction& instruction) {
    if (instruction.address != at || instruction.size == 0 ||
        std::uint64_t{instruction.address} + instruction.size > bound) {
      fuzz_fail("an instruction of the sweep at " + std::to_string(instruction.address) + " of " +
                std::to_string(instruction.size) + " nibbles is out of its place");
    }
    if (instruction.text.empty()) fuzz_fail("an instruction of the sweep without text");
    at = std::uint64_t{instruction.address} + instruction.size;
    return ++count < 4096;
  });
  if ((start >= image_size) != (status.code() == StatusCode::kInvalidArgument)) {
    fuzz_fail("the sweep from " + std::to_string(start) + " ended with " + describe(status));
  }
}

Limits fuzz_limits(const FuzzRun& input) {
  if (!has(input, kOddLimits)) {
    return Limits{.reads_per_nibble = kFuzzReadsPerNibble,
                  .reads_base = kFuzzReadsBase,
                  .text_bytes = Limits{}.text_bytes};
  }
  const LibraryCalls& l = input.library;
  // The largest 24-bit value stands for the largest limit, which is none.
  return Limits{.reads_per_nibble = l.reads_per_nibble,
                .reads_base = std::uint64_t{l.reads_base} * 16,
                .text_bytes = l.text_bytes == 0xFFFFFF ? std::numeric_limits<std::uint32_t>::max()
                                                       : l.text_bytes};
}

// Every check on one input but those of what is kept, which run once the
// decoder and its inputs are gone.
void check_input(const FuzzRun& input, Kept& kept) {
  Symbols symbols;
  Image loaded;
  // A linker file refused leaves the table empty, which is a table too.
  (void)load_symbols_bytes(input.linker, symbols);
  const bool image_loaded = load_image_bytes(input.image, loaded).ok();
  const long read = static_cast<long>(read_number(input.generation, NumberBase::kDecimal).value);
  const int generation = has(input, kRawGeneration) ? input.library.generation
                         : read < 1 || read > 5     ? 0
                                                    : static_cast<int>(read);
  Decoder decoder(symbols, loaded, generation);
  if (!image_loaded || generation < 1 || generation > 5) {
    probe_unusable(decoder, input.start, StatusCode::kInvalidArgument,
                   "a decoder without an image or a generation");
    return;
  }
  if (!decoder.status().ok()) fuzz_fail("a decoder cannot work: " + describe(decoder.status()));
  decoder.set_limits(fuzz_limits(input));
  decoder.set_code(input.code_view());
  if (has(input, kMoveDecoder)) {
    Decoder moved(std::move(decoder));
    probe_unusable(decoder, input.start, StatusCode::kInvalidState, "a decoder moved from");
    decoder = std::move(moved);
    probe_unusable(moved, input.start, StatusCode::kInvalidState,
                   "a decoder moved from by assignment");
    decoder.set_limits(fuzz_limits(input));
    decoder.set_text(true);
    decoder.set_code(input.code_view());
  }
  if (has(input, kDefaultObjects)) {
    Walk walk;
    probe_invalid_walk(walk, "a default walk");
    Decoder none;
    probe_unusable(none, input.start, StatusCode::kInvalidState, "a default decoder");
  }
  if (has(input, kStartPastEnd)) check_edges(decoder, loaded);
  if (has(input, kDisassemble)) check_disassemble(input, decoder, loaded.size());

  const std::optional<std::uint32_t> length =
      input.has_length ? std::optional(input.length) : std::nullopt;
  std::string listing;
  decoder.set_threads(fuzz_threads());
  const Status listed = decoder.listing(input.start, length, listing);
  if (fuzz_threads() != 1) {
    // On several threads, the bytes and the status of one.
    std::string alone_listing;
    decoder.set_threads(1);
    expect_status(decoder.listing(input.start, length, alone_listing), listed,
                  "the listing on one thread");
    if (alone_listing != listing) fuzz_fail("the listing on one thread differs");
    decoder.set_threads(fuzz_threads());
  }

  // What references() looks for: an address, or every address of a name.
  std::vector<std::uint32_t> targets = {input.library.reference & 0x7FFFu};
  if ((input.library.reference & 0x8000) != 0 && symbols.size() != 0) {
    targets = symbols.find(symbols.at((input.library.reference & 0x7FFF) % symbols.size()).name);
  }
  // The objects rendered alone, in a context of their own.
  SymbolTable table;
  NibbleImage nibbles;
  (void)sym_load_bytes(input.linker, table);
  (void)image_load_bytes(input.image, nibbles);
  DecodeContext alone = decode_context(nibbles, table, (1u << generation) - 1);
  kept.image_size = loaded.size();
  const Walked walked = walk_checked(input, decoder, loaded, alone, targets, kept);
  const std::vector<Seen>& seen = kept.seen;
  expect_status(walked.status, listed, "the walk");
  // One second walk an input, the first one asked for, keeps each run cheap.
  if (has(input, kVisitWalk)) {
    check_visit_walk(input, decoder, seen, walked);
  } else if (has(input, kReferences)) {
    if (!(input.library.reference & 0x8000) || symbols.size() != 0) {
      check_references(input, decoder, symbols, targets, walked);
    }
  } else if (has(input, kNoText)) {
    check_no_text(input, decoder, seen, walked);
  }
}

// Reads every byte a kept tree hands out, so that a dangling one is caught,
// and checks the tree's faces against each other: each object's end, and
// its first child as the next object in depth-first order.
void check_kept_tree(const Object& root, std::uint32_t image_size) {
  if (std::string fault = testing::tree_fault(root, image_size); !fault.empty()) {
    fuzz_fail("a tree kept past its decoder: " + fault);
  }
  std::size_t bytes = 0;
  const std::size_t count = root.subtree_size();
  for (std::size_t i = 0; i < count; ++i) {
    const Object object = root.subtree_at(i);
    bytes += std::hash<std::string_view>{}(object.text());
    if (const auto name = object.name()) bytes += std::hash<std::string_view>{}(*name);
    if (object.end() != (std::uint64_t{object.address()} + object.size()) % image_size) {
      fuzz_fail("the end of " + std::string(object.kind()) + " at " +
                std::to_string(object.address()) + " is not past its nibbles");
    }
    const Object::Children children = object.children();
    if (!children.empty() &&
        (i + 1 >= count || !(*children.begin()).same(root.subtree_at(i + 1)))) {
      fuzz_fail("a first child is not next in the subtree's order");
    }
  }
  (void)bytes;
}

void fuzz_check_library(const FuzzRun& input) {
  Kept kept;
  check_input(input, kept);
  for (const Seen& seen : kept.seen) {
    if (seen.label) (void)std::hash<std::string>{}(*seen.label);
    if (seen.row == Row::kObject) check_kept_tree(seen.object, kept.image_size);
  }
  for (const Object& decoded : kept.decoded) check_kept_tree(decoded, kept.image_size);
}

}  // namespace
}  // namespace tindrel::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<tindrel::fuzzing::FuzzRun> input =
      tindrel::fuzzing::fuzz_decode({data, size});
  if (input) tindrel::fuzzing::fuzz_check_library(*input);
  return 0;
}
