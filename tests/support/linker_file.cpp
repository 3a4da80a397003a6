/*
 * Assembles a linker file in memory: a 256-byte header, filler code blocks, then symbol blocks of
 * six slots. The setters only store values or append finished slots, and bytes() lays everything
 * out, so header settings can be made before or after the records. Slots keep the order in which
 * they were recorded.
 */
#include "support/linker_file.h"

#include <algorithm>

namespace tindrel::testing {
namespace {

constexpr std::size_t kBlock = 256;
constexpr std::size_t kSlot = 42;
// Six slots of 42 bytes and the four-byte block mark fill a block exactly: 4 + 6 * 42 = 256.
constexpr std::size_t kSlotsPerBlock = 6;

// Writes the most significant byte first and does not grow the vector, so the target range must
// already exist.
void put_be(std::vector<std::byte>& out, std::size_t at, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) {
    out[at + static_cast<std::size_t>(i)] =
        std::byte{static_cast<unsigned char>(value >> (8 * (width - 1 - i)))};
  }
}

std::vector<std::byte> make_slot(std::string_view name, std::uint32_t value, std::uint16_t type) {
  std::vector<std::byte> slot(kSlot, std::byte{' '});
  // Names are cut at 36 bytes, since the type starts there; shorter ones keep the blank padding.
  std::transform(name.begin(), name.begin() + std::min<std::size_t>(name.size(), 36), slot.begin(),
                 [](char c) { return std::byte{static_cast<unsigned char>(c)}; });
  put_be(slot, 36, type, 2);
  put_be(slot, 38, value, 4);
  return slot;
}

}  // namespace

LinkerFile& LinkerFile::code_length(std::uint32_t nibbles) {
  code_length_ = nibbles;
  return *this;
}

LinkerFile& LinkerFile::record(std::string_view name, std::uint32_t value, std::uint16_t type) {
  slots_.push_back(make_slot(name, value, type));
  ++counted_;
  // The extra slot takes up room but is not counted, so three records of such a type fill six
  // slots while the header says 3.
  if (type < 0x8000) slots_.push_back(make_slot("CONT", 0xDEAD, kSymbolType));
  return *this;
}

LinkerFile& LinkerFile::symbols(const std::vector<Symbol>& list) {
  for (const Symbol& s : list) record(s.name, s.value);
  return *this;
}

LinkerFile& LinkerFile::standard_prologs() {
  // The qualifier is needed: inside the class the plain name finds this member, not the free
  // function that returns the list.
  return symbols(testing::standard_prologs());
}

LinkerFile& LinkerFile::record_count(std::uint16_t count) {
  record_count_ = count;
  return *this;
}

LinkerFile& LinkerFile::omit_code_blocks() {
  omit_code_ = true;
  return *this;
}

std::vector<std::byte> LinkerFile::bytes() const {
  std::vector<std::byte> out(kBlock, std::byte{0});
  std::transform(kLinkerSignature.begin(), kLinkerSignature.end(), out.begin(),
                 [](char c) { return std::byte{static_cast<unsigned char>(c)}; });
  put_be(out, 9, code_length_, 4);
  // A negative record_count_ means that no count was set, so the number of recorded symbols is
  // used.
  put_be(out, 13, record_count_ >= 0 ? static_cast<std::uint32_t>(record_count_) : counted_, 2);
  if (!omit_code_) {
    // One block holds 512 nibbles, rounded up: 0 gives no block, 512 gives one, 513 gives two. The
    // 64-bit sum keeps lengths near the 32-bit limit from wrapping.
    const std::size_t code_bytes = ((std::uint64_t{code_length_} + 511) >> 9) * kBlock;
    out.resize(out.size() + code_bytes, std::byte{0xC0});
  }
  for (std::size_t first = 0; first < slots_.size(); first += kSlotsPerBlock) {
    std::vector<std::byte> block(kBlock, std::byte{0});
    put_be(block, 0, 0x53796D62, 4);  // "Symb"
    for (std::size_t i = 0; i < kSlotsPerBlock && first + i < slots_.size(); ++i) {
      std::copy(slots_[first + i].begin(), slots_[first + i].end(),
                block.begin() + static_cast<std::ptrdiff_t>(4 + 42 * i));
    }
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

}  // namespace tindrel::testing
