// In-process costs: loading the symbols, one lookup, rendering typical
// objects, and listing ROM-like images of growing size.
#include <benchmark/benchmark.h>

#include "decode/decode.h"
#include "input/input.h"
#include "listing/listing.h"
#include "support/fixture.h"
#include "tindrel/tindrel.h"

namespace tindrel {
namespace {

using testing::ImageBuilder;
using testing::Symbol;

// A ROM-like stretch: secondaries holding integers, lists, strings and code.
ImageBuilder rom_like(std::uint32_t nibbles) {
  ImageBuilder image;
  // The size is checked only between rounds, so each round is laid down whole and the image may
  // end somewhat past the requested nibbles, never inside an unclosed list or secondary.
  while (image.here() < nibbles) {
    image.prolog("DOCOL").bint(0x12);
    image.prolog("DOLIST").bint(1).bint(2).prolog("DOCSTR").length_body("8496").semi();
    image.prolog("DOCODE").length_body("8F12345678");
    image.prolog("DOTAG").counted_name("T").bint(3);
    image.field(0x0BEEF, 5).semi();
  }
  // Listing code here uses size - 4 as its end, which makes the first of these five zeros the last
  // address where a five-nibble field still fits.
  return image.zeros(5);
}

// The standard prologs and 20,000 further symbols, as a ROM's linker file has.
const std::vector<std::byte>& rom_linker() {
  // Built on the first call and kept, so callers that fetch the bytes before their timed loop do
  // not measure the generation.
  static const std::vector<std::byte> bytes = [] {
    std::vector<Symbol> extra;
    // Spacing the values 37 apart puts the last one at 19999 * 37 = 739963 (0xB4A7B), which still
    // fits in five nibbles.
    for (std::uint32_t i = 0; i < 20000; ++i) extra.push_back({"SYM" + std::to_string(i), i * 37});
    return testing::standard_linker(extra).bytes();
  }();
  return bytes;
}

void BM_SymbolLoad(benchmark::State& state) {
  const auto& bytes = rom_linker();
  for (auto _ : state) {
    // A new table for each iteration makes every load start from empty; its construction and
    // destruction are timed too.
    SymbolTable table;
    benchmark::DoNotOptimize(sym_load_bytes(bytes, table));
  }
  // This count is a literal: 20,000 extra symbols and 38 more records. It has to change along with
  // the loop in rom_linker.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 20038);
}
BENCHMARK(BM_SymbolLoad);

void BM_SymbolLookup(benchmark::State& state) {
  SymbolTable table;
  // After SkipWithError the loop below runs no iterations, so a failed load yields an error and
  // not a timing.
  if (!sym_load_bytes(rom_linker(), table)) state.SkipWithError("linker file did not load");
  std::uint32_t value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(sym_lookup(table, value));
    // The step is odd, so modulo 2^20 it visits every five-nibble value once before repeating: 0,
    // 0x9E37, 0x13C6E and so on.
    value = (value + 0x9E37) & 0xFFFFF;  // hits and misses alike
  }
}
BENCHMARK(BM_SymbolLookup);

void BM_RenderObject(benchmark::State& state) {
  // The benchmark argument indexes this array, so its order must match the ArgName below and its
  // length the DenseRange, 0 to 3.
  const ImageBuilder objects[] = {
      ImageBuilder().bint(0x1234),
      ImageBuilder().prolog("DOREAL").nibbles("300 953562951413 0"),
      ImageBuilder().prolog("DOCSTR").length_body("84962209D0846962"),
      ImageBuilder().prolog("DOLIST").bint(1).field(0x0BEEF, 5).prolog("DOCHAR").byte('A').semi(),
  };
  // The array is const, so the chosen builder is copied and the zeros go onto the copy.
  testing::Loaded loaded(ImageBuilder(objects[static_cast<std::size_t>(state.range(0))]).zeros(5),
                         5);
  TextBuf text;
  for (auto _ : state) {
    // Only the length is reset; the same TextBuf serves all iterations, so rendering does not
    // start from a new buffer each time.
    text.length = 0;
    benchmark::DoNotOptimize(render_object(loaded.ctx(), 0, &text));
  }
}
BENCHMARK(BM_RenderObject)->DenseRange(0, 3)->ArgName("bint_real_string_list");

void BM_RangeListing(benchmark::State& state) {
  testing::Loaded loaded(rom_like(static_cast<std::uint32_t>(state.range(0))), 5);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Unlike in BM_RenderObject the text is new each time, so the cost of growing it is part of
    // the result.
    TextBuf listing;
    (void)build_listing(loaded.ctx(), loaded.labels(), 0, loaded.image().size - 4, false, listing);
    bytes = listing.length;
    benchmark::DoNotOptimize(listing.store.get());
  }
  // Two nibbles count as one byte: an argument of 1 << 12 is reported as 2048 bytes per iteration.
  // It is the requested size, not the slightly larger built one.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) / 2);
  state.counters["listing_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RangeListing)->Arg(1 << 12)->Arg(1 << 16)->Arg(1 << 20)->Arg(1 << 22);

void BM_NestedLists(benchmark::State& state) {
  const auto depth = static_cast<std::uint32_t>(state.range(0));
  ImageBuilder image;
  // Each list holds one integer and then the next list; the second loop closes them all. Depth 2
  // gives DOLIST 0 DOLIST 1 SEMI SEMI.
  for (std::uint32_t i = 0; i < depth; ++i) image.prolog("DOLIST").bint(i);
  for (std::uint32_t i = 0; i < depth; ++i) image.semi();
  testing::Loaded loaded(image.zeros(5), 5);
  TextBuf text;
  for (auto _ : state) {
    text.length = 0;
    benchmark::DoNotOptimize(render_object(loaded.ctx(), 0, &text));
  }
}
BENCHMARK(BM_NestedLists)->Arg(16)->Arg(128)->Arg(250);

// The public decoder over a ROM-like image: the whole-range listing, and the
// walk that hands over each entry's tree.
struct PublicInputs {
  Symbols symbols;
  Image image;
  explicit PublicInputs(std::uint32_t nibbles) {
    const std::vector<std::byte> image_bytes = rom_like(nibbles).unpacked();
    if (!load_symbols_bytes(rom_linker(), symbols).ok() ||
        !load_image_bytes(image_bytes, image).ok()) {
      // A constructor has no benchmark state to report through, so a failed load ends the program.
      std::abort();
    }
  }
};

void BM_DecoderListing(benchmark::State& state) {
  const PublicInputs inputs(static_cast<std::uint32_t>(state.range(0)));
  Decoder decoder(inputs.symbols, inputs.image, 5);
  // The callback assigns and does not add, so the counter shows the size of the last text handed
  // over, not a sum over iterations.
  std::size_t bytes = 0;
  for (auto _ : state) {
    (void)decoder.write_listing(0, 0xFFFFFFFFu,
                                [&](std::string_view text) { bytes = text.size(); });
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) / 2);
  state.counters["listing_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DecoderListing)->Arg(1 << 20)->Arg(1 << 22)->Unit(benchmark::kMillisecond);

// A walk that reads every object of every entry; arg 1 renders text or not.
void BM_DecoderWalk(benchmark::State& state) {
  const PublicInputs inputs(static_cast<std::uint32_t>(state.range(0)));
  Decoder decoder(inputs.symbols, inputs.image, 5);
  decoder.set_text(state.range(1) != 0);
  std::size_t objects = 0;
  for (auto _ : state) {
    // Reset for each walk, so the counter reports the objects of one walk however many iterations
    // run.
    objects = 0;
    (void)decoder.walk(0, 0xFFFFFFFFu, [&](const Entry& entry) {
      objects += entry.object.subtree_size();
      return true;
    });
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) / 2);
  state.counters["objects"] = static_cast<double>(objects);
}
BENCHMARK(BM_DecoderWalk)
    ->ArgsProduct({{1 << 20, 1 << 22}, {1, 0}})
    ->ArgNames({"nibbles", "text"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tindrel
