#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>

#include "input/input.h"

namespace tindrel {
namespace {

constexpr std::size_t kFormBytes = 4;

// Packed when any of the first four bytes has a high nibble: an unpacked
// image holds one nibble per byte, so its high nibbles are all zero.
bool image_is_packed(const std::uint8_t* first4) {
  std::uint32_t word = 0;
  for (std::size_t i = 0; i < kFormBytes; ++i) word |= std::uint32_t{first4[i]} << (8 * i);
  return (word & 0xF0F0F0F0u) != 0;
}

// The zeroed nibble buffer for a file of `file_bytes` bytes that begins with
// `first4`, its form decided and those bytes copied in; nothing when its
// nibbles do not fit the 32-bit nibble addresses.
std::optional<std::vector<std::uint8_t>> image_allocate(const std::uint8_t* first4,
                                                        std::uint64_t file_bytes, bool& packed) {
  packed = image_is_packed(first4);
  const std::uint64_t nibbles = packed ? file_bytes * 2 : file_bytes;
  if (nibbles > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  std::vector<std::uint8_t> data(static_cast<std::size_t>(nibbles));
  std::memcpy(data.data(), first4, kFormBytes);
  return data;
}

// `data` holds the file's bytes at its start and is already sized to the
// nibble count. Expands a packed file in place from the end, so that every
// byte is read before its slot is overwritten, and refuses an unpacked file
// holding a value above 15: no nibble can have it.
bool image_adopt(std::vector<std::uint8_t>&& data, std::size_t file_bytes, bool packed) {
  if (packed) {
    for (std::size_t b = file_bytes; b-- > 0;) {
      const std::uint8_t v = data[b];
      data[2 * b + 1] = static_cast<std::uint8_t>(v >> 4);
      data[2 * b] = static_cast<std::uint8_t>(v & 15);
    }
  } else if (std::any_of(data.begin(), data.end(), [](std::uint8_t v) { return v > 15; })) {
    return false;
  }
  g_state.image.size = static_cast<std::uint32_t>(data.size());
  g_state.image.data = std::move(data);
  return true;
}

}  // namespace

bool image_load_bytes(std::span<const std::byte> file) {
  if (g_state.image.size != 0) return false;
  if (file.size() <= kFormBytes) return false;
  bool packed = false;
  auto data =
      image_allocate(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), packed);
  if (!data) return false;
  std::memcpy(data->data(), file.data(), file.size());
  return image_adopt(std::move(*data), file.size(), packed);
}

bool image_load(const std::string& path) {
  if (g_state.image.size != 0) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size <= static_cast<std::streamoff>(kFormBytes)) return false;
  in.seekg(0, std::ios::beg);
  std::uint8_t first4[kFormBytes];
  if (!in.read(reinterpret_cast<char*>(first4), kFormBytes)) return false;
  bool packed = false;
  auto data = image_allocate(first4, static_cast<std::uint64_t>(size), packed);
  if (!data) return false;
  // The body must arrive whole: a short read is a failed load, not an image
  // that silently reads as zeros.
  const auto rest = static_cast<std::streamsize>(size - static_cast<std::streamoff>(kFormBytes));
  if (!in.read(reinterpret_cast<char*>(data->data() + kFormBytes), rest) || in.gcount() != rest) {
    return false;
  }
  return image_adopt(std::move(*data), static_cast<std::size_t>(size), packed);
}

void image_free() {
  g_state.image = NibbleImage{};
}

void nib_skip(std::uint32_t& cursor, std::uint32_t n) {
  g_state.nibbles_read += n;
  cursor = static_cast<std::uint32_t>((std::uint64_t{cursor} + n) % g_state.image.size);
}

std::uint32_t nib_offset(std::uint32_t position, std::uint32_t n) {
  return static_cast<std::uint32_t>((std::uint64_t{position} + n) % g_state.image.size);
}

std::uint32_t nib_peek_field(std::uint32_t cursor, std::uint32_t n) {
  const std::uint64_t read_before = g_state.nibbles_read;
  const std::uint32_t value = nib_field(cursor, n);
  g_state.nibbles_read = read_before;
  return value;
}

}  // namespace tindrel
