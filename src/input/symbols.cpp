#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>

#include "input/file.h"
#include "input/input.h"

namespace tindrel {
namespace {

constexpr std::size_t kBlockSize = 256;
constexpr std::size_t kSlotSize = 42;
constexpr std::size_t kFirstSlot = 4;
constexpr std::size_t kNameWidth = kSymbolNameWidth;
constexpr std::uint32_t kSymbolType = 0x8000;

using Block = std::array<std::byte, kBlockSize>;

// The linker file's bytes from memory.
class SpanBlocks {
 public:
  explicit SpanBlocks(std::span<const std::byte> file) : file_(file) {}
  // The next 256-byte block; false when the file ends first.
  bool next(Block& block) {
    if (pos_ > file_.size() || file_.size() - pos_ < kBlockSize) return false;
    std::memcpy(block.data(), file_.data() + pos_, kBlockSize);
    pos_ += kBlockSize;
    return true;
  }
  void skip(std::uint64_t bytes) { pos_ += bytes; }

 private:
  std::span<const std::byte> file_;
  std::uint64_t pos_ = 0;
};

// The linker file's bytes from a file or a pipe, read a block at a time, so
// that nothing behind the last counted record is ever read. The stream reads
// ahead into `buffer`, which must outlive it: a stream given no buffer of
// its own reads a few kilobytes at a time, and a ROM's file is a megabyte.
constexpr std::size_t kStreamBuffer = std::size_t{1} << 16;
class StreamBlocks {
 public:
  StreamBlocks(std::FILE* file, char* buffer) : file_(file) {
    std::setvbuf(file_, buffer, _IOFBF, kStreamBuffer);
  }
  bool next(Block& block) {
    while (pending_skip_ != 0) {
      // Seeking fails on pipes; those are read through instead.
      if (pending_skip_ <= 0x7FFFFFFF &&
          std::fseek(file_, static_cast<long>(pending_skip_), SEEK_CUR) == 0) {
        pending_skip_ = 0;
        break;
      }
      char sink[4096];
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(pending_skip_, sizeof sink));
      const std::size_t got = std::fread(sink, 1, want, file_);
      pending_skip_ -= got;
      if (got < want) return false;
    }
    return std::fread(block.data(), 1, kBlockSize, file_) == kBlockSize;
  }
  void skip(std::uint64_t bytes) { pending_skip_ += bytes; }

