/*
 * Builds small images that hold one array or linked array, decodes them from address 0 and
 * compares the text, the result and the address where decoding stopped. Plain arrays are read one
 * element after another, so the cursor ends behind the last body. Linked arrays reach their
 * elements through offsets and end by the length in the header. A header that cannot be decoded
 * leaves a pointer text and a cursor of 5, just past the prolog.
 */
#include <gtest/gtest.h>

#include "decode/internal.h"
#include "support/fixture.h"
#include "support/objects.h"

namespace tindrel {
namespace {

using testing::array_object;
using testing::Decoded;
using testing::ImageBuilder;
using testing::linked_array_object;
using testing::Loaded;
using testing::real_body;

std::string reals(std::initializer_list<unsigned> digits) {
  std::string out;
  for (unsigned d : digits) out += real_body(d) + " ";
  return out;
}

Decoded decode(ImageBuilder image, int generation = 5) {
  // The integer behind the array keeps the address after it from wrapping round to 0.
  Loaded loaded(image.bint(0xEEEEE), generation);
  return loaded.decode_at(0);
}

TEST(Arrays, Examples) {
  const struct {
    const char* element;
    // The dimension count comes first, then the sizes: {2, 2, 3} is 2 by 3 and so needs six
    // bodies. A single size is not printed, and a count of 0 still reads one size, as {0, 2} shows
    // with its two elements.
    std::vector<std::uint32_t> dims;
    std::string bodies;
    const char* text;
  } cases[] = {
      {"DOREAL", {1, 3}, reals({1, 2, 3}), "ARRY [ % 1 % 2 % 3 ]"},
      {"DOREAL", {2, 2, 2}, reals({1, 2, 3, 4}), "ARRY 2 2 [ % 1 % 2 % 3 % 4 ]"},
      {"DOREAL", {3, 1, 2, 1}, reals({1, 2}), "ARRY 1 2 1 [ % 1 % 2 ]"},
      {"DOREAL", {0, 2}, reals({1, 2}), "ARRY [ % 1 % 2 ]"},
      {"DOREAL", {1, 0}, "", "ARRY [ ]"},
      {"DOREAL", {2, 2, 3}, reals({1, 2, 3, 4, 5, 6}), "ARRY 2 3 [ % 1 % 2 % 3 % 4 % 5 % 6 ]"},
      {"DOREAL", {2, 2, 0}, "", "ARRY 2 0 [ ]"},
      {"DOBINT", {1, 2}, "21000 EDCBA", "ARRY [ # 12 # ABCDE ]"},
      // A failing element leaves its blank, and the next one reads the same place.
      {"DOINT", {1, 2}, "40000", "ARRY [   ]"},
  };
  for (const auto& c : cases) {
    ImageBuilder image;
    array_object(image, c.element, c.dims, c.bodies);
    const std::uint32_t end = image.here();
    const Decoded d = decode(image);
    EXPECT_EQ(d.text, c.text);
    EXPECT_EQ(d.result, 0);
    // Failing elements do not move the cursor, so the DOINT case stops before the end of its
    // bodies.
    if (std::string_view(c.element) != "DOINT") {
      EXPECT_EQ(d.next, end) << c.text;
    }
  }
}

TEST(Arrays, BodyLengthIsIgnored) {
  ImageBuilder image;
  // Two reals take 32 nibbles, which a length of 3 cannot cover; the end still comes from walking
  // the elements.
  array_object(image, "DOREAL", {1, 2}, reals({7, 8}), 3);
  const std::uint32_t end = image.here();
  const Decoded d = decode(image);
  EXPECT_EQ(d.text, "ARRY [ % 7 % 8 ]");
  EXPECT_EQ(d.next, end);
}

TEST(Arrays, ElementTypeMustBeKnownInTheGeneration) {
  ImageBuilder unnamed;
  // The fields are the length, the element prolog, the dimension count and one size. No symbol has
  // the value 0BEEF, so the element has no decoder.
  unnamed.prolog("DOARRY").field(30, 5).field(0x0BEEF, 5).field(1, 5).field(1, 5).nibbles("00000");
  EXPECT_EQ(decode(unnamed).text, testing::ptr_text("DOARRY"));
  EXPECT_EQ(decode(unnamed).next, 5u);
  ImageBuilder later;
  array_object(later, "DOINT", {1, 1}, "60000 0");
  EXPECT_EQ(decode(later, 1).text, testing::ptr_text("DOARRY"));
  EXPECT_EQ(decode(later, 5).text, "ARRY [ ZINT 0 ]");
  ImageBuilder linked;
  linked_array_object(linked, "DOINT", {1, 1}, {"60000 0"}, {0});
  // Generation 4 does not know DOINT, so the linked array fails as a whole although its offset and
  // body are sound.
  EXPECT_EQ(decode(linked, 4).text, testing::ptr_text("DOLNKARRY"));
  EXPECT_EQ(decode(linked, 4).next, 5u);
}

TEST(LinkedArrays, Examples) {
  ImageBuilder absent;
  // The last list gives the elements in their order in memory. Element 1 has no body and shows as
  // an underscore.
  linked_array_object(absent, "DOREAL", {1, 3}, {real_body(1), std::nullopt, real_body(3)}, {0, 2});
  const std::uint32_t absent_end = absent.here();
  const Decoded a = decode(absent);
  EXPECT_EQ(a.text, "LNKARRY [ % 1 _ % 3 ]");
  EXPECT_EQ(a.next, absent_end);

  ImageBuilder shuffled;
  // The bodies lie in memory as 4, 2, 1, yet the text follows the element index.
  linked_array_object(shuffled, "DOREAL", {2, 2, 2},
                      {real_body(1), real_body(2), std::nullopt, real_body(4)}, {3, 1, 0});
  const std::uint32_t shuffled_end = shuffled.here();
  const Decoded s = decode(shuffled);
  EXPECT_EQ(s.text, "LNKARRY 2 2 [ % 1 % 2 _ % 4 ]");
  EXPECT_EQ(s.next, shuffled_end);
}

TEST(LinkedArrays, CursorEndsByTheBodyLengthWhateverTheOffsets) {
  ImageBuilder image;
  linked_array_object(image, "DOBINT", {1, 1}, {"21000"}, {0});
  image.set_field(5, 40, 5);  // the body claims 40 nibbles
  // The body itself ends at 35, but the cursor must reach 5 + 40 = 45; the zeros make the image
  // long enough for that.
  const Decoded d = decode(image.zeros(40));
  EXPECT_EQ(d.text, "LNKARRY [ # 12 ]");
  EXPECT_EQ(d.next, 45u);
}

TEST(LinkedArrays, FailingElementLeavesItsBlank) {
  ImageBuilder image;
  // The second element is found through its own offset, so unlike in a plain array the failure
  // before it does not disturb it.
  linked_array_object(image, "DOINT", {1, 2}, {"40000", "60000 9"}, {0, 1});
  EXPECT_EQ(decode(image).text, "LNKARRY [  ZINT 0 ]");
}

TEST(Arrays, HeadersClaimingMoreElementsThanTheImageFail) {
  ImageBuilder image;
  // 0x1000 * 0x1000 asks for 16777216 elements.
  array_object(image, "DOBINT", {2, 0x1000, 0x1000}, "");
  EXPECT_EQ(decode(image).text, testing::ptr_text("DOARRY"));
  EXPECT_EQ(decode(image).next, 5u);
  // The count is the product modulo 2 to the power 32: 2^16 * 2^16 is 0.
  ImageBuilder wrapped;
  array_object(wrapped, "DOBINT", {2, 0x10000, 0x10000}, "");
  EXPECT_EQ(decode(wrapped).text, "ARRY 65536 65536 [ ]");
  ImageBuilder linked;
  linked_array_object(linked, "DOBINT", {1, 0xFFFFF}, {}, {});
  EXPECT_EQ(decode(linked).text, testing::ptr_text("DOLNKARRY"));
  // A million dimension fields cannot fit a small image either.
  ImageBuilder dimensions;
  array_object(dimensions, "DOBINT", {0xFFFFF, 1, 1}, "");
  EXPECT_EQ(decode(dimensions).text, testing::ptr_text("DOARRY"));
}

TEST(Arrays, ElementsReadingMoreThanTheImageFail) {
  // Each string element claims a million nibbles of a tiny image.
  ImageBuilder image;
  array_object(image, "DOCSTR", {1, 2}, "FFFFF");
  const Decoded d = decode(image);
  // A DOINT element with a bad length only leaves a blank, but a length beyond the image fails the
  // whole array.
  EXPECT_EQ(d.text, testing::ptr_text("DOARRY"));
  EXPECT_EQ(d.next, 5u);
  ImageBuilder linked;
  linked_array_object(linked, "DOCSTR", {1, 1}, {"FFFFF"}, {0});
  EXPECT_EQ(decode(linked).text, testing::ptr_text("DOLNKARRY"));
}

TEST(Arrays, ElementsCountTowardTheNestingLimit) {
  ImageBuilder image;
  // Counting from 1 gives kMaxNesting - 1 lists, so the array sits on the last permitted level and
  // its elements one level too deep. Both elements fail and leave blanks, while the array and the
  // lists around it succeed.
  for (std::uint32_t i = 1; i < kMaxNesting; ++i) image.prolog("DOLIST");
  array_object(image, "DOBINT", {1, 2}, "10000 20000");
  for (std::uint32_t i = 1; i < kMaxNesting; ++i) image.semi();
  const Decoded d = decode(image);
  EXPECT_EQ(d.result, 0);
  EXPECT_NE(d.text.find("ARRY [   ]"), std::string::npos);
}

}  // namespace
}  // namespace tindrel
