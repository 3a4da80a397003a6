/*
 * Loads linker files and object files, from a path or from bytes, into the data behind Symbols and
 * Image, and answers questions about them. The loaders all go through api_load, which fills fresh
 * data on the side and gives it to the handle only when loading succeeded. Once loaded, the data
 * stays as it is, except for the order by name that Symbols::find works out on first use. A handle
 * that holds nothing behaves as an empty table or as an image of 0 nibbles.
 */
#include <algorithm>
#include <new>
#include <stdexcept>

#include "api/api.h"
#include "text/text.h"

namespace tindrel {

std::string_view version() noexcept {
  return TINDREL_VERSION_STRING;
}

Status::Status(StatusCode code, std::string message, std::optional<std::uint32_t> address)
    : code_(code), message_(std::move(message)), address_(address) {}

namespace detail {

const SymbolTable& SymbolData::table_of(const Symbols& symbols) {
  // One shared empty table lets size() and name_at() work on a handle without data and need no
  // null test of their own.
  static const SymbolTable empty;
  return symbols.data_ != nullptr ? symbols.data_->table : empty;
}

std::string api_subject(std::string_view kind, std::string_view name) {
  std::string subject(kind);
  subject += ' ';
  // Bytes need not have a name: without one the subject is just "linker file ", and the final
  // space is there for the loader's words that follow.
  if (!name.empty()) {
    subject += escape_for_message(name);
    subject += ' ';
  }
  return subject;
}

}  // namespace detail

namespace {

using detail::ImageData;
using detail::SymbolData;

// Runs one load into fresh data and hands it to `out` on success; `out` is
// emptied on failure. The core loaders say what was wrong with the file;
// running out of memory is caught here.
template <typename Data, typename Handle, typename Load>
Status api_load(Handle& out, const std::string& subject, Load load) {
  // Emptied before the load starts, so each way of failing below leaves `out` without the data it
  // held earlier.
  Data::adopt(out, nullptr);
  try {
    auto data = std::make_shared<Data>();
    std::string problem;
    if (!load(*data, problem)) {
      return Status(StatusCode::kLoadFailed, subject + problem);
    }
    Data::adopt(out, std::move(data));
    return Status();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // Reached only through the two catches. A length_error is a size the containers cannot hold, so
  // it is reported as a lack of memory too.
  return Status(StatusCode::kOutOfMemory, "out of memory while loading the files");
}

// A path is named as given, even an empty one, escaped so that the message
// stays one line and carries no terminal controls.
std::string api_path_subject(std::string_view kind, std::string_view path) {
  return std::string(kind) + " " + escape_for_message(path) + " ";
}

}  // namespace

Symbols::Symbols() = default;

std::size_t Symbols::size() const noexcept {
  return SymbolData::table_of(*this).entries.size();
}

// The index is not checked and must be below size(), so a handle without data has no valid index.
Symbol Symbols::at(std::size_t i) const noexcept {
  const SymbolTable& table = SymbolData::table_of(*this);
  return Symbol{sym_name(table, static_cast<std::uint32_t>(i)), table.entries[i].value};
}

std::optional<std::string_view> Symbols::name_at(std::uint32_t address) const noexcept {
  return sym_find(SymbolData::table_of(*this), address);
}

std::vector<std::uint32_t> Symbols::find(std::string_view name) const {
  std::vector<std::uint32_t> addresses;
  // The once-flag lives in the data, so a handle without data has to leave before it.
  if (data_ == nullptr) return addresses;
  const SymbolTable& table = data_->table;
  // Handles that share the data may search from several threads; one of them sorts while the
  // others wait. If the sort throws, the flag stays unset and the next call tries again.
  std::call_once(data_->by_name_once, [&] {
    std::vector<std::uint32_t> order(table.entries.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorts indexes and leaves the entries where they are, because at() shows them in table order.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return sym_name(table, a) < sym_name(table, b);
    });
    data_->by_name = std::move(order);
  });
  const std::vector<std::uint32_t>& order = data_->by_name;
  auto it =
      std::lower_bound(order.begin(), order.end(), name,
                       [&](std::uint32_t e, std::string_view n) { return sym_name(table, e) < n; });
  // One name can stand in several entries, which the sort has put side by side, so the scan runs
  // from the first match to the first different name.
  for (; it != order.end() && sym_name(table, *it) == name; ++it) {
    addresses.push_back(table.entries[*it].value);
  }
  // Sorting brings equal addresses together for unique, and Decoder::references_of needs ascending
  // targets. Entries at 0x200, 0x100 and 0x200 give 0x100, 0x200.
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  return addresses;
}

Image::Image() = default;

std::uint32_t Image::size() const noexcept {
  return data_ != nullptr ? data_->image.size : 0;
}

std::span<const std::uint8_t> Image::nibbles() const noexcept {
  if (data_ == nullptr) return {};
  // Each nibble takes one byte, so the nibble count is also the length of the span.
  return std::span<const std::uint8_t>(data_->image.data.data(), data_->image.size);
}

Status load_symbols(std::string_view path, Symbols& out) {
  return api_load<SymbolData>(out, api_path_subject("linker file", path),
                              [&](SymbolData& data, std::string& problem) {
                                return sym_load(std::string(path), data.table, &problem);
                              });
}

Status load_symbols_bytes(std::span<const std::byte> bytes, Symbols& out, std::string_view name) {
  return api_load<SymbolData>(out, detail::api_subject("linker file", name),
                              [&](SymbolData& data, std::string& problem) {
                                return sym_load_bytes(bytes, data.table, &problem);
                              });
}

Status load_image(std::string_view path, Image& out, BlockHint hint) {
  return api_load<ImageData>(out, api_path_subject("object file", path),
                             [&](ImageData& data, std::string& problem) {
                               return image_load(std::string(path), data.image, &problem, hint);
                             });
}

Status load_image_bytes(std::span<const std::byte> bytes, Image& out, std::string_view name) {
  return api_load<ImageData>(out, detail::api_subject("object file", name),
                             [&](ImageData& data, std::string& problem) {
                               return image_load_bytes(bytes, data.image, &problem);
                             });
}

}  // namespace tindrel
