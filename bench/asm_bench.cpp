// The instruction decoder alone: a linear sweep over random nibbles, which
// meet every row, undefined patterns included, with and without names.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "asm/asm.h"
#include "input/input.h"
#include "support/fixture.h"

namespace tindrel {
namespace {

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

}  // namespace
}  // namespace tindrel
