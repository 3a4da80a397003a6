// The whole listing of an image taken apart into its steps, each timed alone
// in-process (best of several runs): reading the object file, unpacking it,
// loading the linker file, the decoder's tables, finding the entries'
// boundaries without text, rendering into a fresh text and into one whose
// pages are already touched, and writing the text to /dev/null.
//
//   listing_steps LINKER-FILE OBJECT-FILE [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decode/decode.h"
#include "input/file.h"
#include "input/input.h"
#include "listing/listing.h"
#include "text/text.h"
#include "tindrel/tindrel.h"

namespace {

using Clock = std::chrono::steady_clock;

// Takes the minimum because interference from the system can only add time. The runs must be at
// least 1: main's later steps use what the last call of work left behind.
template <typename Work>
double best_ms(int runs, Work work) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto began = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - began).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tindrel;
  if (argc < 3) return 1;
  const std::string linker = argv[1];
  const std::string object = argv[2];
  const int runs = argc > 3 ? std::atoi(argv[3]) : 9;

  ByteBlock bytes;
  const double read_ms = best_ms(runs, [&] {
    // Emptying the block first makes every run start alike, without storage kept from the run
    // before.
    bytes = {};
    (void)file_read_all(object, bytes,
                        FileBound{.max_bytes = 1u << 30, .too_large = "", .reserve_factor = 2},
                        nullptr);
  });
  NibbleImage image;
  const double load_ms = best_ms(runs, [&] {
    // Each run loads into a new image, and the last one stays for the steps below. The path is
    // passed again, not the bytes read above, so this time is not additional to the first step
    // alone.
    image = NibbleImage{};
    (void)image_load(object, image, nullptr, platform_block_hint);
  });
  SymbolTable symbols;
  const double symbols_ms = best_ms(runs, [&] {
    symbols = SymbolTable{};
    (void)sym_load(linker, symbols);
  });
  DecodeContext ctx;
  ListingLabels labels;
  const double tables_ms = best_ms(runs, [&] {
    // Both tables are built from the image and symbols loaded above, so this step has to follow
    // those two.
    ctx = decode_context(image, symbols, 31);
    labels = listing_labels(symbols, image.size);
  });
  // The end is exclusive: with a size of 100 it is 96, and the last start, 95, still has five
  // nibbles, 95 to 99.
  const std::uint32_t end = image.size - 4;

  std::size_t entries = 0;
  const double bounds_ms = best_ms(runs, [&] {
    ListingWalk walk = listing_walk(0, end, false, false, kDefaultTextLimit);
    ListingEntry entry;
    entries = 0;
    while (walk.cursor < end && !walk.done) {
      const std::uint32_t cursor = walk.cursor;
      // With a null text render_object still returns the address after the object, which is all
      // this step needs.
      const std::uint32_t next = render_object(ctx, cursor, nullptr);
      // Stops at the end of the range, and also when an object does not advance the cursor, which
      // would otherwise loop forever.
      walk.done = next <= cursor || next >= end;
      walk.cursor = next;
      ++entries;
    }
  });

  std::uint32_t length = 0;
  const double fresh_ms = best_ms(runs, [&] {
    TextBuf text;
    (void)build_listing(ctx, labels, 0, end, false, text);
    // Kept to size the warm buffer, so the fresh listing has to run before it.
    length = text.length;
  });
  TextBuf warm;
  buf_reserve(warm, std::size_t{length} + 4096);
  platform_block_hint(warm.store.get(), warm.store_size);
  // Writing the whole store, not just the listing's length, makes the system map its pages now,
  // outside the timed runs.
  std::memset(warm.store.get(), 0, warm.store_size);
  const double warm_ms = best_ms(runs, [&] {
    // Length and capacity go back to zero as in a new text, while the store and its size stay, so
    // the touched pages remain at hand.
    warm.length = 0;
    warm.capacity = 0;
    (void)build_listing(ctx, labels, 0, end, false, warm);
  });
  std::FILE* null = std::fopen("/dev/null", "wb");
  // Writes the listing left by the last warm run. The flush is inside the timing so that bytes
  // still held in the stdio buffer are counted.
  const double write_ms = best_ms(runs, [&] {
    (void)std::fwrite(warm.store.get(), 1, warm.length, null);
    (void)std::fflush(null);
  });
  std::fclose(null);

  std::printf("entries %zu, listing %u bytes\n", entries, length);
  std::printf("read object file      %7.2f ms\n", read_ms);
  std::printf("load image (unpacked) %7.2f ms\n", load_ms);
  std::printf("load linker file      %7.2f ms\n", symbols_ms);
  std::printf("decoder tables        %7.2f ms\n", tables_ms);
  std::printf("boundaries, no text   %7.2f ms\n", bounds_ms);
  std::printf("listing, fresh text   %7.2f ms\n", fresh_ms);
  std::printf("listing, warm text    %7.2f ms\n", warm_ms);
  std::printf("write to /dev/null    %7.2f ms\n", write_ms);
  return 0;
}
