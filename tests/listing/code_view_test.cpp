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

// The listing's lines joined by "\r\n", as the listing ends them.
std::string lines(std::initializer_list<std::string_view> list) {
  std::string out;
  for (const std::string_view line : list) {
    if (!out.empty() || line.data() != list.begin()->data()) out += "\r\n";
    out += line;
  }
  return out;
}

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
  code.image.prolog("DOCODE").length_body("8FB9760" "8FD3000" "01");
  code.image.bint(5);
  code.image.field(0x00029, 5).nibbles("142" "164" "808C");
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
  EXPECT_TRUE(asm_view.starts_with(lines(worked_asm) + "\r\n0003D =SUB\r\n0003D 01011  PTR 11010"))
      << asm_view;
  const std::string flow_view = code.range(0, 0x49, ListingCode::kFlow);
  EXPECT_EQ(flow_view, lines(worked_asm) + "\r\n" +
                           lines({"0003D =SUB", "             CODE", "0003D 01       RTN",
                                  "             ENDCODE", "0003F 011A0  # 9", "      90000"}));
  // The hex view is the listing as it always was.
  Loaded loaded(code.image, 3, testing::standard_linker(code.symbols));
  EXPECT_EQ(code.range(0, 0x49, ListingCode::kHex), loaded.listing(0, 0x49, false));
}

}  // namespace
}  // namespace tindrel
