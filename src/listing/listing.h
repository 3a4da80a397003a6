// The listing of a stretch of the image: label lines, object lines with their
// address and first nibbles, directory continuation lines and raw nibble lines.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "decode/decode.h"
#include "input/input.h"
#include "text/text.h"

namespace tindrel {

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

// One object line of the listing as it is laid out, handed to a visitor
// before the listing lays out its text: the object's text as rendered at
// `text_at` in the listing's buffer, where the recorded objects' offsets count.
struct ListingEntry {
  std::uint32_t address = 0;
  std::optional<std::string_view> label;
  std::uint32_t level = 0;  // the nesting of top-level secondaries it stands in
  std::string_view text;
  std::uint32_t text_at = 0;
};
// Returns false to end the listing there.
using ListingVisitor = std::function<bool(const ListingEntry& entry)>;

// Appends to `listing` the objects that begin at `start` and after it, below
// `end`. With `single` set, stops after one object, a top-level secondary
// together with its body and ";". Lines end in "\r\n" except the last, which
// has none. Objects are rendered straight into `listing`. With a visitor,
// each entry is handed to it and then dropped from `listing` and from the
// context's recorder. REQUIRES: `end` is at most the image size minus 4, so
// that every listed object has its five nibbles before the end of the image.
ListingResult build_listing(DecodeContext& ctx, const ListingLabels& labels, std::uint32_t start,
                            std::uint32_t end, bool single, TextBuf& listing,
                            const ListingVisitor* visit = nullptr);

}  // namespace tindrel
