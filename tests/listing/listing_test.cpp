#include "listing/listing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "input/input.h"
#include "support/fixture.h"

namespace tindrel {
namespace {

using testing::ImageBuilder;
using testing::Loaded;
using testing::Symbol;

struct Listing {
  ImageBuilder image;
  std::vector<Symbol> symbols;
  int generation = 3;

  std::string range(std::uint32_t start, std::uint32_t end) const {
    return build(start, end, false);
  }
  std::string single(std::uint32_t start) const { return build(start, UINT32_MAX, true); }

 private:
  std::string build(std::uint32_t start, std::uint32_t end, bool one) const {
    Loaded loaded(image, generation, testing::standard_linker(symbols));
    return loaded.listing(start, end, one);
  }
};

TEST(BuildListing, WorkedExampleByteForByte) {
  Listing l;
  l.symbols = {{"DEMO", 0x100}};
  l.image.zeros(0x100).prolog("DOCOL").bint(0x12);
  l.image.prolog("DOLIST").bint(3).field(0x0BEEF, 5).semi().semi().zeros(10);
  EXPECT_EQ(l.single(0x100), testing::listing_lines({
                                 "00100 =DEMO",
                                 "00100 022A0  ::",
                                 "00105 011A0    # 12",
                                 "      21000",
                                 "0010F 044A0    { # 3 PTR BEEF }",
                                 "      011A0",
                                 "      30000",
                                 "      FEEB0",
                                 "      033A0",
                                 "00128 033A0  ;",
                             }));
}

TEST(BuildListing, EmptyRangeGivesEmptyText) {
  Listing l;
  l.image.bint(1).zeros(10);
  EXPECT_EQ(l.range(5, 5), "");
  EXPECT_EQ(l.range(6, 2), "");
}

TEST(BuildListing, SingleObjectThatIsNoSecondary) {
  Listing l;
  l.image.prolog("DOCSTR").length_body("14243444546474").bint(2).zeros(5);
  EXPECT_EQ(l.single(0), testing::listing_lines({"00000 080B0  $ \"ABCDEFG\"", "      31000",
                                                 "      14243", "      44454", "      6474"}));
}

TEST(BuildListing, RangeListsEveryObjectAndEndsWithoutLineEnd) {
  Listing l;
  l.symbols = {{"SECOND", 10}};
  l.image.bint(1).bint(2).semi().zeros(10);
  EXPECT_EQ(l.range(0, 25),
            testing::listing_lines({"00000 011A0  # 1", "      10000", "0000A =SECOND",
                                    "0000A 011A0  # 2", "      20000", "00014 033A0  ;"}));
  // Objects that begin in the range are listed whole.
  EXPECT_EQ(l.range(0, 1), testing::listing_lines({"00000 011A0  # 1", "      10000"}));
}

TEST(BuildListing, NestedSecondariesIndentAndLabelTheirBody) {
  Listing l;
  l.symbols = {{"INNER", 5}, {"ONE", 10}};
  l.image.prolog("DOCOL").prolog("DOCOL").bint(1).semi().prolog("DOLIST").semi().semi();
  l.image.bint(9).zeros(5);
  EXPECT_EQ(l.single(0), testing::listing_lines({
                             "00000 022A0  ::",
                             "00005 =INNER",
                             "00005 022A0    ::",
                             "0000A =ONE",
                             "0000A 011A0      # 1",
                             "      10000",
                             "00014 033A0    ;",
                             "00019 044A0    { }",
                             "      033A0",
                             "00023 033A0  ;",
                         }));
}

TEST(BuildListing, SemiAtLevelZeroStaysThere) {
  Listing l;
  l.image.semi().semi().bint(4).zeros(5);
  EXPECT_EQ(l.range(0, 11), testing::listing_lines({"00000 033A0  ;", "00005 033A0  ;",
                                                    "0000A 011A0  # 4", "      40000"}));
}

TEST(BuildListing, TaggedSecondaryDoesNotOpenALevel) {
  Listing l;
  l.image.prolog("DOTAG").counted_name("A").prolog("DOCOL").bint(1).semi().zeros(5);
  EXPECT_EQ(l.range(0, 29),
            testing::listing_lines({"00000 001B0  TAG A ::", "      10140", "      22A0",
                                    "0000E 011A0  # 1", "      10000", "00018 033A0  ;"}));
}

TEST(BuildListing, DirectoryTextSpreadsOverContinuationLines) {
  Listing l;
  // Symbol names hold no blank, so the lines here are blank-free.
  l.symbols = {{"DIR\nVARNAME=A\n#5\nENDDIR", 0x0A990}};
  l.image.zeros(0x200).field(0x0A990, 5).bint(1).zeros(5);
  const std::string pad(13, ' ');
  EXPECT_EQ(l.single(0x200), testing::listing_lines({"00200 099A0  DIR", pad + "  VARNAME=A",
                                                     pad + "  #5", pad + "ENDDIR"}));
  // The level is back at 0 after the directory.
  EXPECT_EQ(l.range(0x200, 0x206),
            testing::listing_lines({"00200 099A0  DIR", pad + "  VARNAME=A", pad + "  #5",
                                    pad + "ENDDIR", "00205 011A0  # 1", "      10000"}));
}

TEST(BuildListing, NestedDirectoryLevelsAndLookalikeLines) {
  Listing l;
  l.symbols = {{"DIR\nA\nDIR\nB\nENDDIR\nDIRS\nENDDIR", 0x0A990}};
  l.image.prolog("DOCOL").field(0x0A990, 5).semi().zeros(5);
  const std::string pad(13, ' ');
  EXPECT_EQ(l.single(0),
            testing::listing_lines({"00000 022A0  ::", "00005 099A0    DIR", pad + "    A",
                                    pad + "    DIR", pad + "      B", pad + "    ENDDIR",
                                    pad + "    DIRS", pad + "  ENDDIR", "0000A 033A0  ;"}));
}

TEST(BuildListing, LineFeedsInsideOtherTextsStayBare) {
  Listing l;
  l.symbols = {{"X\nDIR", 0x0A990}};
  l.image.prolog("DOLIST").field(0x0A990, 5).semi().zeros(5);
  EXPECT_EQ(l.single(0),
            testing::listing_lines({"00000 044A0  { X\nDIR }", "      099A0", "      033A0"}));
}

TEST(BuildListing, ObjectRunningOverTheEndStopsTheListing) {
  Listing l;
  // A code object at 10 whose body wraps past the end: no raw lines, no more objects.
  l.image.bint(1).prolog("DOCODE").field(0x10, 5).zeros(1);
  EXPECT_EQ(l.range(0, 17), testing::listing_lines({"00000 011A0  # 1", "      10000",
                                                    "0000A CCD20  CODE B 0011A010000"}));
  // A secondary whose body never closes ends when the walk wraps.
  Listing loop;
  loop.image.prolog("DOCOL").bint(2);
  EXPECT_EQ(loop.single(0),
            testing::listing_lines({"00000 022A0  ::", "00005 011A0    # 2", "      20000"}));
}

TEST(BuildListing, ObjectAsLongAsTheImageEndsAtItsOwnAddress) {
  Listing l;
  l.image.prolog("DOCODE").field(0xA, 5).zeros(5);  // 15 nibbles in all
  EXPECT_EQ(l.range(0, 11),
            testing::listing_lines({"00000 CCD20  CODE 5 00000", "      A0000", "      00000"}));
}

TEST(BuildListing, LastObjectOfTheImageKeepsItsRawNibbles) {
  Listing l;
  l.image.bint(1).bint(0xABCDE);
  EXPECT_EQ(l.range(0, 16), testing::listing_lines({"00000 011A0  # 1", "      10000",
                                                    "0000A 011A0  # ABCDE", "      EDCBA"}));
}

TEST(BuildListing, AddressesAboveFiveDigitsWiden) {
  Listing l;
  l.image.zeros(0x100000).bint(7).zeros(5);
  EXPECT_EQ(l.single(0x100000), testing::listing_lines({"100000 011A0  # 7", "      70000"}));
}

// A listing on several threads leaves its pieces in one block, in order,
// with room behind each, and a few apart; closed up on any number of threads,
// they are the listing, whatever room lies between them, or refused with
// nothing moved when one would overwrite a piece still to come.
TEST(JoinInPlace, PiecesCloseUpInOrderOnAnyThreads) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    const std::size_t count = 2 + random() % 40;
    // Pieces of 1 to 3,000 bytes with 0 to 5,000 bytes behind each, now and
    // then one laid out apart, as the pieces laid out again are.
    std::vector<std::size_t> sizes(count);
    std::vector<std::size_t> room(count);
    std::vector<bool> apart(count);
    // The pieces apart fit in the room left so far, as the listing's do.
    std::size_t total = 0;
    std::size_t spare = 0;
    for (std::size_t i = 0; i < count; ++i) {
      apart[i] = spare > 0 && random() % 6 == 0;
      sizes[i] = 1 + random() % (apart[i] ? spare : 3000);
      room[i] = apart[i] ? 0 : random() % 5000;
      spare = apart[i] ? spare - sizes[i] : spare + room[i];
      total += apart[i] ? 0 : sizes[i] + room[i];
    }
    for (const unsigned threads : {1u, 2u, 8u}) {
      TextBuf block;
      buf_reserve(block, total + 1);
      std::vector<std::string> elsewhere(count);
      std::vector<std::string_view> views;
      std::string expected;
      std::size_t at = 0;
      for (std::size_t i = 0; i < count; ++i) {
        std::string bytes(sizes[i], '\0');
        for (std::size_t b = 0; b < bytes.size(); ++b)
          bytes[b] = static_cast<char>((i * 37 + b * 11) & 0xFF);
        expected += bytes;
        if (apart[i]) {
          elsewhere[i] = bytes;
          views.emplace_back(elsewhere[i]);
          continue;
        }
        std::memcpy(block.store.get() + at, bytes.data(), bytes.size());
        views.emplace_back(block.store.get() + at, bytes.size());
        at += sizes[i] + room[i];
      }
      std::string_view joined;
      ASSERT_TRUE(listing_join_in_place(block, views, threads, joined));
      ASSERT_EQ(joined.data(), block.store.get());
      EXPECT_TRUE(joined == expected) << "round " << round << ", " << threads << " threads";
    }
  }
  // A piece apart as long as the room before the next piece in the block
  // would overwrite it: refused before anything moves.
  TextBuf block;
  buf_reserve(block, 64);
  std::memcpy(block.store.get(), "abcd____efgh", 12);
  const std::string apart = "0123456789";
  const std::vector<std::string_view> views = {std::string_view(block.store.get(), 4), apart,
                                               std::string_view(block.store.get() + 8, 4)};
  std::string_view joined;
  EXPECT_FALSE(listing_join_in_place(block, views, 4, joined));
  EXPECT_EQ(std::string_view(block.store.get(), 12), "abcd____efgh");
}

