#include <algorithm>
#include <cstring>

#include "input/file.h"
#include "input/input.h"

namespace tindrel {
namespace {

constexpr std::size_t kBlockSize = 256;
constexpr std::size_t kSlotSize = 42;
constexpr std::size_t kFirstSlot = 4;
constexpr std::size_t kNameWidth = 36;
constexpr std::uint32_t kSymbolType = 0x8000;

bool sym_signature_is(std::span<const std::byte> block, std::string_view signature) {
  return block.size() >= signature.size() &&
         std::memcmp(block.data(), signature.data(), signature.size()) == 0;
}

// The next 256-byte block at `pos`, or an empty span when the file ends first.
std::span<const std::byte> sym_read_block(std::span<const std::byte> file, std::uint64_t& pos) {
  if (pos > file.size() || file.size() - pos < kBlockSize) return {};
  const auto block = file.subspan(static_cast<std::size_t>(pos), kBlockSize);
  pos += kBlockSize;
  return block;
}

void sym_store(const std::byte* slot) {
  const char* raw = reinterpret_cast<const char*>(slot);
  std::string_view name(raw, std::find(raw, raw + kNameWidth, '\0') - raw);
  name = name.substr(0, name.find(' '));
  const std::uint32_t value = be_value(slot + 38, 4);
  g_state.symbols.buckets[value % SymbolTable::kBuckets].push_back(
      SymbolEntry{std::string(name), value});
}

bool sym_fail() {
  sym_free();
  return false;
}

}  // namespace

bool sym_load_bytes(std::span<const std::byte> file) {
  std::uint64_t pos = 0;
  const auto header = sym_read_block(file, pos);
  if (header.empty() || !sym_signature_is(header, "Saturn3")) return sym_fail();
  const std::uint32_t code_length = be_value(header.data() + 9, 4);
  const std::uint32_t record_count = be_value(header.data() + 13, 2);
  // The code is stored two nibbles to a byte in whole 256-byte blocks; the
  // 32-bit arithmetic matches the linker's own.
  const std::uint32_t code_bytes = ((code_length + 511u) >> 9) * 256u;
  pos += code_bytes;
  if (record_count == 0) return true;

  std::span<const std::byte> block;
  std::size_t slot = kBlockSize;
  std::uint32_t handled = 0;
  bool next_is_record = true;
  do {
    if (slot >= kBlockSize) {
      block = sym_read_block(file, pos);
      if (block.empty() || !sym_signature_is(block, "Symb")) return sym_fail();
      slot = kFirstSlot;
    }
    if (!next_is_record) {
      // The slot continues the record before it; it is neither read nor counted.
      next_is_record = true;
    } else {
      const std::byte* record = block.data() + slot;
      const std::uint32_t type = be_value(record + 36, 2);
      if (type == kSymbolType) sym_store(record);
      ++handled;
      next_is_record = (type & 0x8000u) != 0;
    }
    slot += kSlotSize;
  } while (handled < record_count);
  return true;
}

bool sym_load(const std::string& path) {
  const auto file = file_read_all(path);
  if (!file) return sym_fail();
  return sym_load_bytes(*file);
}

std::optional<std::string_view> sym_find(std::uint32_t value) {
  const auto& bucket = g_state.symbols.buckets[value % SymbolTable::kBuckets];
  // Searched from the back: the record read last wins.
  const auto it = std::find_if(bucket.rbegin(), bucket.rend(),
                               [value](const SymbolEntry& entry) { return entry.value == value; });
  if (it == bucket.rend()) return std::nullopt;
  return std::string_view(it->name);
}

void sym_free() {
  for (auto& bucket : g_state.symbols.buckets) std::vector<SymbolEntry>().swap(bucket);
}

}  // namespace tindrel
