/*
 * Checks how a prolog value selects a decoder and how objects nest, end and fail. The lookup
 * depends on the generation: an unknown value becomes a pointer, and a row of a later generation
 * shows only its name. Composites run until their closing SEMI, and a failure inside them travels
 * outwards, where each kind of object decides whether its text is kept and where the cursor goes.
 * Further tests cover images that wrap round, the limits on nesting and reading, and the small
 * field renderers that the decoders build on.
 */
#include <gtest/gtest.h>

#include <string>

#include "decode/internal.h"
#include "input/input.h"
#include "support/fixture.h"

namespace tindrel {
namespace {

using testing::Decoded;
using testing::ImageBuilder;
using testing::Loaded;
using testing::prolog_value;

// The image exactly as built: objects at its end wrap to address 0.
Decoded decode_exact(const ImageBuilder& image, int generation = 3, std::uint32_t at = 0) {
  Loaded loaded(image, generation);
  return loaded.decode_at(at);
}

// With a few zero nibbles behind, so that `next` of the last object is not 0.
Decoded decode(ImageBuilder image, int generation = 3) {
  return decode_exact(image.zeros(5), generation);
}

TEST(PrologTable, RowsAndMasks) {
  EXPECT_EQ(prolog_table.front().name, "DOBINT");
  EXPECT_EQ(prolog_table.back().name, "DOMATRIX");
  for (const PrologEntry& row : prolog_table) {
    // Each mask is a run of low bits. No row has 15, so a lookup with 15 finds the same rows as
    // one with 7.
    EXPECT_TRUE(row.mask == 1 || row.mask == 3 || row.mask == 7 || row.mask == 31) << row.name;
  }
}

TEST(PrologFind, HonoursTheGenerationMask) {
  EXPECT_NE(prolog_find("DOLIST", 1), nullptr);
  EXPECT_EQ(prolog_find("DOEXT", 1), nullptr);
  // Names are compared exactly: another case or a missing last letter finds nothing.
  EXPECT_EQ(prolog_find("dolist", 1), nullptr);
  EXPECT_EQ(prolog_find("DOLIS", 1), nullptr);
  EXPECT_NE(prolog_find("DOTAG", 15), nullptr);
  EXPECT_EQ(prolog_find("DOMATRIX", 15), nullptr);
  EXPECT_NE(prolog_find("DOMATRIX", 31), nullptr);
  // prolog_row tells a name that exists but needs a later generation from one that is not in the
  // table.
  EXPECT_EQ(prolog_row("DOMATRIX", 15), kPrologLater);
  EXPECT_EQ(prolog_row("DOMATRI", 31), kPrologNone);
}

TEST(DecodeObject, ValueWithoutSymbolIsAPointer) {
  // A pointer is a regular result and not an error. Leading zeros are dropped, but a value of 0
  // keeps one digit.
  for (const auto& [value, text] : {std::pair{0x0BEEFu, "PTR BEEF"}, {0u, "PTR 0"}}) {
    const Decoded d = decode(ImageBuilder().field(value, 5).bint(1));
    EXPECT_EQ(d.text, text);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.next, 5u);
  }
}

TEST(DecodeObject, UnusableRowShowsTheBareName) {
  const ImageBuilder tagged = ImageBuilder().prolog("DOTAG").counted_name("A").bint(1);
  for (int generation : {1, 2}) {
    const Decoded d = decode(tagged, generation);
    EXPECT_EQ(d.text, "DOTAG");
    // The body is left unread, so decoding would go on at 5 with the nibbles of the name.
    EXPECT_EQ(d.next, 5u);
  }
  EXPECT_EQ(decode(tagged, 3).text, "TAG A # 1");
}

TEST(DecodeObject, ExtAcrossGenerations) {
  const ImageBuilder image =
      ImageBuilder().prolog("DOLIST").bint(1).prolog("DOEXT").field(3, 5).semi().semi();
  // Generation 1 does not know DOEXT, so the 3 behind it is a pointer and the first SEMI, which
  // ends at 30, closes the list.
  const Decoded g1 = decode(image, 1);
  EXPECT_EQ(g1.text, "{ # 1 DOEXT PTR 3 }");
  EXPECT_EQ(g1.next, 30u);
  // Generation 2 takes the 3 as a length, which is below 5, so the object fails and the list with
  // it.
  const Decoded g2 = decode(image, 2);
  EXPECT_EQ(g2.text, "{ # 1 " + testing::ptr_text("DOEXT") + testing::ptr_text("DOLIST"));
  EXPECT_NE(g2.result, 0);
  EXPECT_EQ(g2.next, 5u);
  // From generation 3 on DOEXT is a composite itself: the first SEMI closes it, and the list needs
  // the second, which ends at 35.
  for (int generation : {3, 4, 5}) {
    const Decoded d = decode(image, generation);
    EXPECT_EQ(d.text, "{ # 1 UNIT PTR 3 ; }");
    EXPECT_EQ(d.next, 35u);
  }
}

TEST(DecodeObject, ExtInGenerationTwoIsAnOpaqueBody) {
  const Decoded d = decode(ImageBuilder().prolog("DOEXT").length_body("0A1"), 2);
  EXPECT_EQ(d.text, "EXT0 3 0A1");
  // 5 for the prolog, 5 for the length and 3 for the body. The leading zero of the body is kept.
  EXPECT_EQ(d.next, 13u);
}

TEST(DecodeObject, SecondaryAtTopLevelIsBareInsideACompositeInline) {
  const Decoded top = decode(ImageBuilder().prolog("DOCOL").bint(1).semi());
  EXPECT_EQ(top.text, "::");
  // The cursor stops right behind the prolog, so the contents of a secondary at top level are
  // decoded as objects of their own.
  EXPECT_EQ(top.next, 5u);
  const Decoded nested =
      decode(ImageBuilder().prolog("DOLIST").prolog("DOCOL").bint(1).semi().semi());
  EXPECT_EQ(nested.text, "{ :: # 1 ; }");
  EXPECT_EQ(nested.next, 30u);
}

TEST(DecodeObject, SemiAtTopLevel) {
  const Decoded d = decode(ImageBuilder().semi());
  EXPECT_EQ(d.text, ";");
  EXPECT_EQ(d.next, 5u);
}

TEST(DecodeObject, EmptyComposites) {
  const struct {
    const char* prolog;
    int generation;
    const char* text;
  } cases[] = {
      {"DOLIST", 1, "{ }"},
      {"DOSYMB", 1, "SYMBOL ;"},
      {"DOMATRIX", 5, "MATRIX ;"},
      {"DOEXT", 3, "UNIT ;"},
  };
  for (const auto& c : cases) {
    const Decoded d = decode(ImageBuilder().prolog(c.prolog).semi(), c.generation);
    EXPECT_EQ(d.text, c.text);
    // The prolog and the SEMI, five nibbles each.
    EXPECT_EQ(d.next, 10u);
  }
}

TEST(DecodeObject, Tags) {
  // The empty name leaves the blanks before and after it side by side.
  EXPECT_EQ(decode(ImageBuilder().prolog("DOTAG").counted_name("").bint(1)).text, "TAG  # 1");
  const Decoded secondary =
      decode(ImageBuilder().prolog("DOTAG").counted_name("A").prolog("DOCOL").bint(1).semi());
  EXPECT_EQ(secondary.text, "TAG A ::");
  // A tagged secondary is treated as at top level: 5 for the tag's prolog, 4 for the name A and 5
  // for the secondary's prolog.
  EXPECT_EQ(secondary.next, 14u);
  // The tag's bytes are copied raw, NUL and line feed included.
  const Decoded raw =
      decode(ImageBuilder().prolog("DOTAG").counted_name(std::string("a\0\n\xFF", 4)).bint(2));
  // The explicit length of 12 is needed because the text contains a NUL.
  EXPECT_EQ(raw.text, std::string("TAG a\0\n\xFF # 2", 12));
}

TEST(DecodeObject, FailingBodyCutsBackOnlySymbolicsMatricesAndUnits) {
  // In generation 2 an EXT0 whose length field is below 5 fails.
  const auto with_failing_body = [](const char* prolog) {
    return ImageBuilder().prolog(prolog).bint(1).prolog("DOEXT").field(4, 5).semi();
  };
  const Decoded list = decode(with_failing_body("DOLIST"), 2);
  // The list keeps what it had written and adds its pointer after that of the failed element.
  EXPECT_EQ(list.text, "{ # 1 " + testing::ptr_text("DOEXT") + testing::ptr_text("DOLIST"));
  EXPECT_EQ(list.next, 5u);
  const Decoded symbolic = decode(with_failing_body("DOSYMB"), 2);
  // The symbolic removes its own text and that of the failed element, so a single pointer is left.
  EXPECT_EQ(symbolic.text, testing::ptr_text("DOSYMB"));
  EXPECT_EQ(symbolic.next, 5u);
  const Decoded tagged = decode(
      ImageBuilder().prolog("DOTAG").counted_name("T").prolog("DOSYMB").prolog("DOEXT").field(0, 5),
      3);
  // Here the unit's body wraps round the image until its bound fails it.
  EXPECT_EQ(tagged.text.substr(0, 6), "TAG T ");
  // Taking twice the size of one pointer text assumes that both pointer texts are equally long.
  EXPECT_EQ(tagged.text.substr(tagged.text.size() - 2 * testing::ptr_text("DOTAG").size()),
            testing::ptr_text("DOSYMB") + testing::ptr_text("DOTAG"));
  EXPECT_NE(tagged.result, 0);
}

TEST(DecodeObject, FailureRuleOfEachDecoderFamily) {
  using testing::ptr_text;
  // A body that fails in every generation it is used in: a string whose
  // length field is 4.
  const auto bad = [](ImageBuilder b) { return b.prolog("DOCSTR").field(4, 5); };
  // The cases fall into three groups. DOTAG alone leaves the cursor where its object stopped: 5
  // for its prolog, 4 for the name T and 5 for the string's prolog make 14. DOINT is refused with
  // a length of 5 already, since it needs a sign nibble as well.
  const struct {
    const char* prolog;
    int generation;
    ImageBuilder body;
    std::string text;
    std::uint32_t next;
  } cases[] = {
      // Keeps its text; the cursor goes back just past the prolog.
      {"DOLIST", 3, bad(ImageBuilder().bint(1)), "{ # 1 " + ptr_text("DOCSTR") + ptr_text("DOLIST"),
       5},
      {"DOCODE", 3, ImageBuilder().field(4, 5), "CODE " + ptr_text("DOCODE"), 5},
      // Keeps its text; the cursor stays where the tagged object left it.
      {"DOTAG", 3, bad(ImageBuilder().counted_name("T")),
       "TAG T " + ptr_text("DOCSTR") + ptr_text("DOTAG"), 14},
      // Cuts back: only the pointer is left.
      {"DOSYMB", 3, bad(ImageBuilder().bint(1)), ptr_text("DOSYMB"), 5},
      {"DOMATRIX", 5, bad(ImageBuilder().bint(1)), ptr_text("DOMATRIX"), 5},
      {"DOEXT", 3, bad(ImageBuilder().bint(1)), ptr_text("DOEXT"), 5},
      {"DOEXT", 2, ImageBuilder().field(4, 5), ptr_text("DOEXT"), 5},
      {"DOCSTR", 3, ImageBuilder().field(4, 5), ptr_text("DOCSTR"), 5},
      {"DOHXS", 3, ImageBuilder().field(4, 5), ptr_text("DOHXS"), 5},
      {"DOGROB", 3, ImageBuilder().field(4, 5), ptr_text("DOGROB"), 5},
      {"DOEXT1", 3, ImageBuilder().field(4, 5), ptr_text("DOEXT1"), 5},
      {"DOINT", 5, ImageBuilder().field(5, 5), ptr_text("DOINT"), 5},
      {"DOLNGREAL", 5, ImageBuilder().field(4, 5), ptr_text("DOLNGREAL"), 5},
      {"DOLNGCMP", 5, ImageBuilder().length_body("1").field(4, 5), ptr_text("DOLNGCMP"), 5},
      {"DOARRY", 3, ImageBuilder().field(30, 5).field(0x0BEEF, 5).field(1, 5).field(1, 5),
       ptr_text("DOARRY"), 5},
      {"DOLNKARRY", 3, ImageBuilder().field(30, 5).field(0x0BEEF, 5).field(1, 5).field(1, 5),
       ptr_text("DOLNKARRY"), 5},
      {"DORRP", 3, ImageBuilder().nibbles("000").field(3, 5), ptr_text("DORRP"), 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.prolog << " in generation " << c.generation);
    ImageBuilder image;
    // The zeros keep the short bodies from running past the end and wrapping round to the prolog.
    image.prolog(c.prolog).append(c.body).zeros(40);
    const Decoded d = decode_exact(image, c.generation);
    EXPECT_NE(d.result, 0);
    EXPECT_EQ(d.text, c.text);
    EXPECT_EQ(d.next, c.next);
  }
}

TEST(DecodeContext, TwoRunsInOneProcessKeepTheirOwnInputs) {
  const ImageBuilder tagged = ImageBuilder().prolog("DOTAG").counted_name("A").bint(1).zeros(5);
  // All three inputs are loaded before the first decode. If the generation or the symbols were
  // shared, the last one loaded would change the results of the others.
  Loaded old_generation(tagged, 2);
  Loaded other(ImageBuilder().bint(7).zeros(5), 5, testing::standard_linker({{"SEVEN", 0}}));
  Loaded new_generation(tagged, 3);
  EXPECT_EQ(old_generation.decode_at(0).text, "DOTAG");
  EXPECT_EQ(other.decode_at(0).text, "# 7");
  EXPECT_EQ(other.listing(0, 1, true), "00000 =SEVEN\r\n00000 011A0  # 7\r\n      70000");
  EXPECT_EQ(new_generation.decode_at(0).text, "TAG A # 1");
  // SEVEN names address 0 in the second input only and must not show up in the third.
  EXPECT_FALSE(sym_find(new_generation.symbols(), 0).has_value());
}

TEST(DecodeObject, ObjectsWrapPastTheEndOfTheImage) {
  // The list's body runs off the end and its SEMI is at address 0.
  ImageBuilder image;
  image.semi().zeros(5).prolog("DOLIST").bint(7);
  // The image has 25 nibbles. The list starts at 10 and its integer ends at 25, which is address 0
  // again, where the SEMI closes the list and leaves the cursor at 5.
  const Decoded d = decode_exact(image, 3, 10);
  EXPECT_EQ(d.text, "{ # 7 }");
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(d.next, 5u);
}

TEST(DecodeObject, CompositeThatNeverClosesFailsAfterOneTurnOfTheImage) {
  ImageBuilder image;
  image.prolog("DOLIST").bint(1).zeros(2);  // 17 nibbles: the walk never meets the list again
  const Decoded d = decode_exact(image);
  // Behind the integer the walk reads five nibbles from 15, the two zeros and the first three of
  // the list's own prolog, which give 44000. The next five, from 3, are the rest of that prolog
  // and the start of the integer's, 1100A. That makes 20 nibbles since the body began, more than
  // the 17 of the image.
  EXPECT_EQ(d.text, "{ # 1 PTR 44000 PTR 1100A" + testing::ptr_text("DOLIST"));
  EXPECT_NE(d.result, 0);
  EXPECT_EQ(d.next, 5u);
}

TEST(DecodeObject, NestingBeyondTheLimitFailsTheInnermostObject) {
  const auto nest = [](std::uint32_t lists) {
    ImageBuilder image;
    for (std::uint32_t i = 0; i < lists; ++i) image.prolog("DOLIST");
    image.bint(1);
    for (std::uint32_t i = 0; i < lists; ++i) image.semi();
    return image;
  };
  // With kMaxNesting - 1 lists the integer inside them is on the last permitted level.
  const Decoded deepest = decode(nest(kMaxNesting - 1));
  EXPECT_EQ(deepest.result, 0);
  std::string closers = "# 1";
  // Starting at 1 gives one closing brace for each of the kMaxNesting - 1 lists.
  for (std::uint32_t i = 1; i < kMaxNesting; ++i) closers += " }";
  EXPECT_TRUE(deepest.text.ends_with(closers));

  const Decoded too_deep = decode(nest(kMaxNesting + 40));
  EXPECT_NE(too_deep.result, 0);
  EXPECT_EQ(too_deep.next, 5u);
  std::string tail;
  // The loop runs kMaxNesting + 1 times: one pointer for the list that is refused and one for each
  // of the kMaxNesting open lists around it, which fail in turn from the inside out.
  for (std::uint32_t i = 0; i <= kMaxNesting; ++i) tail += testing::ptr_text("DOLIST");
  ASSERT_GE(too_deep.text.size(), tail.size());
  EXPECT_EQ(too_deep.text.substr(too_deep.text.size() - tail.size()), tail);
}

TEST(DecodeObject, StopsOnceTheReadLimitIsPassed) {
  Loaded loaded(ImageBuilder().prolog("DOLIST").bint(1).bint(2).semi().zeros(5));
  // The limit is set relative to what is already used, so that it is passed in the middle of this
  // decode whatever was read before.
  loaded.ctx().reader.budget.limit = loaded.ctx().reader.budget.used + 12;
  // Passing the limit is thrown and not turned into a failed object with a pointer text, so
  // callers must expect the exception.
  EXPECT_THROW(loaded.decode_at(0), ReadLimitExceeded);
  loaded.ctx().reader.budget.limit = ReadBudget{}.limit;
  // With the default limit back in place the same loaded image decodes in full; the aborted run
  // leaves nothing behind that disturbs it.
  EXPECT_EQ(loaded.decode_at(0).text, "{ # 1 # 2 }");
}

// The lowest nibble comes first, so 3500 is 0053 and prints as 53. The cursor moves by the full
// width, however few digits are shown.
TEST(FieldRenderers, HexField) {
  const struct {
    const char* nibbles;
    std::uint32_t width;
    const char* text;
  } cases[] = {
      {"21000", 5, "12"}, {"00000", 5, "0"}, {"00001", 5, "10000"},
      {"0F0", 3, "F0"},   {"3500", 4, "53"},
  };
  for (const auto& c : cases) {
    Loaded loaded(ImageBuilder().nibbles(c.nibbles).zeros(5));
    TextBuf text;
    std::uint32_t cursor = 0;
    EXPECT_EQ(hex_field(loaded.ctx(), cursor, c.width, &text), 0);
    EXPECT_EQ(buf_view(text), c.text);
    EXPECT_EQ(cursor, c.width);
  }
}

// The length counts its own field: 9 leaves 4 digits, which are printed in memory order and not
// reversed as in a hex field. A length below 5 must leave both the text and the cursor untouched.
TEST(FieldRenderers, HexBody) {
  const struct {
    const char* nibbles;
    int result;
    const char* text;
    std::uint32_t cursor;
  } cases[] = {
      {"90000 8F12", 0, "4 8F12", 9},
      {"50000", 0, "0 ", 5},
      {"40000", 1, "", 0},
      {"00000", 1, "", 0},
  };
  for (const auto& c : cases) {
    Loaded loaded(ImageBuilder().nibbles(c.nibbles).zeros(5));
    TextBuf text;
    std::uint32_t cursor = 0;
    EXPECT_EQ(hex_body(loaded.ctx(), cursor, &text), c.result);
    EXPECT_EQ(buf_view(text), c.text);
    EXPECT_EQ(cursor, c.cursor);
  }
}

TEST(FieldRenderers, CountedNameCopiesBytesUnescaped) {
  Loaded loaded(ImageBuilder().counted_name("A\n\x7F\xE9").zeros(5));
  TextBuf text;
  std::uint32_t cursor = 0;
  EXPECT_EQ(counted_name(loaded.ctx(), cursor, &text), 0);
  EXPECT_EQ(buf_view(text), "A\n\x7F\xE9");
  // Two nibbles for the count and two for each of the four bytes.
  EXPECT_EQ(cursor, 10u);
}

TEST(RenderObject, HandsOverTheTextAndTheNextAddress) {
  Loaded loaded(ImageBuilder().prolog("DOLIST").bint(0x12).semi().zeros(5));
  TextBuf text;
  // The return value is the address behind the object, so a caller can pass it on as the next
  // start.
  EXPECT_EQ(render_object(loaded.ctx(), 0, &text), 20u);
  EXPECT_EQ(buf_view(text), "{ # 12 }");
  TextBuf inner;
  // Address 5 is the integer inside the list; an object can be rendered from there without its
  // surroundings.
  EXPECT_EQ(render_object(loaded.ctx(), 5, &inner), 15u);
  EXPECT_EQ(buf_view(inner), "# 12");
}

}  // namespace
}  // namespace tindrel
