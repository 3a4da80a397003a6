// Runs the whole tool in-process on one fuzz input.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/run.h"
#include "decode/decode.h"
#include "fuzz_input.h"
#include "support/fixture.h"
#include "support/tree_check.h"
#include "tindrel/tindrel.h"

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

[[noreturn]] void fuzz_fail(const std::string& what) {
  std::fprintf(stderr, "library check failed: %s\n", what.c_str());
  std::abort();
}

// The same run through the public library: the listing must be the command
// line's bytes, and every entry of the walk a sound tree whose root text is
// the object as rendered on its own.
void fuzz_check_library(const std::vector<std::byte>& linker, const std::vector<std::byte>& image,
                        std::span<const std::string_view> args, CodeView code,
                        const testing::RunResult& run) {
  Symbols symbols;
  Image loaded;
  if (!load_symbols_bytes(linker, symbols).ok() || !load_image_bytes(image, loaded).ok()) {
    if (run.exit_code == 0) fuzz_fail("the library refused inputs the command line listed");
    return;
  }
  const std::int64_t generation = read_number(args[2], NumberBase::kDecimal).value;
  Decoder decoder(symbols, loaded,
                  generation < 1 || generation > 5 ? 0 : static_cast<int>(generation));
  decoder.set_limits(Limits{.reads_per_nibble = kFuzzReadsPerNibble,
                            .reads_base = kFuzzReadsBase,
                            .text_bytes = Limits{}.text_bytes});
  decoder.set_code(code);
  const auto start =
      static_cast<std::uint32_t>(read_number(args[4], NumberBase::kHexadecimal).value);
  std::optional<std::uint32_t> length;
  if (args.size() == 6) {
    length = static_cast<std::uint32_t>(read_number(args[5], NumberBase::kHexadecimal).value);
  }
  std::string listing;
  const Status listed = decoder.listing(start, length, listing);
  if (listed.ok() != (run.exit_code == 0)) fuzz_fail("listing status: " + listed.message());
  if (listed.ok() && listing != run.out) fuzz_fail("the listing differs from the command line's");
  // Warnings may come first; the reason is the last line.
  if (!listed.ok() && !run.err.ends_with("tindrel: " + listed.message() + "\n") &&
      listed.code() != StatusCode::kInvalidArgument) {
    fuzz_fail("the reason differs: " + listed.message() + " / " + run.err);
  }
  if (!listed.ok()) return;

  // The objects rendered alone, in a context of their own.
  SymbolTable table;
  NibbleImage nibbles;
  (void)sym_load_bytes(linker, table);
  (void)image_load_bytes(image, nibbles);
  DecodeContext alone = decode_context(nibbles, table, (1u << generation) - 1);
  // The walk over what the listing listed: its range, or its one object.
  Walk walk = decoder.walk(start, length);
  for (Entry entry; walk.next(entry);) {
    if (entry.row != Row::kObject) {
      // A code block's row: an instruction lies in the image and is one to
      // 21 nibbles, with the text its flow calls for.
      const Instruction& i = entry.instruction;
      if (code == CodeView::kHex) fuzz_fail("a code row in the hex view");
      if (entry.row == Row::kInstruction &&
          (i.size == 0 || i.size > 21 || i.address + i.size > loaded.size() ||
           i.address != entry.address || i.text.empty() ||
           (i.flow == Flow::kStop) != i.text.starts_with("NIBHEX  "))) {
        fuzz_fail("an instruction row out of shape at " + hex(entry.address));
      }
      continue;
    }
    if (std::string fault = testing::tree_fault(entry.object, loaded.size()); !fault.empty()) {
      fuzz_fail(fault);
    }
    if (entry.object.address() != entry.address)
      fuzz_fail("the root is not at its entry's address");
    TextBuf text;
    alone.reader.budget = ReadBudget{};
    (void)render_object(alone, entry.address, &text);
    if (buf_view(text) != entry.object.text())
      fuzz_fail("a root's text differs from its rendering");
  }
  // A walk reads what the listing reads, so it ends in the same way.
  if (!walk.status().ok()) {
    fuzz_fail("the walk failed where the listing did not: " + walk.status().message());
  }
}

}  // namespace

std::vector<std::uint8_t> fuzz_encode(const FuzzCase& c) {
  std::vector<std::uint8_t> out(kControl);
  out[0] = static_cast<std::uint8_t>((c.generation_selector & 7) | (c.has_length ? 8 : 0) |
                                     (c.linker != nullptr ? 16 : 0) | (c.raw_start ? 32 : 0) |
                                     ((c.code & 3) << 6));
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

  const CodeView views[] = {CodeView::kHex, CodeView::kAsm, CodeView::kFlow, CodeView::kFlow};
  const CodeView code = views[control >> 6];
  const char* options[] = {"--code=hex", "--code=asm", "--code=flow", "-c"};
  std::vector<std::string_view> args = {"tindrel"};
  if (code != CodeView::kHex) args.push_back(options[control >> 6]);
  if ((control >> 6) == 3) args.push_back("flow");
  const std::size_t positional = args.size() - 1;
  for (std::string_view arg :
       {std::string_view("link.o"), std::string_view(generations[control & 7]),
        std::string_view("image.bin"), std::string_view(start_text)}) {
    args.push_back(arg);
  }
  if (control & 8) args.push_back(length_text);
  RunInputs inputs = testing::memory_inputs({{"link.o", linker}, {"image.bin", image}});
  // A read budget scaled to inputs of a few kilobytes instead of the tool's
  // own, which is sized for whole ROMs: the same code runs into the same
  // bound, a thousand times sooner.
  inputs.limits.reads_per_nibble = kFuzzReadsPerNibble;
  inputs.limits.reads_base = kFuzzReadsBase;
  const testing::RunResult result = testing::run_capture(args, inputs);
  if (result.exit_code < 0 || result.exit_code > 2) std::abort();
  // The library check takes the program's name and the positional arguments.
  std::vector<std::string_view> plain = {"tindrel"};
  plain.insert(plain.end(), args.begin() + 1 + static_cast<std::ptrdiff_t>(positional), args.end());
  fuzz_check_library(linker, image, plain, code, result);
  return 0;
}
