// Writes the hostile inputs of the standing suite into a folder: for each
// case an object file NAME.bin and a linker file NAME.o, 4 Mi nibbles unless
// the case says otherwise, each built to drive one bound of the tool as hard
// as it can. run.sh lists every case over the whole range.
//
//   make_hostile output-folder
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/image_builder.h"
#include "support/linker_file.h"

namespace {

using tindrel::testing::ImageBuilder;
using tindrel::testing::LinkerFile;

constexpr std::uint32_t kNibbles = 4u << 20;

// `unit` appended until the image holds kNibbles, then zeros up to it.
ImageBuilder repeat(const std::function<void(ImageBuilder&)>& unit) {
  ImageBuilder image;
  while (image.here() < kNibbles - 256) unit(image);
  return image.zeros(kNibbles - image.here());
}

// Arrays or linked arrays whose dimensions multiply to 2 to the power 32
// (65536 by 65536, which a 32-bit count wraps to 0) or to just below it.
ImageBuilder huge_arrays(const char* prolog) {
  bool wrap = false;
  return repeat([&](ImageBuilder& b) {
    b.prolog(prolog).field(0xFFFFF, 5).prolog("DOREAL").field(2, 5);
    if (wrap) {
      b.field(0x10000, 5).field(0x10000, 5);
    } else {
      b.field(0xFFFFF, 5).field(0x1000, 5);
    }
    wrap = !wrap;
  });
}

// A linked array whose every offset points at one string with the largest
// length field, then that string.
ImageBuilder shared_string() {
  ImageBuilder image;
  image.prolog("DOLNKARRY").field(0xFFFFF, 5).prolog("DOCSTR").field(1, 5);
  const std::uint32_t count = (kNibbles - 64) / 5 - 8;
  image.field(count, 5);
  const std::uint32_t table = image.here();
  const std::uint32_t string_at = table + 5 * count;
  for (std::uint32_t i = 0; i < count; ++i) image.field(string_at - (table + 5 * i), 5);
  image.field(0xFFFFF, 5);  // the string's length field: its body runs round the image
  return image.zeros(kNibbles - image.here());
}

// Directories of two variables whose back-links lead from each to the other
// (a loop), or whose offset points into their own header.
ImageBuilder bad_directories(bool loop) {
  return repeat([loop](ImageBuilder& b) {
    b.prolog("DORRP").nibbles("000");
    const std::uint32_t offset_field = b.here();
    b.zeros(5);
    if (!loop) {
      b.set_field(offset_field, 2, 5);  // a name inside the header
      return;
    }
    const std::uint32_t first = b.here();
    b.zeros(5).counted_name("A").field(1, 2).bint(1);
    const std::uint32_t second = b.here();
    b.field(second - (first + 5), 5).counted_name("B").field(1, 2).bint(2);
    // A's back-link leads forward to B, 20-bit arithmetic wrapping.
    b.set_field(first, (first - (second + 5)) & 0xFFFFF, 5);
    b.set_field(offset_field, second + 5 - offset_field, 5);
  });
}

// Random bytes from a fixed seed: packed when some byte's high nibble is
// set, one nibble a byte when `nibble_bytes` keeps them below 16.
std::vector<std::byte> random_bytes(std::size_t count, bool nibble_bytes) {
  std::vector<std::byte> bytes(count);
  std::uint64_t state = 0x243F6A8885A308D3u;
  for (std::byte& b : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    b = std::byte{static_cast<unsigned char>(nibble_bytes ? (state >> 20) & 15 : state >> 24)};
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_hostile output-folder\n", stderr);
    return 1;
  }
  const std::string dir = std::string(argv[1]) + "/";
  const auto standard = tindrel::testing::standard_linker().bytes();
  bool ok = true;
  const auto put = [&](const std::string& name, const std::vector<std::byte>& image,
                       const std::vector<std::byte>& linker) {
    ok &= tindrel::testing::write_file(dir + name + ".bin", image) &&
          tindrel::testing::write_file(dir + name + ".o", linker);
  };
  const auto put_packed = [&](const std::string& name, const ImageBuilder& image) {
    put(name, image.packed(), standard);
  };

  put_packed("dolist_only", repeat([](ImageBuilder& b) { b.prolog("DOLIST"); }));
  put_packed("dotag_empty_tags", repeat([](ImageBuilder& b) { b.prolog("DOTAG").field(0, 2); }));
  put_packed("docol_only", repeat([](ImageBuilder& b) { b.prolog("DOCOL"); }));
  put_packed("dosymb_unclosed",
             ImageBuilder().prolog("DOSYMB").append(repeat([](ImageBuilder& b) { b.bint(1); })));
  put_packed("domatrix_unclosed",
             ImageBuilder().prolog("DOMATRIX").append(repeat([](ImageBuilder& b) { b.bint(1); })));
  put_packed("arrays_2p32", huge_arrays("DOARRY"));
  put_packed("linked_arrays_2p32", huge_arrays("DOLNKARRY"));
  put_packed("linked_array_one_string", shared_string());
  put_packed("directory_loops", bad_directories(true));
  put_packed("directory_into_header", bad_directories(false));
  // Tiny images whose one object claims the largest length.
  put_packed("string_max_tiny", ImageBuilder().prolog("DOCSTR").field(0xFFFFF, 5).zeros(54));
  put_packed("code_max_tiny", ImageBuilder().prolog("DOCODE").field(0xFFFFF, 5).zeros(54));
  put_packed("string_max", repeat([](ImageBuilder& b) { b.prolog("DOCSTR").field(0xFFFFF, 5); }));
  put_packed("code_max", repeat([](ImageBuilder& b) { b.prolog("DOCODE").field(0xFFFFF, 5); }));
  put("random_packed", random_bytes(kNibbles / 2, false), standard);
  put("random_nibbles", random_bytes(kNibbles, true), standard);

  // 65,535 records, all but the prologs on one value that the listing meets
  // at every object of the image.
  LinkerFile same = tindrel::testing::standard_linker();
  const std::size_t records = 65535 - tindrel::testing::standard_prologs().size();
  for (std::size_t i = 0; i < records; ++i) same.record("SAME" + std::to_string(i), 0);
  put("linker_one_value", repeat([](ImageBuilder& b) { b.bint(7); }).packed(), same.bytes());
  LinkerFile overcounted = tindrel::testing::standard_linker();
  overcounted.record_count(65535);
  put("linker_count_past_blocks", repeat([](ImageBuilder& b) { b.bint(7); }).packed(),
      overcounted.bytes());

  if (!ok) {
    std::fputs("make_hostile: cannot write the inputs\n", stderr);
    return 2;
  }
  return 0;
}
