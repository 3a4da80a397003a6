#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

#include "input/file.h"
#include "input/input.h"

namespace tindrel {
namespace {

constexpr std::size_t kFormBytes = 4;
constexpr std::uint64_t kMaxNibbles = std::numeric_limits<std::uint32_t>::max();
constexpr std::string_view kTooManyNibbles = "holds more nibbles than 32-bit addresses reach";

// Packed when any of the first four bytes has a high nibble, as the format
// tells the two forms apart, and also when any later byte has one: such a
// file cannot hold one nibble a byte, so it is read packed rather than refused.
bool image_is_packed(std::span<const std::uint8_t> bytes) {
  std::uint32_t word = 0;
  for (std::size_t i = 0; i < kFormBytes; ++i) word |= std::uint32_t{bytes[i]} << (8 * i);
  if ((word & 0xF0F0F0F0u) != 0) return true;
  return std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t v) { return v > 15; });
}

// Two nibbles of each of the four bytes of `word`, low nibble first, as the
// eight bytes of the result in memory order.
std::uint64_t image_spread(std::uint32_t word) {
  std::uint64_t s = word;
  s = (s | (s << 16)) & 0x0000FFFF0000FFFFu;
  s = (s | (s << 8)) & 0x00FF00FF00FF00FFu;
  return (s & 0x000F000F000F000Fu) | ((s << 4) & 0x0F000F000F000F00u);
}

// Expands the first `bytes` bytes of `data` to two nibbles each, in place
// from the end, so that every byte is read before its slot is overwritten;
// eight bytes at a time, each group read whole before it is written.
void image_expand(std::uint8_t* data, std::size_t bytes) {
  std::size_t b = bytes;
  while (b % 8 != 0) {
    --b;
    const std::uint8_t v = data[b];
    data[2 * b + 1] = static_cast<std::uint8_t>(v >> 4);
    data[2 * b] = static_cast<std::uint8_t>(v & 15);
  }
  // Wide steps: each group of bytes is copied out before its slots are
  // written, so that the compiler may spread it with vector instructions.
  constexpr std::size_t kWide = 32;
  while (b >= kWide) {
    b -= kWide;
    std::uint8_t in[kWide];
    std::memcpy(in, data + b, kWide);
    std::uint8_t out[2 * kWide];
    for (std::size_t i = 0; i < kWide; ++i) {
      out[2 * i] = static_cast<std::uint8_t>(in[i] & 15);
      out[2 * i + 1] = static_cast<std::uint8_t>(in[i] >> 4);
    }
    std::memcpy(data + 2 * b, out, sizeof out);
  }
  while (b != 0) {
    b -= 8;
    std::uint32_t words[2];
    std::memcpy(words, data + b, sizeof words);
    // Memory order is the value's byte order only on little-endian hosts.
    if constexpr (std::endian::native == std::endian::little) {
      const std::uint64_t out[2] = {image_spread(words[0]), image_spread(words[1])};
      std::memcpy(data + 2 * b, out, sizeof out);
    } else {
      std::uint8_t in[8];
      std::memcpy(in, words, sizeof in);
      for (std::size_t i = 0; i < 8; ++i) {
        data[2 * (b + i)] = static_cast<std::uint8_t>(in[i] & 15);
        data[2 * (b + i) + 1] = static_cast<std::uint8_t>(in[i] >> 4);
      }
    }
  }
}

// `data` holds the file's bytes. Makes it the image, a packed file expanded.
bool image_adopt(ByteBlock&& data, NibbleImage& image, std::string* problem) {
  const std::size_t file_bytes = data.size();
  if (file_bytes <= kFormBytes) {
    return file_problem(problem, "is " + std::to_string(file_bytes) +
                                     " bytes long; an object file needs at least 5");
  }
  const bool packed = image_is_packed(data);
  const std::uint64_t nibbles = packed ? std::uint64_t{file_bytes} * 2 : file_bytes;
  if (nibbles > kMaxNibbles) return file_problem(problem, std::string(kTooManyNibbles));
  if (packed) {
    data.resize(static_cast<std::size_t>(nibbles));
    image_expand(data.data(), file_bytes);
  }
  image.size = static_cast<std::uint32_t>(nibbles);
  image.data = std::move(data);
  return true;
}

}  // namespace

bool image_load_bytes(std::span<const std::byte> file, NibbleImage& image, std::string* problem) {
  if (image.size != 0) return file_problem(problem, "is a second image");
  const auto* first = reinterpret_cast<const std::uint8_t*>(file.data());
  return image_adopt(ByteBlock(first, first + file.size()), image, problem);
}

bool image_load(const std::string& path, NibbleImage& image, std::string* problem, BlockHint hint) {
  if (image.size != 0) return file_problem(problem, "is a second image");
  // A regular file whose first bytes already show it packed is bounded by
  // half the nibble count, and refused before it is read when larger.
  // (A pipe is read once only, so it is not looked into first.)
  std::uint64_t max_bytes = kMaxNibbles;
  std::error_code error;
  if (std::filesystem::is_regular_file(path, error)) {
    const FileHandle file = file_open(path, problem);
    if (!file) return false;
    std::uint8_t first[kFormBytes] = {};
    if (std::fread(first, 1, kFormBytes, file.get()) == kFormBytes &&
        image_is_packed(std::span<const std::uint8_t>(first, kFormBytes))) {
      max_bytes = kMaxNibbles / 2;
    }
  }
  ByteBlock data;
  // Room for the expansion of a packed file, so that it does not move the bytes.
  const FileBound bound{
      .max_bytes = max_bytes, .too_large = kTooManyNibbles, .reserve_factor = 2, .hint = hint};
  if (!file_read_all(path, data, bound, problem)) return false;
  return image_adopt(std::move(data), image, problem);
}

void nib_budget_exhausted() {
  throw ReadLimitExceeded();
}

}  // namespace tindrel
