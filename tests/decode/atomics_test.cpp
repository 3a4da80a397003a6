/*
 * Decodes objects without nested objects, one per image, and checks how their bodies turn into
 * text, how many nibbles they use and how a bad length is reported. The table covers characters,
 * strings, names, hex bodies and pointers in the generations that know them. The other tests cover
 * rows of later generations, the blanks between list elements and a listing in which one object's
 * end decides where the next one starts.
 */
#include <gtest/gtest.h>

#include "decode/internal.h"
#include "listing/listing.h"
#include "support/fixture.h"

namespace tindrel {
namespace {

using testing::Decoded;
using testing::ImageBuilder;
using testing::Loaded;

struct AtomCase {
  const char* prolog;
  int generation;
  // Nibbles in memory order, the lowest first; blanks and commas only group them.
  const char* body;
  // A std::string, because one LAM row contains a NUL that would end a C string early.
  std::string text;
  std::uint32_t consumed;  // nibbles after the prolog
  // In the table, 1 goes together with a consumed count of 0: a failing object gives its body
  // back.
  int result;
};

TEST(Atomics, EdgeCases) {
  // Numbers are stored low nibble first, so A 1 0 0 0 is 1A. A length field counts its own five
  // nibbles: B 0 0 0 0 is 11 and leaves six, the three characters H, i and a quote, which is
  // doubled in the text. With length 6 a string has only half a character left, which is neither
  // shown nor consumed. HXS drops leading zeros, so 0030A becomes 30A, while CODE and GROB keep
  // them. DOEXT1 and DOACPTR have a length field in generation 3 and are two five-nibble numbers
  // from generation 4 on.
  const AtomCase cases[] = {
      {"DOBINT", 1, "A 1 0 0 0", "# 1A", 5, 0},
      {"DOBINT", 1, "0 0 0 0 0", "# 0", 5, 0},
      {"DOCHAR", 1, "1 4", "CHR A", 2, 0},
      {"DOCHAR", 1, "0 2", "CHR \" \"", 2, 0},
      {"DOCHAR", 1, "A 0", "CHR ^J", 2, 0},
      {"DOCHAR", 1, "0 0", "CHR ^@", 2, 0},
      {"DOCHAR", 1, "B 1", "CHR ^[", 2, 0},
      {"DOCHAR", 1, "9 E", "CHR \\E9", 2, 0},
      {"DOCHAR", 1, "2 2", "CHR \"", 2, 0},
      {"DOCHAR", 1, "C 5", "CHR \\", 2, 0},
      {"DOCHAR", 1, "F 7", "CHR \x7F", 2, 0},
      {"DOCSTR", 1, "B 0 0 0 0, 8 4, 9 6, 2 2", "$ \"Hi\"\"\"", 11, 0},
      {"DOCSTR", 1, "F 0 0 0 0, 9 0, A 0, D 0, 1 0, 9 E", "$ \"\\t\\n\\r\\01\\E9\"", 15, 0},
      {"DOCSTR", 1, "9 0 0 0 0, C 5, F 7", "$ \"\\\\\x7F\"", 9, 0},
      {"DOCSTR", 1, "5 0 0 0 0", "$ \"\"", 5, 0},
      {"DOCSTR", 1, "6 0 0 0 0, 1", "$ \"\"", 5, 0},
      {"DOCSTR", 1, "4 0 0 0 0", testing::ptr_text("DOCSTR"), 0, 1},
      {"DOHXS", 1, "A 0 0 0 0, 0 0 3 0 A", "HXS 5 30A", 10, 0},
      {"DOHXS", 1, "A 0 0 0 0, 0 0 0 0 0", "HXS 5 0", 10, 0},
      {"DOHXS", 1, "5 0 0 0 0", "HXS 0 ", 5, 0},
      {"DOHSTR", 1, "7 0 0 0 0, 0 1", "HXS 2 1", 7, 0},
      {"DOHXS", 1, "3 0 0 0 0", testing::ptr_text("DOHXS"), 0, 1},
      {"DOCODE", 1, "9 0 0 0 0, 8 F 1 2", "CODE 4 8F12", 9, 0},
      {"DOCODE", 1, "5 0 0 0 0", "CODE 0 ", 5, 0},
      {"DOCODE", 1, "4 0 0 0 0", "CODE PTR 2DCC", 0, 1},
      {"DOGROB", 3, "B 0 0 0 0, 0 0 0 0 0 0", "GROB 6 000000", 11, 0},
      {"DOGROB", 3, "0 0 0 0 0", testing::ptr_text("DOGROB"), 0, 1},
      {"DOLIB", 3, "6 0 0 0 0, 7", "LIB 1 7", 6, 0},
      {"DOBAK", 3, "6 0 0 0 0, 7", "BAK 1 7", 6, 0},
      {"DOEXT0", 3, "6 0 0 0 0, 7", "LIBDAT 1 7", 6, 0},
      {"DOEXT2", 3, "6 0 0 0 0, 7", "EXT2 1 7", 6, 0},
      {"DOEXT3", 3, "6 0 0 0 0, 7", "EXT3 1 7", 6, 0},
      {"DOEXT4", 3, "6 0 0 0 0, 7", "EXT4 1 7", 6, 0},
      {"DOAPLET", 5, "6 0 0 0 0, 7", "APLET 1 7", 6, 0},
      {"DOMINIFONT", 5, "6 0 0 0 0, 7", "MINIFONT 1 7", 6, 0},
      {"DOMINIFONT", 5, "1 0 0 0 0", testing::ptr_text("DOMINIFONT"), 0, 1},
      {"DOIDNT", 1, "3 0, 1 4, 2 4, 3 4", "ID ABC", 8, 0},
      {"DOLAM", 1, "0 0", "LAM ", 2, 0},
      {"DOLAM", 1, "2 0, A 0, 0 0", std::string("LAM \n\0", 6), 6, 0},
      {"DOROMP", 1, "0 F 0, 1 0 0", "ROMPTR F0 1", 6, 0},
      {"DOFLASHP", 5, "2 0 0, 3 5 0 0", "FLASHPTR 2 53", 7, 0},
      {"DOEXT1", 4, "0 0 1 2 3, 5 4 0 0 0", "ACPTR 32100 45", 10, 0},
      {"DOACPTR", 5, "0 0 1 2 3, 5 4 0 0 0", "ACPTR 32100 45", 10, 0},
      {"DOEXT1", 3, "A 0 0 0 0, 0 0 1 2 3", "EXT1 5 00123", 10, 0},
      {"DOACPTR", 3, "A 0 0 0 0, 0 0 1 2 3", "EXT1 5 00123", 10, 0},
      {"DOACPTR", 3, "2 0 0 0 0", testing::ptr_text("DOACPTR"), 0, 1},
  };
  for (const AtomCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.prolog << " gen " << c.generation << ": " << c.body);
    Loaded loaded(ImageBuilder().prolog(c.prolog).nibbles(c.body).bint(0xEEEEE), c.generation);
    const Decoded d = loaded.decode_at(0);
    EXPECT_EQ(d.text, c.text);
    // The prolog takes the first five nibbles.
    EXPECT_EQ(d.next, 5 + c.consumed);
    EXPECT_EQ(d.result, c.result);
  }
}

TEST(Atomics, RowsOfLaterGenerationsShowTheBareName) {
  const struct {
    const char* prolog;
    int generation;
  } cases[] = {{"DOGROB", 2}, {"DOLIB", 1},   {"DOBAK", 2},    {"DOEXT0", 2},
               {"DOEXT1", 2}, {"DOACPTR", 1}, {"DOFLASHP", 4}, {"DOAPLET", 3}};
  for (const auto& c : cases) {
    // The body would be valid in a later generation, so the bare name can only come from the row
    // being unknown. Unlike a failed body, this shows the name and not a pointer.
    Loaded loaded(ImageBuilder().prolog(c.prolog).nibbles("60000 7").bint(0xEEEEE), c.generation);
    const Decoded d = loaded.decode_at(0);
    EXPECT_EQ(d.text, c.prolog);
    EXPECT_EQ(d.next, 5u);
  }
}

TEST(Atomics, EmptyTextsEndingInABlankGetNoSecondSeparator) {
  Loaded loaded(ImageBuilder()
                    .prolog("DOLIST")
                    .prolog("DOHXS")
                    .nibbles("50000")
                    .prolog("DOLAM")
                    .nibbles("00")
                    .prolog("DOCODE")
                    .nibbles("50000")
                    .semi()
                    .zeros(5));
  // The texts "HXS 0 ", "LAM " and "CODE 0 " already end in a blank, and a second one must not be
  // added before the next element or the closing brace.
  EXPECT_EQ(loaded.decode_at(0).text, "{ HXS 0 LAM CODE 0 }");
}

TEST(Atomics, RangeListingOfMixedAtoms) {
  Loaded loaded(ImageBuilder()
                    .prolog("DOCHAR")
                    .byte('Z')
                    .prolog("DOCSTR")
                    .length_body("84 96")
                    .prolog("DOIDNT")
                    .counted_name("X")
                    .prolog("DOROMP")
                    .nibbles("0F0 100")
                    .prolog("DOCODE")
                    .nibbles("40000")
                    .prolog("DOHXS")
                    .length_body("0030A")
                    .zeros(5),
                3);
  // The second column is the prolog in memory order, so 02DCC reads CCD20. CODE fails on its
  // length of 4 and the cursor goes back past its prolog, so the length field is listed as an
  // object of its own, PTR 4.
  const std::string expected =
      "00000 050B0  CHR Z\r\n      A5\r\n"
      "00007 080B0  $ \"Hi\"\r\n      90000\r\n      8496\r\n"
      "00015 0C0B0  ID X\r\n      1085\r\n"
      "0001E 0E0B0  ROMPTR F0 1\r\n      0F010\r\n      0\r\n"
      "00029 CCD20  CODE PTR 2DCC\r\n"
      "0002E 40000  PTR 4\r\n"
      "00033 0A0B0  HXS 5 30A\r\n      A0000\r\n      0030A";
  // The end, 38, falls inside the HXS object that starts at 33; the object is still listed whole.
  EXPECT_EQ(loaded.listing(0, 0x38, false), expected);
}

}  // namespace
}  // namespace tindrel
