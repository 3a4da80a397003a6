// The two inputs of a run, the symbol table read from the linker file and the
// nibble image loaded from the object file, and the nibble reader through
// which every decoder and the listing read the image. All are values that
// their caller owns; nothing here is process-wide.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace tindrel {

// One stored symbol: its value, and where its name lies among the table's
// names, packed one after another. Eight bytes, so that a ROM's symbols and
// their names stay in the processor's cache as the listing looks up every
// object's prolog among them.
inline constexpr std::size_t kSymbolNameWidth = 36;
inline constexpr std::uint32_t kSymbolNameBits = 6;  // for the length, at most 36
static_assert(kSymbolNameWidth < (1u << kSymbolNameBits));
struct SymbolEntry {
  std::uint32_t value = 0;
  std::uint32_t name = 0;  // the offset in `names`, shifted past the length
};

// Open addressing by value over the entries: a lookup probes a few slots
// however many records share a value or would share a bucket. A slot is four
// bytes, a tag from the value's hash and the entry, so that the index of a
// ROM's symbols stays in cache. The hash is seeded per table, so no linker
// file can be written to make values collide.
struct SymbolSlot {
  std::uint16_t tag = 0;
  std::uint16_t entry = 0;  // entry number + 1 (a file holds at most 65,535 records); 0 is empty
};
struct SymbolIndex {
  std::vector<SymbolSlot> slots;  // a power of two, at most two thirds full
  std::uint32_t seed = 0;
};

struct SymbolTable {
  std::vector<SymbolEntry> entries;  // every stored record, in file order
  std::vector<char> names;           // the entries' names, in their order
  SymbolIndex index;                 // the entry read last for each value
};

// Takes a vector's storage as large_block_alloc does, so that an image's
// block is all in huge pages.
template <typename T>
struct LargeBlockAllocator {
  using value_type = T;
  LargeBlockAllocator() = default;
  template <typename U>
  LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
    std::size_t bytes = n * sizeof(T);
    void* const block = large_block_alloc(bytes);
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t) noexcept { std::free(block); }
  friend bool operator==(const LargeBlockAllocator&, const LargeBlockAllocator&) noexcept {
    return true;
  }
};
// The bytes of a file read whole, and an image's nibbles.
using ByteBlock = std::vector<std::uint8_t, LargeBlockAllocator<std::uint8_t>>;

// One nibble (0 to 15) per byte, in address order.
struct NibbleImage {
  ByteBlock data;
  std::uint32_t size = 0;
};

// Nibbles read or skipped through the readers: the true work done, which
// bounds composites whose cursor wraps round the image. Decoding stops with
// ReadLimitExceeded once `used` passes `limit` (by default none): a hostile
// image can make failing objects be decoded again from every few nibbles,
// and the run must still end.
struct ReadBudget {
  std::uint64_t used = 0;
  std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
};

struct ReadLimitExceeded : std::runtime_error {
  ReadLimitExceeded() : std::runtime_error("nibble read limit exceeded") {}
};

// The image as the readers see it, and the work done through them. A reader
// refers to the image, which must outlive it.
struct NibbleReader {
  const std::uint8_t* nibbles = nullptr;
  std::uint32_t size = 0;
  ReadBudget budget;
  // Times a read or a move passed the end of the image and went on from 0.
  std::uint32_t wraps = 0;
};

inline NibbleReader nib_reader(const NibbleImage& image) {
  return NibbleReader{.nibbles = image.data.data(), .size = image.size, .budget = {}};
}

// A hint to the host about a large block that is about to be filled, such as
// backing it with huge pages; the host decides. Null gives no hint.
using BlockHint = void (*)(void* block, std::size_t bytes);

// Unsigned big-endian value of n bytes (n of 1 to 4; otherwise 0).
std::uint32_t be_value(const std::byte* p, int n);

// Loaders return true on success; on failure they leave their table or image
// empty and, when `problem` is given, say there what was wrong with the file.
[[nodiscard]] bool sym_load(const std::string& path, SymbolTable& table,
                            std::string* problem = nullptr);