// Walks from guesses meet soon in images made of objects, and never in
// random nibbles or in pointers five nibbles apart, where each guess keeps to
// its own track: there a listing stays on one thread.
TEST(ListingThreads, GuessesMeetInImagesOfObjects) {
  ImageBuilder objects;
  for (std::uint32_t i = 0; i < 800; ++i) {
    objects.prolog("DOCOL").bint(i).field(0x0BEEF, 5).field(0x20000 + i, 5);
    objects.prolog("DOLIST").bint(1).prolog("DOCSTR").length_body("8496").semi();
    if (i % 3 == 0) objects.prolog("DOCOL").field(0x0BEEF, 5).semi();
    objects.field(0x0BEEF, 5).semi();
  }
  std::mt19937 random(7);
  std::string noise;
  for (int i = 0; i < 40000; ++i) noise += "0123456789ABCDEF"[random() % 16];
  ImageBuilder pointers;
  for (std::uint32_t i = 0; i < 8000; ++i) pointers.field(0x20000 + 16 * (i % 50), 5);
  const struct {
    const char* name;
    ImageBuilder image;
    bool meet;
  } cases[] = {
      {"objects", objects.zeros(5), true},
      {"random nibbles", ImageBuilder().nibbles(noise), false},
      {"pointers", pointers.zeros(5), false},
  };
  for (const auto& c : cases) {
    Loaded loaded(c.image, 3);
    const std::uint32_t end = loaded.image().size - 5;
    const ListingWalk walk = listing_walk(0, end, false, true, UINT32_MAX);
    const std::uint64_t used = loaded.ctx().reader.budget.used;
    EXPECT_EQ(listing_guesses_meet(loaded.ctx(), loaded.labels(), walk), c.meet) << c.name;
    EXPECT_EQ(loaded.ctx().reader.budget.used, used) << c.name;
  }
}

}  // namespace
}  // namespace tindrel
