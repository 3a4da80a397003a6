// The instruction decoder alone: a linear sweep over random nibbles, which
// meet every row, undefined patterns included, with and without names.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "asm/asm.h"
#include "input/input.h"
#include "support/fixture.h"
#include "tindrel/tindrel.h"

namespace tindrel {
namespace {

using testing::ImageBuilder;

const std::vector<std::uint8_t>& random_code() {
  static const std::vector<std::uint8_t> nibbles = [] {
    std::vector<std::uint8_t> out(std::size_t{4} << 20);
    std::mt19937 random(0x5A7u);
    for (std::uint8_t& nibble : out) nibble = static_cast<std::uint8_t>(random() & 15);
    return out;
  }();
  return nibbles;
}

// A ROM's worth of symbols, one every 51 nibbles, for targets and constants to hit.
const SymbolTable& rom_symbols() {
  static const SymbolTable table = [] {
    std::vector<testing::Symbol> extra;
    for (std::uint32_t i = 0; i < 20000; ++i) extra.push_back({"SYM" + std::to_string(i), i * 51});
    SymbolTable symbols;
    if (!sym_load_bytes(testing::standard_linker(extra).bytes(), symbols)) std::abort();
    return symbols;
  }();
  return table;
}

void sweep(benchmark::State& state, const AsmNames& names) {
  const std::vector<std::uint8_t>& code = random_code();
  std::size_t instructions = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    instructions = 0;
    bytes = 0;
    asm_disassemble(code, 0, 0xFFFFFFFFu, names, [&](const AsmInstruction& instruction) {
      ++instructions;
      bytes += instruction.head_size + instruction.name.size();
    });
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(instructions));
  state.counters["instructions"] = static_cast<double>(instructions);
  state.counters["text_bytes"] = static_cast<double>(bytes);
}

void BM_Disassemble(benchmark::State& state) {
  sweep(state, {});
}
BENCHMARK(BM_Disassemble)->Unit(benchmark::kMillisecond);

void BM_DisassembleNamed(benchmark::State& state) {
  const SymbolTable& symbols = rom_symbols();
  const auto lookup = [&](std::uint32_t value) { return sym_find(symbols, value); };
  sweep(state, asm_names(lookup));
}
BENCHMARK(BM_DisassembleNamed)->Unit(benchmark::kMillisecond);

// A ROM-like stretch with machine code: secondaries holding objects and a
// code object, primitive code objects, and the subroutine after each that
// both call; every piece a multiple of five nibbles, as the hex view meets it.
ImageBuilder rom_with_code(std::uint32_t nibbles) {
  ImageBuilder image;
  while (image.here() < nibbles) {
    image.prolog("DOCOL").bint(0x12);
    image.prolog("DOLIST").bint(1).bint(2).prolog("DOCSTR").length_body("8496").semi();
    image.prolog("DOCODE").field(5 + 9, 5).nibbles("8E");
    const std::uint32_t call = image.here();
    image.field(0, 4).nibbles("013");
    image.prolog("DOTAG").counted_name("T").bint(3);
    image.field(0x0BEEF, 5).semi();
    const std::uint32_t subroutine = image.here() + 25;
    image.set_field(call, (subroutine - (call + 4)) & 0xFFFF, 4);
    image.field((image.here() + 5) & 0xFFFFF, 5).nibbles("8E");
    image.field((subroutine - (image.here() + 4)) & 0xFFFF, 4)
        .nibbles(
            "142"
            "164"
            "D2"
            "20"
            "808C");
    image.nibbles(
        "8A800"
        "142"
        "01");
  }
  return image.zeros(5);
}

// The listing of that image in each view, through the public decoder.
void BM_CodeViewListing(benchmark::State& state) {
  static const std::vector<std::byte> image_bytes = rom_with_code(1 << 22).unpacked();
  static const std::vector<std::byte> linker = testing::standard_linker().bytes();
  Symbols symbols;
  Image image;
  if (!load_symbols_bytes(linker, symbols).ok() || !load_image_bytes(image_bytes, image).ok()) {
    state.SkipWithError("inputs did not load");
    return;
  }
  Decoder decoder(symbols, image, 5);
  decoder.set_code(static_cast<CodeView>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    (void)decoder.write_listing(0, 0xFFFFFFFFu,
                                [&](std::string_view text) { bytes = text.size(); });
  }
  state.SetLabel(std::string(to_string(decoder.code())));
  state.counters["listing_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CodeViewListing)
    ->DenseRange(0, 2)
    ->ArgName("hex_asm_flow")
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tindrel
