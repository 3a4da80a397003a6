/*
 * Turns a fuzz case into bytes and reads such bytes back into a run, so encoder and decoder must
 * agree on the order and width of each field. Flags in the first byte say which optional blocks
 * follow; decoding moves a cursor over them, gives up when one is cut short, and leaves the
 * remainder as the object file. The run's methods then derive the code view and argument list,
 * where library call bits outrank the code view byte.
 */
#include "fuzz_input.h"

#include <cstdio>
#include <cstdlib>

#include "support/fixture.h"

namespace tindrel::fuzzing {
namespace {

constexpr std::size_t kControl = 9;
// The sum of the field widths fuzz_encode writes for the block: 2 + 1 + 2 + 3 + 1 + 2 + 1.
constexpr std::size_t kLibraryBlock = 12;
constexpr std::uint8_t kHasLength = 8;
constexpr std::uint8_t kOwnLinker = 16;
constexpr std::uint8_t kRawStart = 32;
constexpr std::uint8_t kHasLibrary = 64;
constexpr std::uint8_t kHasCode = 128;

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Writes the low bytes only, lowest first: 0x1234 in 2 bytes gives 34 12. Keep bytes at 4 or less,
// as a shift by 32 is undefined.
void put_le(std::vector<std::uint8_t>& out, std::uint32_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::string hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", v);
  return text;
}

// Every prolog plus labels at low addresses, one of them multi-line.
const std::vector<std::byte>& builtin_linker() {
  static const std::vector<std::byte> bytes =
      testing::standard_linker({{"START", 0}, {"L10", 0x10}, {"DIR\nX\nENDDIR", 0x20}}).bytes();
  return bytes;
}

}  // namespace

std::vector<std::uint8_t> fuzz_encode(const FuzzCase& c) {
  std::vector<std::uint8_t> out;
  // The mask keeps the selector out of the flag bits. Selector 2 with a raw start and code 1 gives
  // 2 + 32 + 128 = 162.
  out.push_back(static_cast<std::uint8_t>(
      (c.generation_selector & 7) | (c.has_length ? kHasLength : 0) |
      (c.linker != nullptr ? kOwnLinker : 0) | (c.raw_start ? kRawStart : 0) |
      (c.library ? kHasLibrary : 0) | (c.code != 0 ? kHasCode : 0)));
  put_le(out, c.start, 4);
  put_le(out, c.length, 4);
  if (c.code != 0) put_le(out, c.code, 1);
  if (c.library) {
    const LibraryCalls& l = *c.library;
    put_le(out, l.calls, 2);
    put_le(out, l.reads_per_nibble, 1);
    put_le(out, l.reads_base, 2);
    put_le(out, l.text_bytes, 3);
    put_le(out, l.stop_after, 1);
    put_le(out, l.reference, 2);
    put_le(out, static_cast<std::uint8_t>(l.generation), 1);
  }
  // The size field has 16 bits, so a linker file must stay within 65535 bytes to be split from the
  // image again.
  if (c.linker != nullptr) {
    put_le(out, static_cast<std::uint32_t>(c.linker->size()), 2);
    for (std::byte b : *c.linker) out.push_back(std::to_integer<std::uint8_t>(b));
  }
  for (std::byte b : c.image) out.push_back(std::to_integer<std::uint8_t>(b));
  return out;
}

std::optional<FuzzRun> fuzz_decode(std::span<const std::uint8_t> data) {
  if (data.size() < kControl) return std::nullopt;
  const std::uint8_t control = data[0];
  const std::uint8_t* const p = data.data();
  std::size_t at = kControl;
  FuzzRun run;
  if (control & kHasCode) {
    if (data.size() < at + 1) return std::nullopt;
    run.code = static_cast<std::uint8_t>(p[at] % 3);
    at += 1;
  }
  if (control & kHasLibrary) {
    if (data.size() < at + kLibraryBlock) return std::nullopt;
    const std::uint8_t* b = p + at;
    LibraryCalls& l = run.library;
    l.calls = le16(b);
    l.reads_per_nibble = b[2];
    l.reads_base = le16(b + 3);
    // The four bytes read include stop_after as the highest; the mask drops it.
    l.text_bytes = le32(b + 5) & 0xFFFFFF;
    l.stop_after = b[8];
    l.reference = le16(b + 9);
    l.generation = static_cast<std::int8_t>(b[11]);
    at += kLibraryBlock;
  }
  if (control & kOwnLinker) {
    if (data.size() < at + 2) return std::nullopt;
    const std::size_t n = le16(p + at);
    at += 2;
    // A size of 0 passes and gives an empty linker file, not the built-in one.
    if (data.size() < at + n) return std::nullopt;
    run.linker.assign(reinterpret_cast<const std::byte*>(p + at),
                      reinterpret_cast<const std::byte*>(p + at + n));
    at += n;
  } else {
    run.linker = builtin_linker();
  }
  run.image.assign(reinterpret_cast<const std::byte*>(p + at),
                   reinterpret_cast<const std::byte*>(p + data.size()));
  static constexpr const char* kGenerations[] = {"1", "2", "3", "4", "5", "0", "6", "3x"};
  run.generation = kGenerations[control & 7];
  run.start = le32(p + 1);
  // Two addresses per image byte, plus one: 3 bytes give a start from 0 to 6. The one also keeps
  // the divisor above zero for an empty image.
  if (!(control & kRawStart)) run.start %= static_cast<std::uint32_t>(run.image.size() * 2 + 1);
  run.length = le32(p + 5);
  run.has_length = (control & kHasLength) != 0;
  // Made after the modulo, so the command line and the library calls get the same start.
  run.start_text = hex(run.start);
  run.length_text = hex(run.length);
  return run;
}

bool FuzzRun::bad_code_view() const {
  return (library.calls & kCodeAsm) != 0 && (library.calls & kCodeFlow) != 0;
}

CodeView FuzzRun::code_view() const {
  if ((library.calls & kCodeFlow) != 0) return CodeView::kFlow;
  if ((library.calls & kCodeAsm) != 0) return CodeView::kAsm;
  // Without library calls, the code view byte picks the view.
  return code == 1 ? CodeView::kAsm : code == 2 ? CodeView::kFlow : CodeView::kHex;
}

// The views of the generation, start and length point into this run's strings, so the run must
// outlive them unchanged.
std::vector<std::string_view> FuzzRun::args() const {
  std::vector<std::string_view> out = {"tindrel"};
  // Tested first because code_view() answers kFlow when both bits are set.
  if (bad_code_view()) {
    out.push_back("--code=hexa");
  } else if (code_view() == CodeView::kAsm) {
    out.push_back("--code=asm");
  } else if (code_view() == CodeView::kFlow && code == 2) {
    // The option's other spelling, as two arguments.
    out.insert(out.end(), {"-c", "flow"});
  } else if (code_view() == CodeView::kFlow) {
    // Reached when the library calls ask for flow and the code byte is 0 or 1.
    out.push_back("--code=flow");
  }
  out.insert(out.end(), {"link.o", generation, "image.bin", start_text});
  if (has_length) out.push_back(length_text);
  return out;
}

unsigned fuzz_threads() {
  // The environment is read once, on the first call; counts outside 1 to 64 fall back to 1.
  static const unsigned threads = [] {
    const char* count = std::getenv("TINDREL_THREADS");
    if (count == nullptr) return 1u;
    const Number read = read_number(count, NumberBase::kDecimal);
    return read.value > 0 && read.value <= 64 ? static_cast<unsigned>(read.value) : 1u;
  }();
  return threads;
}

void fuzz_fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

}  // namespace tindrel::fuzzing