[[nodiscard]] bool sym_load_bytes(std::span<const std::byte> file, SymbolTable& table,
                                  std::string* problem = nullptr);
// `hint`, when given, hears of the image's block before it is filled.
[[nodiscard]] bool image_load(const std::string& path, NibbleImage& image,
                              std::string* problem = nullptr, BlockHint hint = nullptr);
[[nodiscard]] bool image_load_bytes(std::span<const std::byte> file, NibbleImage& image,
                                    std::string* problem = nullptr);

inline std::uint32_t sym_hash(std::uint32_t value, std::uint32_t seed) {
  std::uint32_t h = value ^ seed;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return h;
}

inline constexpr std::uint32_t kNoSymbol = 0xFFFFFFFFu;

// The low bits of the hash pick the first slot, the high 16 its tag.
inline std::uint16_t sym_tag(std::uint32_t hash) {
  return static_cast<std::uint16_t>(hash >> 16);
}

// The slot that holds `value` (whose hash is `hash`), or the empty slot where
// it would go. REQUIRES: the index has slots.
inline std::size_t sym_slot(const SymbolTable& table, std::uint32_t value, std::uint32_t hash) {
  const std::vector<SymbolSlot>& slots = table.index.slots;
  const std::size_t mask = slots.size() - 1;
  const std::uint16_t tag = sym_tag(hash);
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const SymbolSlot slot = slots[i];
    if (slot.entry == 0 || (slot.tag == tag && table.entries[slot.entry - 1u].value == value)) {
      return i;
    }
  }
}

// The number of the entry read last with this value, or kNoSymbol.
inline std::uint32_t sym_lookup(const SymbolTable& table, std::uint32_t value) {
  if (table.index.slots.empty()) return kNoSymbol;
  const std::uint32_t hash = sym_hash(value, table.index.seed);
  const std::uint32_t entry = table.index.slots[sym_slot(table, value, hash)].entry;
  return entry == 0 ? kNoSymbol : entry - 1u;
}

inline std::string_view sym_name(const SymbolTable& table, std::uint32_t entry) {
  const std::uint32_t name = table.entries[entry].name;
  return std::string_view(table.names.data() + (name >> kSymbolNameBits),
                          name & ((1u << kSymbolNameBits) - 1));
}

// How many bytes may be read from the start of `name`, one of the table's
// names, on: the names from it to the end.
inline std::size_t sym_name_reach(const SymbolTable& table, std::string_view name) {
  return table.names.size() - static_cast<std::size_t>(name.data() - table.names.data());
}

// The name of the symbol read last with this value, or nothing.
inline std::optional<std::string_view> sym_find(const SymbolTable& table, std::uint32_t value) {
  const std::uint32_t entry = sym_lookup(table, value);
  if (entry == kNoSymbol) return std::nullopt;
  return sym_name(table, entry);
}

// The position a cursor stands for: one at or beyond the size reads at
// cursor mod size. Every reader wraps through these two.
inline std::uint32_t nib_wrap(NibbleReader& reader, std::uint32_t position) {
  if (position < reader.size) return position;
  ++reader.wraps;
  return position % reader.size;
}
// The position after `position`, which lies inside the image.
inline std::uint32_t nib_step(NibbleReader& reader, std::uint32_t position) {
  if (position + 1 != reader.size) return position + 1;
  ++reader.wraps;
  return 0;
}

// REQUIRES: the image is not empty. Reads wrap past the last nibble to nibble 0.
inline std::uint8_t nib_next(NibbleReader& reader, std::uint32_t& cursor) {
  cursor = nib_wrap(reader, cursor);
  const std::uint8_t value = reader.nibbles[cursor];
  cursor = nib_step(reader, cursor);
  ++reader.budget.used;
  return value;
}

[[noreturn]] void nib_budget_exhausted();

// Ends decoding with ReadLimitExceeded once the work done passes the limit.
inline void nib_check_budget(const NibbleReader& reader) {
  if (reader.budget.used > reader.budget.limit) nib_budget_exhausted();
}

