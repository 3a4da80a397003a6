// Listing speed over image size and nesting depth.
#include <benchmark/benchmark.h>

#include "decode/decode.h"
#include "input/input.h"
#include "listing/listing.h"
#include "support/fixture.h"

namespace tindrel {
namespace {

using testing::ImageBuilder;

// A ROM-like stretch: secondaries holding integers, lists, strings and code.
ImageBuilder rom_like(std::uint32_t nibbles) {
  ImageBuilder image;
  while (image.here() < nibbles) {
    image.prolog("DOCOL").bint(0x12);
    image.prolog("DOLIST").bint(1).bint(2).prolog("DOCSTR").length_body("8496").semi();
    image.prolog("DOCODE").length_body("8F12345678");
    image.prolog("DOTAG").counted_name("T").bint(3);
    image.field(0x0BEEF, 5).semi();
  }
  return image.zeros(5);
}

void BM_RangeListing(benchmark::State& state) {
  const testing::Loaded loaded(rom_like(static_cast<std::uint32_t>(state.range(0))), 5);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string listing = build_listing(0, g_state.image.size - 4, false);
    bytes = listing.size();
    benchmark::DoNotOptimize(listing.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) / 2);
  state.counters["listing_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RangeListing)->Arg(1 << 12)->Arg(1 << 16)->Arg(1 << 20)->Arg(1 << 22);

void BM_NestedLists(benchmark::State& state) {
  const auto depth = static_cast<std::uint32_t>(state.range(0));
  ImageBuilder image;
  for (std::uint32_t i = 0; i < depth; ++i) image.prolog("DOLIST").bint(i);
  for (std::uint32_t i = 0; i < depth; ++i) image.semi();
  const testing::Loaded loaded(image.zeros(5), 5);
  for (auto _ : state) {
    const std::string text = render_object(0, nullptr);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_NestedLists)->Arg(16)->Arg(128)->Arg(250);

}  // namespace
}  // namespace tindrel
