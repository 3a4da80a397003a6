// The two inputs of a run: the symbol table read from the linker file and the
// nibble image loaded from the object file, plus the generation mask. They are
// process-wide, live in `g_state` alone, and `state_reset` empties them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tindrel {

struct SymbolEntry {
  std::string name;
  std::uint32_t value = 0;
};

// Keyed by value modulo the bucket count; within a bucket later entries win.
struct SymbolTable {
  static constexpr std::uint32_t kBuckets = 199;
  std::array<std::vector<SymbolEntry>, kBuckets> buckets;
};

// One nibble (0 to 15) per byte, in address order.
struct NibbleImage {
  std::vector<std::uint8_t> data;
  std::uint32_t size = 0;
};

struct ProcessState {
  std::uint32_t rpl_mask = 0;  // 1, 3, 7, 15 or 31 for generations 1 to 5
  SymbolTable symbols;
  NibbleImage image;
  // Nibbles read or skipped through the readers: the true work done, which
  // bounds composites whose cursor wraps round the image.
  std::uint64_t nibbles_read = 0;
  // When not 0, decoding stops with ReadLimitExceeded once `nibbles_read`
  // passes it: a hostile image can make failing objects be decoded again
  // from every few nibbles, and the run must still end.
  std::uint64_t read_limit = 0;
};

struct ReadLimitExceeded : std::runtime_error {
  ReadLimitExceeded() : std::runtime_error("nibble read limit exceeded") {}
};

extern ProcessState g_state;

void state_reset();

// Unsigned big-endian value of n bytes (n of 1 to 4; otherwise 0).
std::uint32_t be_value(const std::byte* p, int n);

// Loaders return true on success; on failure they print nothing and leave
// their table or image empty. They add to what is loaded (symbols) or refuse a
// second image.
[[nodiscard]] bool sym_load(const std::string& path);
[[nodiscard]] bool sym_load_bytes(std::span<const std::byte> file);
std::optional<std::string_view> sym_find(std::uint32_t value);
void sym_free();

[[nodiscard]] bool image_load(const std::string& path);
[[nodiscard]] bool image_load_bytes(std::span<const std::byte> file);
void image_free();

// Moves the cursor n nibbles on as a read of them would; for nib_field.
void nib_skip(std::uint32_t& cursor, std::uint32_t n);

// REQUIRES: an image is loaded. Reads wrap past the last nibble to nibble 0;
// a cursor at or beyond the size reads at cursor mod size. Defined here so
// that the decoders' inner loops inline them.
inline std::uint8_t nib_next(std::uint32_t& cursor) {
  const NibbleImage& image = g_state.image;
  if (cursor >= image.size) cursor %= image.size;
  const std::uint8_t value = image.data[cursor];
  cursor = cursor + 1 == image.size ? 0 : cursor + 1;
  ++g_state.nibbles_read;
  return value;
}

// n nibbles, first read least significant; the value is meaningful for n <= 8
// and the cursor always ends n nibbles on (mod size).
inline std::uint32_t nib_field(std::uint32_t& cursor, std::uint32_t n) {
  std::uint32_t result = 0;
  const std::uint32_t read = n < 8 ? n : 8;
  for (std::uint32_t i = 0; i < read; ++i) result |= std::uint32_t{nib_next(cursor)} << (4 * i);
  // Past eight nibbles the value carries no meaning; only the move matters.
  if (n > read) nib_skip(cursor, n - read);
  return result;
}

// The position n nibbles on from `position`, wrapping like the readers.
// Reads nothing: moving a copy of a cursor is no work done.
std::uint32_t nib_offset(std::uint32_t position, std::uint32_t n);
// A look ahead: the field at a copy of the cursor. It is not counted in
// `nibbles_read`, since the same nibbles are read again when decoded.
std::uint32_t nib_peek_field(std::uint32_t cursor, std::uint32_t n);

}  // namespace tindrel
