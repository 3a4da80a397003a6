// The fuzz input format, read the same way by both targets: a control block
// that picks the run's arguments, an optional block of library calls, an
// optional linker file of the input's own, then the object file.
//
//   byte 0      bits 0-2 generation selector (0-4 -> 1-5, 5 -> 0, 6 -> 6, 7 -> "3x")
//               bit 3 a length argument follows, bit 4 own linker file,
//               bit 5 the start address is taken raw (else modulo the image),
//               bit 6 a block of library calls follows,
//               bit 7 a code view byte follows
//   bytes 1-4   start address, little-endian
//   bytes 5-8   length, little-endian
//   [1 byte     the code view: 0 hex, 1 asm, 2 flow (modulo 3), where the
//               library calls ask for none]
//   [12 bytes   library calls, see LibraryCalls; the listing target reads only
//               the code view from them]
//   [2 bytes    linker file size n, little-endian, then n bytes]
//   the rest    the object file
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tindrel/tindrel.h"

namespace tindrel::fuzzing {

// The calls the library target makes besides its walk of the range, one bit
// each in LibraryCalls::calls. Of the second walks (kVisitWalk, kReferences,
// kNoText) only the first asked for is made.
enum LibraryCall : std::uint16_t {
  kOddLimits = 1 << 0,       // the limits below instead of the fuzz budget
  kMoveDecoder = 1 << 1,     // work on a decoder moved into, probe the one moved from
  kMoveWalk = 1 << 2,        // move the walk half-way, probe the one moved from
  kDefaultObjects = 1 << 3,  // probe a default Walk
  kStartPastEnd = 1 << 4,    // walks whose start lies past their end or the image's
  kDecodeRoots = 1 << 5,     // decode() the first entries' addresses
  kVisitWalk = 1 << 6,       // the walk with a visitor, stopped after `stop_after` entries
                             // (0: one past those compared with the pulled walk)
  kReferences = 1 << 7,      // where `reference` is used and defined in the range
  kNoText = 1 << 8,          // the walk without text
  kRawGeneration = 1 << 9,   // the generation is `generation`, whatever it is
  kCodeAsm = 1 << 10,        // machine code in the asm view (the command line's --code=asm)
  kCodeFlow = 1 << 11,       // in the flow view; with kCodeAsm, a view the command line refuses
  kDisassemble = 1 << 12,    // a linear sweep of instructions over the range
};

struct LibraryCalls {
  std::uint16_t calls = 0;
  std::uint8_t reads_per_nibble = 0;  // with kOddLimits
  std::uint16_t reads_base = 0;       // with kOddLimits, in units of 16 nibbles
  std::uint32_t text_bytes = 0;       // with kOddLimits, 24 bits
  std::uint8_t stop_after = 0;
  std::uint16_t reference = 0;  // an address, or with its top bit a symbol's index
  std::int8_t generation = 0;
};

// An input to write (the seeds).
struct FuzzCase {
  std::uint8_t generation_selector = 2;
  bool has_length = false;
  bool raw_start = true;
  std::uint8_t code = 0;  // the code view: 0 hex (no byte written), 1 asm, 2 flow
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  std::optional<LibraryCalls> library;
  const std::vector<std::byte>* linker = nullptr;  // null: the built-in one
  std::vector<std::byte> image;
};

std::vector<std::uint8_t> fuzz_encode(const FuzzCase& c);

// An input read back: the command line's arguments, its two files, and the
// library calls (none when the input has no block of them).
struct FuzzRun {
  std::string generation;
  std::string start_text;
  std::string length_text;
  bool has_length = false;
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  LibraryCalls library;
  std::uint8_t code = 0;  // the code view: 0 hex, 1 asm, 2 flow
  std::vector<std::byte> linker;
  std::vector<std::byte> image;

  // The command line, program name first, with the code view's option when
  // the library calls ask for one.
  std::vector<std::string_view> args() const;
  // Whether the code view asked for is one the command line refuses.
  bool bad_code_view() const;
  // The view asked for (kFlow for the one the command line refuses).
  CodeView code_view() const;
};

// Nothing for an input too short for its own blocks.
std::optional<FuzzRun> fuzz_decode(std::span<const std::uint8_t> data);

// The read budget both targets run with: scaled to inputs of a few kilobytes
// instead of the tool's own, which is sized for whole ROMs, so that the same
// code runs into the same bound a thousand times sooner.
inline constexpr std::uint64_t kFuzzReadsPerNibble = 16;
inline constexpr std::uint64_t kFuzzReadsBase = std::uint64_t{1} << 14;

// The threads of the library's listings under test: TINDREL_THREADS when it
// names a count, else 1. With more, each input is also listed on several
// threads and compared with its listing on one (the command line's, in the
// listing target), at the cost of starting the threads for every input.
unsigned fuzz_threads();

// Reports a broken check on standard error and aborts, so that libFuzzer
// keeps the input.
[[noreturn]] void fuzz_fail(const std::string& what);

}  // namespace tindrel::fuzzing
