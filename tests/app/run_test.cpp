#include "app/run.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>

#include "input/input.h"
#include "support/fixture.h"
#include "text/text.h"

namespace tindrel {
namespace {

using testing::ImageBuilder;
using testing::memory_inputs;
using testing::run_args;

constexpr std::string_view kUsage =
    "RPL decoder V0.04\n\nUsage:\n  Tindrel linker-file rpl[1..5] object-file start-address "
    "[length-in-nibbles]\n\n  1 = Clamshell without RRP\n  2 = Pioneer / Clamshell\n  3 = "
    "Charlemagne\n  4 = Alcuin\n  5 = V'ger\n";
constexpr std::string_view kBadGeneration = "Wrong RPL version type!\n";
constexpr std::string_view kBadLinker =
    "Saturn3 Linker file (*.o) syms.o is invalid or not found\n";
constexpr std::string_view kBadObject = "Object file rom.bin is invalid or not found\n";

// 40 nibbles: four binary integers.
ImageBuilder four_bints() {
  return ImageBuilder().bint(1).bint(2).bint(3).bint(4);
}

RunInputs inputs_for(const ImageBuilder& image) {
  return memory_inputs(
      {{"syms.o", testing::standard_linker().bytes()}, {"rom.bin", image.unpacked()}});
}

// Inputs whose loads must never happen.
RunInputs untouchable() {
  const auto fail = [](const std::string& path) -> bool {
    ADD_FAILURE() << "opened " << path;
    return false;
  };
  return RunInputs{fail, fail};
}

TEST(Run, WrongArgumentCountPrintsBannerAndUsage) {
  for (const auto& args : {std::vector<std::string_view>{"tindrel", "a", "3", "b"},
                           std::vector<std::string_view>{"tindrel", "a", "3", "b", "0", "1", "x"},
                           std::vector<std::string_view>{"tindrel"}}) {
    const RunResult r = run_tindrel(args, untouchable());
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.exit_code, kExitUsage);
  }
}

TEST(Run, GenerationIsCheckedBeforeAnyFile) {
  for (const char* generation : {"0", "6", "-2", "", "x", "99999999999999999999999"}) {
    const RunResult r = run_args({"syms.o", generation, "rom.bin", "0"}, untouchable());
    EXPECT_EQ(r.out, kBadGeneration) << generation;
    EXPECT_EQ(r.exit_code, kExitFailure);
  }
}

TEST(Run, GenerationReadsLikeAtol) {
  const struct {
    const char* text;
    std::uint32_t mask;
  } cases[] = {{"1", 1},  {"2", 3},    {"03", 7}, {"+3", 7},
               {" 3", 7}, {"3abc", 7}, {"4", 15}, {"5abc", 31}};
  for (const auto& c : cases) {
    std::uint32_t seen = 0;
    RunInputs inputs = inputs_for(four_bints());
    inputs.load_symbols = [&seen, load = inputs.load_symbols](const std::string& path) {
      seen = g_state.rpl_mask;
      return load(path);
    };
    const RunResult r = run_args({"syms.o", c.text, "rom.bin", "0"}, inputs);
    EXPECT_EQ(r.exit_code, kExitListed) << c.text;
    EXPECT_EQ(seen, c.mask) << c.text;
  }
}

TEST(Run, FirstFailingFileIsTheOnlyMessage) {
  const RunResult both_missing = run_args({"syms.o", "3", "rom.bin", "0"}, memory_inputs({}));
  EXPECT_EQ(both_missing.out, kBadLinker);
  EXPECT_EQ(both_missing.exit_code, kExitFailure);

  const RunResult no_image =
      run_args({"syms.o", "3", "rom.bin", "0"},
               memory_inputs({{"syms.o", testing::standard_linker().bytes()}}));
  EXPECT_EQ(no_image.out, kBadObject);
  EXPECT_EQ(no_image.exit_code, kExitFailure);

  auto wide = four_bints().unpacked();
  wide[20] = std::byte{0x10};  // no nibble holds 16
  const RunResult bad_nibble =
      run_args({"syms.o", "3", "rom.bin", "0"},
               memory_inputs({{"syms.o", testing::standard_linker().bytes()}, {"rom.bin", wide}}));
  EXPECT_EQ(bad_nibble.out, kBadObject);
  EXPECT_EQ(bad_nibble.exit_code, kExitFailure);

  const auto tiny = std::vector<std::byte>(4, std::byte{1});
  const RunResult too_small =
      run_args({"syms.o", "3", "rom.bin", "0"},
               memory_inputs({{"syms.o", testing::standard_linker().bytes()}, {"rom.bin", tiny}}));
  EXPECT_EQ(too_small.out, kBadObject);
}

TEST(Run, MessagesQuoteTheArgumentsAsTyped) {
  const std::string_view odd("a b\0c", 5);
  const RunResult r = run_args({odd, "3", "rom.bin", "0"}, memory_inputs({}));
  EXPECT_EQ(r.out, std::string("Saturn3 Linker file (*.o) a b\0c is invalid or not found\n", 56));
}

TEST(Run, StartAddressReadsLikeStrtoulBase16) {
  ImageBuilder image = ImageBuilder().zeros(31).bint(0x31).zeros(5);
  for (const char* start : {"1f", "1F", "0x1F", " +1f", "1fzz"}) {
    const RunResult r = run_args({"syms.o", "3", "rom.bin", start}, inputs_for(image));
    EXPECT_EQ(r.out, "0001F 011A0  # 31\r\n      13000\n") << start;
  }
  const RunResult zero = run_args({"syms.o", "3", "rom.bin", "xyz"}, inputs_for(four_bints()));
  EXPECT_EQ(zero.out, "00000 011A0  # 1\r\n      10000\n");
}

TEST(Run, StartAddressBounds) {
  // 40 nibbles: 35 is the last start with five nibbles behind it.
  const RunResult last = run_args({"syms.o", "3", "rom.bin", "23"}, inputs_for(four_bints()));
  EXPECT_EQ(last.exit_code, kExitListed);
  EXPECT_EQ(last.out, "00023 40000  PTR 4\n");
  for (const char* start : {"24", "FFFFFFFF", "-1"}) {
    const RunResult r = run_args({"syms.o", "3", "rom.bin", start}, inputs_for(four_bints()));
    EXPECT_EQ(r.out, kBadObject) << start;
    EXPECT_EQ(r.exit_code, kExitFailure);
  }
}

TEST(Run, LengthSelectsARangeClippedToTheImage) {
  const RunResult empty = run_args({"syms.o", "3", "rom.bin", "0", "0"}, inputs_for(four_bints()));
  EXPECT_EQ(empty.out, "\n");
  EXPECT_EQ(empty.exit_code, kExitListed);

  const RunResult two = run_args({"syms.o", "3", "rom.bin", "0", "B"}, inputs_for(four_bints()));
  EXPECT_EQ(two.out, "00000 011A0  # 1\r\n      10000\r\n0000A 011A0  # 2\r\n      20000\n");

  const std::string all =
      run_args({"syms.o", "3", "rom.bin", "A", "24"}, inputs_for(four_bints())).out;
  for (const char* length : {"FFFFFFFF", "25", "-1"}) {
    const RunResult r = run_args({"syms.o", "3", "rom.bin", "A", length}, inputs_for(four_bints()));
    EXPECT_EQ(r.out, all) << length;
  }
  EXPECT_EQ(all,
            "0000A 011A0  # 2\r\n      20000\r\n00014 011A0  # 3\r\n      30000\r\n00"
            "01E 011A0  # 4\r\n      40000\n");
}

TEST(Run, NulInsideTheListingIsWrittenLikeAnyByte) {
  ImageBuilder image;
  image.prolog("DOTAG").counted_name(std::string("a\0b", 3)).bint(1).zeros(5);
  const RunResult r = run_args({"syms.o", "3", "rom.bin", "0"}, inputs_for(image));
  constexpr char kExpected[] =
      "00000 001B0  TAG a\0b # 1\r\n      30160\r\n      02601\r\n      1A010\r\n      000\n";
  EXPECT_EQ(r.out, std::string(kExpected, sizeof kExpected - 1));
}

TEST(Run, ExhaustionEndsInOneClearLine) {
  const struct {
    std::function<void()> fail;
    std::string_view message;
  } cases[] = {
      {[] { throw std::bad_alloc(); }, "Not enough memory to build the listing\n"},
      {[] { throw TextTooLarge(); }, "Listing too large to build (over 256 MiB of text)\n"},
      {[] { throw ReadLimitExceeded(); },
       "Listing too costly to build (its objects were read over and over)\n"},
  };
  for (const auto& c : cases) {
    RunInputs inputs = inputs_for(four_bints());
    inputs.load_image = [&c](const std::string&) -> bool {
      c.fail();
      return true;
    };
    const RunResult r = run_args({"syms.o", "3", "rom.bin", "0"}, inputs);
    EXPECT_EQ(r.out, c.message);
    EXPECT_EQ(r.exit_code, kExitFailure);
    EXPECT_FALSE(sym_find(testing::prolog_value("DOBINT")).has_value());
  }
}

TEST(Run, StateIsEmptyAfterEveryRun) {
  (void)run_args({"syms.o", "3", "rom.bin", "0"}, inputs_for(four_bints()));
  EXPECT_EQ(g_state.image.size, 0u);
  EXPECT_FALSE(sym_find(testing::prolog_value("DOBINT")).has_value());
  EXPECT_EQ(g_state.rpl_mask, 0u);
}

TEST(Run, NumberReaders) {
  const struct {
    const char* text;
    std::uint32_t value;
  } hex[] = {{"-1", 0xFFFFFFFF}, {"123456789", 0xFFFFFFFF}, {"G12", 0},      {"0x", 0}, {"", 0},
             {"0xg", 0},         {" -0x10", 0xFFFFFFF0},    {"\t0XaB", 0xAB}};
  for (const auto& c : hex) EXPECT_EQ(run_read_hex(c.text), c.value) << c.text;
  EXPECT_EQ(run_read_decimal(" -7x"), -7);
  EXPECT_EQ(run_read_decimal("+"), 0);
}

}  // namespace
}  // namespace tindrel