 private:
  std::FILE* file_;
  std::uint64_t pending_skip_ = 0;
};

bool sym_signature_is(const Block& block, std::string_view signature) {
  return std::memcmp(block.data(), signature.data(), signature.size()) == 0;
}

std::uint32_t sym_seed() {
  // Any failure of the entropy source only costs the seed, never the load.
  try {
    std::random_device device;
    return device();
  } catch (const std::exception&) {
    return 0x9E3779B9u;
  }
}

// Room for every record the header counts at no more than two thirds load.
void sym_prepare(SymbolTable& table, std::uint32_t record_count) {
  const std::size_t slots =
      std::bit_ceil(std::max<std::size_t>(16, std::size_t{record_count} * 3 / 2 + 1));
  table.index.slots.assign(slots, SymbolSlot{});
  table.index.seed = sym_seed();
  table.entries.reserve(record_count);
  // ROM symbols' names are about a dozen characters long.
  constexpr std::size_t kUsualName = 16;
  table.names.reserve(std::size_t{record_count} * kUsualName);
}

// Stores one record; sym_index then names it for its value.
void sym_store(SymbolTable& table, const std::byte* slot) {
  const char* raw = reinterpret_cast<const char*>(slot);
  // The name ends at its first NUL or blank, in one pass: names are a dozen
  // characters, blank-padded to the field's width.
  std::size_t length = 0;
  while (length < kNameWidth && raw[length] != '\0' && raw[length] != ' ') ++length;
  const std::string_view name(raw, length);
  const std::uint32_t value = be_value(slot + 38, 4);
  const auto offset = static_cast<std::uint32_t>(table.names.size());
  table.names.insert(table.names.end(), name.begin(), name.end());
  table.entries.push_back(
      SymbolEntry{.value = value,
                  .name = (offset << kSymbolNameBits) | static_cast<std::uint32_t>(name.size())});
}

// Names every entry for its value in the index, in file order, so that an
// entry replaces any read before it with the same value. Apart from the
// parsing, the probes of one entry overlap the next ones'.
void sym_index(SymbolTable& table) {
  for (std::uint32_t number = 0; number < table.entries.size(); ++number) {
    const std::uint32_t value = table.entries[number].value;
    const std::uint32_t hash = sym_hash(value, table.index.seed);
    table.index.slots[sym_slot(table, value, hash)] =
        SymbolSlot{sym_tag(hash), static_cast<std::uint16_t>(number + 1)};
  }
}

std::string sym_block_place(std::uint32_t block, std::uint64_t at) {
  return "symbol block " + std::to_string(block) + " (at byte " + std::to_string(at) + ")";
}

template <typename Blocks>
bool sym_parse(Blocks& blocks, SymbolTable& table, std::string* problem) {
  table = SymbolTable{};
  const auto fail = [&](std::string text) {
    table = SymbolTable{};
    return file_problem(problem, std::move(text));
  };
  Block block;
  if (!blocks.next(block)) return fail("is shorter than the 256 bytes of its header");
  if (!sym_signature_is(block, "Saturn3")) return fail("does not begin with \"Saturn3\"");
  const std::uint32_t code_length = be_value(block.data() + 9, 4);
  const std::uint32_t record_count = be_value(block.data() + 13, 2);
  // The code is stored two nibbles to a byte in whole 256-byte blocks; the
  // 32-bit arithmetic matches the linker's own.
  const std::uint32_t code_bytes = ((code_length + 511u) >> 9) * 256u;
  blocks.skip(code_bytes);
  if (record_count == 0) return true;
  sym_prepare(table, record_count);

  std::size_t slot = kBlockSize;
  std::uint32_t handled = 0;
  std::uint32_t block_number = 0;
  bool next_is_record = true;
  do {
    if (slot >= kBlockSize) {
      ++block_number;
      const std::uint64_t at =
          kBlockSize + std::uint64_t{code_bytes} + (block_number - 1) * kBlockSize;
      if (!blocks.next(block)) {
        return fail("ends before " + sym_block_place(block_number, at) + ", after " +
                    std::to_string(handled) + " of the " + std::to_string(record_count) +
                    " records its header counts");
      }
      if (!sym_signature_is(block, "Symb")) {
        return fail("has " + sym_block_place(block_number, at) + " not beginning with \"Symb\"");
      }
      slot = kFirstSlot;
    }
    if (!next_is_record) {
      // The slot continues the record before it; it is neither read nor counted.
      next_is_record = true;
    } else {
      const std::byte* record = block.data() + slot;
      const std::uint32_t type = be_value(record + 36, 2);
      if (type == kSymbolType) sym_store(table, record);
      ++handled;
      next_is_record = (type & 0x8000u) != 0;
    }
    slot += kSlotSize;
  } while (handled < record_count);
  sym_index(table);
  return true;
}

}  // namespace

std::uint32_t be_value(const std::byte* p, int n) {
  if (n <= 0 || n > 4) return 0;
  std::uint32_t value = 0;
  for (int i = 0; i < n; ++i) value = (value << 8) | std::to_integer<std::uint32_t>(p[i]);
  return value;
}

bool sym_load_bytes(std::span<const std::byte> file, SymbolTable& table, std::string* problem) {
  SpanBlocks blocks(file);
  return sym_parse(blocks, table, problem);
}

bool sym_load(const std::string& path, SymbolTable& table, std::string* problem) {
  const std::unique_ptr<char[]> buffer(new char[kStreamBuffer]);
  const FileHandle file = file_open(path, problem);
  if (!file) {
    table = SymbolTable{};
    return false;
  }
  StreamBlocks blocks(file.get(), buffer.get());
  return sym_parse(blocks, table, problem);
}

}  // namespace tindrel