// Counts n nibbles as read. Long reads are checked against the limit as they
// happen, so that one huge length field cannot run far past it.
inline void nib_count(NibbleReader& reader, std::uint32_t n) {
  reader.budget.used += n;
  nib_check_budget(reader);
}

// n nibbles into `out`, as n calls of nib_next would read them.
inline void nib_read(NibbleReader& reader, std::uint32_t& cursor, std::uint32_t n,
                     std::uint8_t* out) {
  cursor = nib_wrap(reader, cursor);
  nib_count(reader, n);
  const std::uint8_t* const nibbles = reader.nibbles;
  if (n < reader.size - cursor) {
    // The common case, clear of the end: a plain copy.
    for (std::uint32_t i = 0; i < n; ++i) out[i] = nibbles[cursor + i];
    cursor += n;
    return;
  }
  std::uint32_t at = cursor;
  for (std::uint32_t i = 0; i < n; ++i) {
    out[i] = nibbles[at];
    at = nib_step(reader, at);
  }
  cursor = at;
}

// The n nibbles from `position` on, which must all lie before the end of the
// image, counted as read: for the listing's columns, which never wrap.
inline const std::uint8_t* nib_span(NibbleReader& reader, std::uint32_t position, std::uint32_t n) {
  reader.budget.used += n;
  return reader.nibbles + position;
}

// The position n nibbles on from `position`, wrapping like the readers.
// Reads nothing: moving a copy of a cursor is no work done.
inline std::uint32_t nib_offset(NibbleReader& reader, std::uint32_t position, std::uint32_t n) {
  const std::uint64_t reach = std::uint64_t{position} + n;
  if (reach >= reader.size) ++reader.wraps;
  return static_cast<std::uint32_t>(reach % reader.size);
}

// Moves the cursor n nibbles on as a read of them would.
inline void nib_skip(NibbleReader& reader, std::uint32_t& cursor, std::uint32_t n) {
  nib_count(reader, n);
  cursor = nib_offset(reader, cursor, n);
}

// n nibbles, first read least significant; the value is meaningful for n <= 8
// and the cursor always ends n nibbles on (mod size).
inline std::uint32_t nib_field(NibbleReader& reader, std::uint32_t& cursor, std::uint32_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    // Clear of the end, up to eight nibbles come in one load, folded pairwise.
    if (n <= 8 && cursor < reader.size && reader.size - cursor >= 8) [[likely]] {
      std::uint64_t word = 0;
      std::memcpy(&word, reader.nibbles + cursor, sizeof word);
      word = (word | (word >> 4)) & 0x00FF00FF00FF00FFu;
      word = (word | (word >> 8)) & 0x0000FFFF0000FFFFu;
      word = (word | (word >> 16)) & 0x00000000FFFFFFFFu;
      reader.budget.used += n;
      cursor += n;
      if (cursor == reader.size) {
        ++reader.wraps;
        cursor = 0;
      }
      return n == 8 ? static_cast<std::uint32_t>(word)
                    : static_cast<std::uint32_t>(word) & ((1u << (4 * n)) - 1);
    }
  }
  std::uint32_t result = 0;
  const std::uint32_t read = n < 8 ? n : 8;
  for (std::uint32_t i = 0; i < read; ++i) {
    result |= std::uint32_t{nib_next(reader, cursor)} << (4 * i);
  }
  // Past eight nibbles the value carries no meaning; only the move matters.
  if (n > read) nib_skip(reader, cursor, n - read);
  return result;
}

// A look ahead: the field at a copy of the cursor. It is not counted as work,
// since the same nibbles are read again when decoded.
inline std::uint32_t nib_peek_field(NibbleReader& reader, std::uint32_t cursor, std::uint32_t n) {
  const std::uint64_t used = reader.budget.used;
  const std::uint32_t value = nib_field(reader, cursor, n);
  reader.budget.used = used;
  return value;
}

}  // namespace tindrel
