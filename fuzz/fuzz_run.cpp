// Runs the whole tool in-process on one fuzz input.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/run.h"
#include "fuzz_input.h"
#include "support/fixture.h"

namespace tindrel::fuzzing {
namespace {

constexpr std::size_t kControl = 9;
constexpr std::uint64_t kFuzzReadsPerNibble = 16;
constexpr std::uint64_t kFuzzReadsBase = std::uint64_t{1} << 14;

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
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
  std::vector<std::uint8_t> out(kControl);
  out[0] = static_cast<std::uint8_t>((c.generation_selector & 7) | (c.has_length ? 8 : 0) |
                                     (c.linker != nullptr ? 16 : 0) | (c.raw_start ? 32 : 0));
  for (std::size_t i = 0; i < 4; ++i) {
    out[1 + i] = static_cast<std::uint8_t>(c.start >> (8 * i));
    out[5 + i] = static_cast<std::uint8_t>(c.length >> (8 * i));
  }
  if (c.linker != nullptr) {
    out.push_back(static_cast<std::uint8_t>(c.linker->size()));
    out.push_back(static_cast<std::uint8_t>(c.linker->size() >> 8));
    for (std::byte b : *c.linker) out.push_back(std::to_integer<std::uint8_t>(b));
  }
  for (std::byte b : c.image) out.push_back(std::to_integer<std::uint8_t>(b));
  return out;
}

}  // namespace tindrel::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tindrel;
  using namespace tindrel::fuzzing;
  if (size < kControl) return 0;
  const std::uint8_t control = data[0];
  std::size_t at = kControl;
  std::vector<std::byte> linker = builtin_linker();
  if (control & 16) {
    if (size < at + 2) return 0;
    const std::size_t n = data[at] | std::size_t{data[at + 1]} << 8;
    at += 2;
    if (size < at + n) return 0;
    linker.assign(reinterpret_cast<const std::byte*>(data + at),
                  reinterpret_cast<const std::byte*>(data + at + n));
    at += n;
  }
  std::vector<std::byte> image(reinterpret_cast<const std::byte*>(data + at),
                               reinterpret_cast<const std::byte*>(data + size));
  const char* generations[] = {"1", "2", "3", "4", "5", "0", "6", "3x"};
  std::uint32_t start = le32(data + 1);
  if (!(control & 32)) start %= static_cast<std::uint32_t>(image.size() * 2 + 1);
  const std::string start_text = hex(start);
  const std::string length_text = hex(le32(data + 5));

  std::vector<std::string_view> args = {"tindrel", "link.o", generations[control & 7], "image.bin",
                                        start_text};
  if (control & 8) args.push_back(length_text);
  RunInputs inputs =
      testing::memory_inputs({{"link.o", std::move(linker)}, {"image.bin", std::move(image)}});
  // A read budget scaled to inputs of a few kilobytes instead of the tool's
  // own, which is sized for whole ROMs: the same code runs into the same
  // bound, a thousand times sooner.
  inputs.reads_per_nibble = kFuzzReadsPerNibble;
  inputs.reads_base = kFuzzReadsBase;
  const testing::RunResult result = testing::run_capture(args, inputs);
  if (result.exit_code < 0 || result.exit_code > 2) std::abort();
  return 0;
}
