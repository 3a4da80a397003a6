/*
 * Decodes directories, whose variables form a chain that is followed backwards from the last one
 * in memory. The header holds three nibbles and an offset to the last variable's name, and in
 * front of each name stands a back-link to the name before it. The tests patch these fields to
 * lead the chain astray and check which failures leave only a pointer and which keep the text
 * already written. The last tests check the indented layout in a listing.
 */
#include <gtest/gtest.h>

#include "decode/internal.h"
#include "listing/listing.h"
#include "support/fixture.h"
#include "support/objects.h"

namespace tindrel {
namespace {

using testing::Decoded;
using testing::directory_object;
using testing::ImageBuilder;
using testing::Loaded;
using testing::real_body;
using testing::Variable;

// Returns a writer to be run later, while the directory is being built, so d is captured by value.
std::function<void(ImageBuilder&)> real(unsigned d) {
  return [d](ImageBuilder& b) { b.prolog("DOREAL").nibbles(real_body(d)); };
}

Decoded decode(ImageBuilder image, int generation = 3, std::uint32_t at = 0) {
  Loaded loaded(image.bint(0xEEEEE), generation);
  return loaded.decode_at(at);
}

TEST(Directories, Examples) {
  const auto inner = [](ImageBuilder& b) { directory_object(b, {{"A", real(1)}}); };
  const auto secondary = [](ImageBuilder& b) { b.prolog("DOCOL").bint(5).semi(); };
  const struct {
    std::vector<Variable> variables;
    const char* text;
  } cases[] = {
      {{}, "DIR\nENDDIR"},
      {{{"A", real(1)}, {"BC", real(2)}}, "DIR\nVARNAME BC\n% 2\nVARNAME A\n% 1\nENDDIR"},
      {{{"A", secondary}, {"", real(2)}}, "DIR\nVARNAME \n% 2\nVARNAME A\n:: # 5 ;\nENDDIR"},
      {{{"BC", real(2)}, {"D", inner}},
       "DIR\nVARNAME D\nDIR\nVARNAME A\n% 1\nENDDIR\nVARNAME BC\n% 2\nENDDIR"},
      {{{"a\nb", real(3)}}, "DIR\nVARNAME a\nb\n% 3\nENDDIR"},
  };
  for (const auto& c : cases) {
    ImageBuilder image;
    directory_object(image, c.variables);
    const std::uint32_t end = image.here();
    const Decoded d = decode(image);
    EXPECT_EQ(d.text, c.text);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.next, end) << c.text;
  }
}

TEST(Directories, HeaderNibblesHaveNoEffect) {
  ImageBuilder image;
  directory_object(image, {{"A", real(1)}}, "F9A");
  EXPECT_EQ(decode(image).text, "DIR\nVARNAME A\n% 1\nENDDIR");
}

TEST(Directories, EndIsThatOfTheLastVariableInMemory) {
  // The first variable's object is padded out; the directory still ends
  // just past the last variable's object.
  ImageBuilder image;
  directory_object(image, {{"A", [](ImageBuilder& b) { b.bint(1); }}, {"B", real(2)}});
  // A is rendered last because the chain runs backwards, yet the end must be that of B.
  const std::uint32_t end = image.here();
  EXPECT_EQ(decode(image).next, end);
}

TEST(Directories, OnlyGenerationTwoAndLaterKnowThem) {
  ImageBuilder image;
  directory_object(image, {});
  // An unknown row shows its bare name and is not a failure of the directory.
  EXPECT_EQ(decode(image, 1).text, "DORRP");
  EXPECT_EQ(decode(image, 2).text, "DIR\nENDDIR");
}

TEST(Directories, OffsetIntoTheHeaderFails) {
  for (std::uint32_t offset : {1u, 4u}) {
    ImageBuilder image;
    directory_object(image, {{"A", real(1)}});
    // The offset field is at 5 + 3 = 8 and counts from its own start, so offsets 1 and 4 point to
    // 9 and 12, inside the field itself.
    image.set_field(8, offset, 5);
    const Decoded d = decode(image);
    EXPECT_EQ(d.text, testing::ptr_text("DORRP"));
    EXPECT_EQ(d.next, 5u);
  }
}

TEST(Directories, BackLinkToTheStartOrBeforeFailsEverything) {
  ImageBuilder image;
  directory_object(image, {{"A", real(1)}, {"B", real(2)}});
  // B's back-link field stands where a directory of A alone would end; a
  // link from there to the directory's first nibble (5) fails.
  ImageBuilder a_only;
  const std::uint32_t b_link = directory_object(a_only, {{"A", real(1)}}).here();
  // A alone ends at 45, so B's link becomes 40 and leads from 45 back to 5.
  image.set_field(b_link, b_link - 5, 5);
  const Decoded d = decode(image);
  EXPECT_EQ(d.text, testing::ptr_text("DORRP"));
  EXPECT_EQ(d.next, 5u);
}

TEST(Directories, ChainLeadingBeforeTheStartFails) {
  ImageBuilder image;
  image.zeros(2);
  directory_object(image, {{"A", real(1)}, {"B", real(2)}});
  // A link that passes the start test but leads to a back-link field
  // before the directory's first nibble (7).
  ImageBuilder a_only;
  const std::uint32_t b_link = 2 + directory_object(a_only, {{"A", real(1)}}).here();
  // The link field is at 47 and the link becomes 38, which leads to a name at 9. That is behind
  // the first nibble, but the link field of that name would be at 9 - 5 = 4, in front of it.
  image.set_field(b_link, b_link - 7 - 2, 5);
  EXPECT_EQ(decode(image, 3, 2).text, testing::ptr_text("DORRP"));
}

TEST(Directories, FailingObjectKeepsTheText) {
  ImageBuilder image;
  directory_object(image, {{"A", [](ImageBuilder& b) { b.prolog("DOCSTR").field(4, 5); }}});
  const Decoded d = decode(image);
  // The failure of the variable's object does not stop the directory from writing ENDDIR; its own
  // pointer follows without a line break.
  EXPECT_EQ(d.text, "DIR\nVARNAME A\n" + testing::ptr_text("DOCSTR") + "\nENDDIR" +
                        testing::ptr_text("DORRP"));
  EXPECT_NE(d.result, 0);
  // The terms are the prolog, the three header nibbles, the offset, the back-link, the counted
  // name A and the string's prolog, 29 in all. The cursor is not set back to 5 as it is for a bad
  // header.
  EXPECT_EQ(d.next, 5u + 3 + 5 + 5 + 6 + 5);  // just past the string's prolog
}

TEST(Directories, ChainPastTheEndOfTheImageFails) {
  ImageBuilder image;
  // The offset leads to 8 + 0x40 = 72 in an image of 18 nibbles; the chain must fail and not wrap
  // round.
  image.prolog("DORRP").zeros(3).field(0x40, 5).zeros(5);
  Loaded loaded(image, 3);
  EXPECT_EQ(loaded.decode_at(0).text, testing::ptr_text("DORRP"));
}

TEST(Directories, ListingLayoutExample) {
  ImageBuilder image;
  image.zeros(0x200);
  directory_object(image, {{"A", [](ImageBuilder& b) { b.bint(5); }}});
  image.set_field(0x200, 0x0A990, 5);  // a DORRP prolog of 0A990
  Loaded loaded(image.zeros(5), 3, testing::standard_linker({{"DORRP", 0x0A990}}));
  // Thirteen blanks match the width of the address, the prolog and the gaps between them, so later
  // lines start below the text.
  const std::string pad(13, ' ');
  // The range covers one nibble, but the object is listed whole. After the prolog come 000, the
  // offset A0000, the end of the chain 00000, the name 101410 and the integer 011A0 50000, cut
  // into rows of five. The offset is 10 because the name follows the offset field and one link
  // field.
  EXPECT_EQ(loaded.listing(0x200, 0x201, true),
            "00200 099A0  DIR\r\n" + pad + "  VARNAME A\r\n" + pad + "  # 5\r\n" + pad +
                "ENDDIR\r\n" + "      000A0\r\n      00000\r\n      00010\r\n" +
                "      14100\r\n      11A05\r\n      0000");
}

TEST(Directories, ListingLaysOutNestedDirectories) {
  ImageBuilder image;
  image.zeros(0x200);
  directory_object(image, {{"BC", real(2)}, {"D", [](ImageBuilder& b) {
                                               directory_object(b, {{"A", real(1)}});
                                             }}});
  Loaded loaded(image.zeros(5), 3);
  const std::string listing = loaded.listing(0x200, 0x201, true);
  const std::string pad(13, ' ');
  // Each directory indents its contents by two more blanks, while DIR and ENDDIR stay on the level
  // of the variable that holds them.
  const std::string head = "00200 0F0B0  DIR\r\n" + pad + "  VARNAME D\r\n" + pad + "  DIR\r\n" +
                           pad + "    VARNAME A\r\n" + pad + "    % 1\r\n" + pad + "  ENDDIR\r\n" +
                           pad + "  VARNAME BC\r\n" + pad + "  % 2\r\n" + pad + "ENDDIR\r\n";
  EXPECT_EQ(listing.substr(0, head.size()), head);
  // Only the start of the nibble rows is compared: six blanks and the three header nibbles.
  EXPECT_EQ(listing.substr(head.size(), 9), "      000");
}

}  // namespace
}  // namespace tindrel
