#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "listing/listing.h"
#include "support/fixture.h"

namespace tindrel {
namespace {

using testing::ImageBuilder;
using testing::Loaded;
using testing::Symbol;

struct Code {
  ImageBuilder image;
  std::vector<Symbol> symbols;

  std::string range(std::uint32_t start, std::uint32_t end, ListingCode code) const {
    Loaded loaded(image, 3, testing::standard_linker(symbols));
    return loaded.listing(start, end, false, code);
  }
  std::string single(std::uint32_t start, ListingCode code) const {
    Loaded loaded(image, 3, testing::standard_linker(symbols));
    return loaded.listing(start, UINT32_MAX, true, code);
  }
};

// The layout's worked example: a code object, a primitive code object, and
// the subroutine that the flow view reaches.
Code worked_example() {
  Code code;
  code.image.prolog("DOCODE").length_body(
      "8FB9760"
      "8FD3000"
      "01");
  code.image.bint(5);
  code.image.field(0x00029, 5)
      .nibbles(
          "142"
          "164"
          "808C");
  code.image.bint(7);
  code.image.nibbles("01").bint(9).zeros(5);
  code.symbols = {{"SAVPTR", 0x0679B}, {"SUB", 0x0003D}, {"PCOTEST", 0x00024}};
  return code;
}

const std::initializer_list<std::string_view> worked_asm = {
    "00000 CCD20  CODE",
    "      51000",
    "0000A 8FB97    GOSBVL  =SAVPTR",
    "      60",
    "00011 8FD30    GOSBVL  =SUB",
    "      00",
    "00018 01       RTN",
    "             ENDCODE",
    "0001A 011A0  # 5",
    "      50000",
    "00024 =PCOTEST",
    "00024 92000  PCO",
    "00029 142      A=DAT0  A",
    "0002C 164      D0=D0+  5",
    "0002F 808C     PC=(A)",
    "             ENDCODE",
    "00033 011A0  # 7",
    "      70000",
};

TEST(CodeView, WorkedExample) {
  const Code code = worked_example();
  const std::string asm_view = code.range(0, 0x49, ListingCode::kAsm);
  EXPECT_TRUE(asm_view.starts_with(testing::listing_lines(worked_asm) +
                                   "\r\n0003D =SUB\r\n0003D 01011  PTR 11010"))
      << asm_view;
  const std::string flow_view = code.range(0, 0x49, ListingCode::kFlow);
  EXPECT_EQ(flow_view, testing::listing_lines(worked_asm) + "\r\n" +
                           testing::listing_lines({"0003D =SUB", "             CODE",
                                                   "0003D 01       RTN", "             ENDCODE",
                                                   "0003F 011A0  # 9", "      90000"}));
  // The hex view is the listing as it always was.
  Loaded loaded(code.image, 3, testing::standard_linker(code.symbols));
  EXPECT_EQ(code.range(0, 0x49, ListingCode::kHex), loaded.listing(0, 0x49, false));
}

// A sweep goes on past a return while a branch before it points beyond it,
// and ends at the first end of the flow that no pending target passes.
TEST(CodeView, SweepEndsWhereNoPendingTargetLiesAhead) {
  Code code;
  code.image.field(0x00005, 5)
      .nibbles(
          "8A840"
          "01"
          "142"
          "01")
      .bint(1)
      .zeros(5);
  code.symbols = {{"AGAIN", 0x0000C}};
  EXPECT_EQ(code.range(0, 0x1B, ListingCode::kAsm),
            testing::listing_lines(
                {"00000 50000  PCO", "00005 8A840    ?A=0    A", "               GOYES   =AGAIN",
                 "0000A 01       RTN", "0000C =AGAIN", "0000C 142      A=DAT0  A",
                 "0000F 01       RTN", "             ENDCODE", "00011 011A0  # 1", "      10000"}));

  // A relative jump forward pends; an absolute one does not.
  Code jumps;
  jumps.image.field(0x00005, 5)
      .nibbles(
          "6500"
          "01"
          "01")
      .bint(2)
      .zeros(5);
  EXPECT_EQ(jumps.range(0, 0x17, ListingCode::kAsm),
            testing::listing_lines({"00000 50000  PCO", "00005 6500     GOTO    0000B",
                                    "00009 01       RTN", "0000B 01       RTN",
                                    "             ENDCODE", "0000D 011A0  # 2", "      20000"}));
  Code absolute;
  absolute.image.field(0x00005, 5).nibbles("8DE0000").bint(3).zeros(5);
  EXPECT_EQ(absolute.range(0, 0x16, ListingCode::kAsm),
            testing::listing_lines({"00000 50000  PCO", "00005 8DE00    GOVLNG  0000E", "      00",
                                    "             ENDCODE", "0000C 011A0  # 3", "      30000"}));

  // A target at most 4096 nibbles past the branch's end pends; one further does not.
  for (const auto& [offset, pends] : {std::pair{"4001", true}, {"5001", false}}) {
    Code far;
    far.image.field(0x00005, 5).nibbles(std::string("8C") + offset + "01").zeros(0x1010);
    const std::string listing = far.range(0, 0x20, ListingCode::kAsm);
    EXPECT_EQ(listing.find("0000B 01       RTN") != std::string::npos, pends) << offset;
  }
}

// A sweep never wraps round the image: an instruction cut by its end is NIBHEX.
TEST(CodeView, SweepStopsAtTheImageEnd) {
  Code code;
  code.image.bint(4).field(0x0000F, 5).nibbles("8F12");
  EXPECT_EQ(code.range(0, 0x20, ListingCode::kAsm),
            testing::listing_lines({"00000 011A0  # 4", "      40000", "0000A F0000  PCO",
                                    "0000F 8F12     NIBHEX  8F12", "             ENDCODE"}));
}

// Code objects too short or running past the image are objects as ever; a
// prolog that is also the entry's own address plus 5 makes a primitive.
TEST(CodeView, WhichEntriesBecomeBlocks) {
  for (const char* length : {"40000", "FFFFF"}) {
    Code code;
    code.image.prolog("DOCODE").nibbles(length).nibbles("0123456789").zeros(5);
    EXPECT_EQ(code.single(0, ListingCode::kAsm), code.single(0, ListingCode::kHex)) << length;
  }
  Code both;
  both.image.zeros(0x02DC7).prolog("DOCODE").length_body("01").zeros(5);
  EXPECT_EQ(
      both.single(0x02DC7, ListingCode::kAsm),
      testing::listing_lines({"02DC7 CCD20  PCO", "02DCC =DOCODE", "02DCC 7000     GOSUB   02DD0",
                              "02DD0 00       RTNSXM", "             ENDCODE"}));
  // Only an entry of the listing becomes a block: a code object inside a
  // list keeps its hex text.
  Code list;
  list.image.prolog("DOLIST").prolog("DOCODE").length_body("01").semi().zeros(5);
  EXPECT_EQ(list.single(0, ListingCode::kFlow), list.single(0, ListingCode::kHex));
}

TEST(CodeView, BlocksInsideATopLevelSecondaryAreIndented) {
  Code code;
  code.image.prolog("DOCOL").prolog("DOCODE").length_body("01").semi().zeros(5);
  EXPECT_EQ(
      code.single(0, ListingCode::kAsm),
      testing::listing_lines({"00000 022A0  ::", "00005 CCD20    CODE", "      70000",
                              "0000F 01         RTN", "               ENDCODE", "00011 033A0  ;"}));
}

// Each round of the flow view reaches one more subroutine of a chain; the
// 16th round's listing is shown, with the starts of the 15 before it.
TEST(CodeView, FlowRoundsStopAtSixteen) {
  constexpr std::uint32_t kChain = 20;
  constexpr std::uint32_t kFirst = 16;  // after the primitive: pointer, GOSBVL, PC=(A)
  Code code;
  code.image.field(0x00005, 5).nibbles("8F").field(kFirst, 5).nibbles("808C");
  for (std::uint32_t k = 0; k < kChain; ++k) {
    code.image.nibbles("8F").field(kFirst + 9 * (k + 1), 5).nibbles("01");
  }
  code.image.bint(1).zeros(5);
  const std::string flow = code.range(0, kFirst + 9 * kChain, ListingCode::kFlow);
  std::size_t blocks = 0;
  for (std::size_t at = flow.find("\r\n             CODE\r\n"); at != std::string::npos;
       at = flow.find("\r\n             CODE\r\n", at + 1)) {
    ++blocks;
  }
  EXPECT_EQ(blocks, 15u);
  // The primitive's call and those of the 15 subroutines listed as code.
  std::size_t calls = 0;
  for (std::size_t at = flow.find("GOSBVL"); at != std::string::npos;
       at = flow.find("GOSBVL", at + 1)) {
    ++calls;
  }
  EXPECT_EQ(calls, 16u);
}

}  // namespace
}  // namespace tindrel
