// What stands behind the public handles: the loaded inputs as the core's
// records, shared by every copy of a handle and by the decoders made from it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "input/input.h"
#include "tindrel/tindrel.h"

namespace tindrel::detail {

struct SymbolData {
  SymbolTable table;
  // Entry numbers sorted by name, made on the first search by name.
  mutable std::once_flag by_name_once;
  mutable std::vector<std::uint32_t> by_name;

  static const SymbolTable& table_of(const Symbols& symbols);
  static std::shared_ptr<const SymbolData> share(const Symbols& symbols) { return symbols.data_; }
  static void adopt(Symbols& symbols, std::shared_ptr<const SymbolData> data) {
    symbols.data_ = std::move(data);
  }
};

struct ImageData {
  NibbleImage image;

  static std::shared_ptr<const ImageData> share(const Image& image) { return image.data_; }
  static void adopt(Image& image, std::shared_ptr<const ImageData> data) {
    image.data_ = std::move(data);
  }
};

// "linker file NAME " or "linker file " when there is no name: how messages
// name an input, the name escaped by escape_for_message.
std::string api_subject(std::string_view kind, std::string_view name);

}  // namespace tindrel::detail

namespace tindrel {

struct ListingResult;

// The wording of the statuses that decoding ends with; one home for it.
// `what` names the call's work: "the listing", "the object".
std::string api_hex(std::uint32_t value);
Status api_start_status(std::uint32_t start, std::uint32_t image_size, std::string_view what);
Status api_stop_status(const ListingResult& result, const Limits& limits, std::uint64_t read_limit,
                       int generation, std::string_view what);
Status api_state_status(StatusCode code);
// A walk without text renders no text, yet its trees cost as a listing's
// text does: each object it records counts this many bytes against the text
// limit, about what a listing writes for one, so that a hostile image stops
// it about where the listing stops.
inline constexpr std::uint64_t kBareObjectBytes = 16;
// How a walk without text ends at that bound, at the entry `result.reached`.
Status api_objects_status(const ListingResult& result, const Limits& limits, int generation);

// The processors this process may run on, at least 1; 1 where threads are
// not to be had.
unsigned platform_processors() noexcept;

}  // namespace tindrel
