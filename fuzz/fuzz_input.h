// The fuzz input format: a control block that picks the run's arguments, an
// optional linker file of the input's own, then the object file.
//
//   byte 0      bits 0-2 generation selector (0-4 -> 1-5, 5 -> 0, 6 -> 6, 7 -> "3x")
//               bit 3 a length argument follows, bit 4 own linker file,
//               bit 5 the start address is taken raw (else modulo the image),
//               bits 6-7 the code view (0 hex, 1 asm, 2 and 3 flow)
//   bytes 1-4   start address, little-endian
//   bytes 5-8   length, little-endian
//   [bytes 9-10 linker file size n, little-endian, then n bytes]
//   the rest    the object file
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tindrel::fuzzing {

struct FuzzCase {
  std::uint8_t generation_selector = 2;
  bool has_length = false;
  bool raw_start = true;
  std::uint8_t code = 0;  // the code view: 0 hex, 1 asm, 2 flow
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  const std::vector<std::byte>* linker = nullptr;  // null: the built-in one
  std::vector<std::byte> image;
};

std::vector<std::uint8_t> fuzz_encode(const FuzzCase& c);

}  // namespace tindrel::fuzzing
