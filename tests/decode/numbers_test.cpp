/*
 * Checks how decimal numbers stored digit by digit become text, first in bcd_format alone and then
 * through the decoders of reals, complex numbers and long integers. Exact tables fix the choice
 * between positional and exponent form, and a random test reads the rendered text back and
 * compares digits, exponent and sign. In memory the exponent comes first, then the mantissa, then
 * the sign nibble, and digits are stored lowest first, so the table strings read backwards.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "decode/internal.h"
#include "support/fixture.h"

namespace tindrel {
namespace {

using testing::Decoded;
using testing::ImageBuilder;
using testing::Loaded;
using testing::prolog_value;

// Nibbles from hex digit strings in memory order.
std::vector<std::uint8_t> digits_of(std::string_view text) {
  ImageBuilder b;
  b.nibbles(text);
  return b.image();
}

std::string format(std::string_view exponent, std::string_view mantissa, std::string_view sign) {
  const auto nibbles = digits_of(std::string(exponent) + std::string(mantissa) + std::string(sign));
  // The exponent's length selects the format: three digits go with a mantissa of 12, otherwise
  // five go with 15.
  const int n = static_cast<int>(exponent.size());
  TextBuf text;
  EXPECT_EQ(bcd_format(nibbles, n == 3 ? 12 : 15, n, &text), 0);
  return std::string(buf_view(text));
}

struct BcdCase {
  // Lowest digit first, in ten's complement: 210 is 12, and 999 is -1.
  const char* exponent;
  // The last character is the leading digit, with the decimal point right behind it: 000000000051
  // is 1.5.
  const char* mantissa;
  // Only 9 makes the number negative; the tables also try 1, 8 and F, which count as positive.
  const char* sign;
  const char* text;
};

TEST(BcdFormat, Reals) {
  // Exponents 0 to 11 are written out, and from 12 on the form is 1.E12. A negative exponent stays
  // positional while the zeros after the point and the digits fit in 12 places: 11 digits with
  // exponent -2 give .012345678901, but 12 digits need 13 places and become 1.23456789012E-2.
  // Exponent 500 is still positive and 501 means -499. Nibbles above 9 are not refused: A prints
  // as a colon, and the exponent FFF adds up to 1665, which gives 665.
  const BcdCase cases[] = {
      {"000", "000000000001", "0", "1"},
      {"000", "000000000001", "9", "-1"},
      {"000", "000000000000", "0", "0"},
      {"000", "000000000000", "9", "-0"},
      {"000", "000000000051", "0", "1.5"},
      {"100", "000000000021", "0", "12"},
      {"200", "000000000001", "0", "100"},
      {"300", "953562951413", "0", "3141.59265359"},
      {"110", "210987654321", "0", "123456789012"},
      {"999", "000000000005", "0", ".5"},
      {"899", "000000000005", "0", ".05"},
      {"999", "210987654321", "0", ".123456789012"},
      {"899", "010987654321", "0", ".012345678901"},
      {"899", "210987654321", "0", "1.23456789012E-2"},
      {"889", "000000000001", "0", ".000000000001"},
      {"789", "000000000001", "0", "1.E-13"},
      {"789", "000000000051", "9", "-1.5E-13"},
      {"599", "648281828172", "9", "-2.71828182846E-5"},
      {"210", "000000000001", "0", "1.E12"},
      {"210", "000000000321", "0", "1.23E12"},
      {"001", "000000000321", "9", "-1.23E100"},
      {"005", "000000000001", "0", "1.E500"},
      {"105", "000000000001", "0", "1.E-499"},
      {"000", "000000000210", "0", "0.12"},
      {"500", "000000000000", "0", "000000"},
      {"999", "000000000000", "0", ".0"},
      {"210", "000000000000", "0", "0.E12"},
      {"000", "00000000000A", "0", ":"},
      {"000", "000000000001", "1", "1"},
      {"FFF", "000000000001", "0", "1.E665"},
      // Threshold of the positional form.
      {"110", "000000000001", "0", "100000000000"},
      {"000", "000000000001", "8", "1"},
      {"000", "000000000001", "F", "1"},
      {"000", "0000000000F1", "0", "1.?"},
  };
  for (const BcdCase& c : cases) {
    EXPECT_EQ(format(c.exponent, c.mantissa, c.sign), c.text)
        << c.exponent << " " << c.mantissa << " " << c.sign;
  }
}

TEST(BcdFormat, ExtendedReals) {
  // The same rules with 15 places: exponent 14 is written out and 15 is not, and -15 fits with a
  // single digit while -16 does not. The sign of the exponent changes between 50000 and 50001,
  // which means -49999.
  const BcdCase cases[] = {
      {"00000", "000000000000001", "0", "1"},
      {"99999", "000000000000005", "9", "-.5"},
      {"41000", "543210987654321", "0", "123456789012345"},
      {"51000", "000000000000001", "0", "1.E15"},
      {"58999", "000000000000001", "0", ".000000000000001"},
      {"48999", "000000000000001", "0", "1.E-16"},
      {"89999", "543210987654321", "0", "1.23456789012345E-2"},
      {"43210", "000000000000321", "0", "1.23E1234"},
      {"00005", "000000000000001", "0", "1.E50000"},
      {"10005", "000000000000001", "0", "1.E-49999"},
      {"41000", "000000000000001", "0", "100000000000000"},
  };
  for (const BcdCase& c : cases) {
    EXPECT_EQ(format(c.exponent, c.mantissa, c.sign), c.text)
        << c.exponent << " " << c.mantissa << " " << c.sign;
  }
}

TEST(BcdFormat, NullTextDoesNothing) {
  const auto nibbles = digits_of("0000000000000010");
  // Without a text to write to, the call still reports success.
  EXPECT_EQ(bcd_format(nibbles, 12, 3, nullptr), 0);
}

// Reads a rendered number back: its significant digits and the decimal
// exponent of the first of them.
struct Parsed {
  std::string digits;
  int exponent = 0;
  bool negative = false;
};

Parsed parse_number(std::string text) {
  Parsed p;
  if (!text.empty() && text[0] == '-') {
    p.negative = true;
    text.erase(0, 1);
  }
  int e_part = 0;
  // The exponent part is cut off first, so that the rest holds only digits and at most one point.
  if (const auto e = text.find('E'); e != std::string::npos) {
    e_part = std::stoi(text.substr(e + 1));
    text.resize(e);
  }
  const auto point = text.find('.');
  // Without a point the number is whole, as if the point stood behind its last digit.
  const int point_at =
      point == std::string::npos ? static_cast<int>(text.size()) : static_cast<int>(point);
  std::string all;
  for (char c : text) {
    if (c != '.') all.push_back(c);
  }
  const auto first = all.find_first_not_of('0');
  // A number with only zeros has no first significant digit; it keeps empty digits and exponent 0.
  if (first == std::string::npos) return p;
  p.digits = all.substr(first);
  // Trailing zeros go, so that 100 and 1.E2 read back alike.
  p.digits.erase(p.digits.find_last_not_of('0') + 1);
  // For .05 the point is at 0 and the first significant digit at index 1, which gives 0 - 1 - 1 =
  // -2. For 1.23E12 it is 1 - 1 - 0 + 12 = 12.
  p.exponent = point_at - 1 - static_cast<int>(first) + e_part;
  return p;
}

TEST(BcdFormat, RandomNormalisedNumbersReadBack) {
  // A fixed seed makes a failing round repeatable.
  std::mt19937 rng(20261222);
  // Mantissa digits, exponent digits and the exponent range that the ten's complement can hold.
  for (const auto& [a, n, low, high] :
       {std::tuple{12, 3, -499, 500}, std::tuple{15, 5, -49999, 50000}}) {
    std::uniform_int_distribution<int> digit(0, 9), lead(1, 9), exponent(low, high), sign(0, 1);
    for (int round = 0; round < 3000; ++round) {
      const int e = exponent(rng);
      const bool negative = sign(rng) == 1;
      std::vector<std::uint8_t> nibbles;
      const int modulus = n == 3 ? 1000 : 100000;
      // With three digits -2 becomes 998, which the loop stores as 8, 9, 9.
      int complement = e < 0 ? e + modulus : e;  // ten's complement
      for (int k = 0; k < n; ++k, complement /= 10) {
        nibbles.push_back(static_cast<std::uint8_t>(complement % 10));
      }
      std::string expected_digits;
      std::vector<std::uint8_t> mantissa;
      for (int k = 0; k < a - 1; ++k) mantissa.push_back(static_cast<std::uint8_t>(digit(rng)));
      // The leading digit is drawn from 1 to 9. With a zero there, the first significant digit
      // would no longer have the exponent e, and a mantissa of zeros would have no digits to
      // compare.
      mantissa.push_back(static_cast<std::uint8_t>(lead(rng)));  // normalised: leading digit last
      // Read from the back, the mantissa gives the digits in written order.
      for (auto it = mantissa.rbegin(); it != mantissa.rend(); ++it) {
        expected_digits.push_back(static_cast<char>('0' + *it));
      }
      expected_digits.erase(expected_digits.find_last_not_of('0') + 1);
      nibbles.insert(nibbles.end(), mantissa.begin(), mantissa.end());
      nibbles.push_back(negative ? 9 : 0);

      TextBuf text;
      (void)bcd_format(nibbles, a, n, &text);
      const Parsed back = parse_number(std::string(buf_view(text)));
      ASSERT_EQ(back.digits, expected_digits) << buf_view(text);
      ASSERT_EQ(back.exponent, e) << buf_view(text);
      ASSERT_EQ(back.negative, negative) << buf_view(text);
    }
  }
}

Decoded decode5(ImageBuilder image) {
  // Generation 5 knows the long numbers too; the zeros keep the end address from wrapping to 0.
  Loaded loaded(image.zeros(5), 5);
  return loaded.decode_at(0);
}

TEST(Numbers, FixedWidthDecoders) {
  const struct {
    const char* prolog;
    const char* body;
    const char* text;
    // A real takes 3 + 12 + 1 = 16 nibbles and an extended one 5 + 15 + 1 = 21; the complex forms
    // are two of these in a row.
    std::uint32_t consumed;
  } cases[] = {
      {"DOREAL", "000 000000000051 9", "% -1.5", 16},
      {"DOEREL", "00000 000000000000051 0", "%% 1.5", 21},
      {"DOCMP", "000 000000000051 9, 200 000000000052 0", "C% -1.5 250", 32},
      {"DOECMP", "00000 000000000000051 9, 02000 000000000000052 0", "C%% -1.5 2.5E20", 42},
  };
  for (const auto& c : cases) {
    const Decoded d = decode5(ImageBuilder().prolog(c.prolog).nibbles(c.body));
    EXPECT_EQ(d.text, c.text) << c.prolog;
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.next, 5 + c.consumed) << c.prolog;
  }
}

TEST(Numbers, VariableLengthDecoders) {
  const struct {
    const char* prolog;
    const char* body;
    std::string text;
    std::uint32_t consumed;  // after the prolog; 0 when the object fails
  } cases[] = {
      {"DOINT", "B0000 54321 0", "ZINT 12345", 11},
      {"DOINT", "B0000 54321 9", "ZINT -12345", 11},
      {"DOINT", "60000 0", "ZINT 0", 6},
      {"DOINT", "60000 9", "ZINT 0", 6},
      {"DOINT", "80000 A1 0", "ZINT 1A", 8},
      {"DOINT", "90000 210 0", "ZINT 012", 9},
      {"DOINT", "40000", testing::ptr_text("DOINT"), 0},
      // No sign nibble: refused like a shorter length, nothing read past it.
      {"DOINT", "50000", testing::ptr_text("DOINT"), 0},
      {"DOLNGREAL", "B0000 54321 0, 70000 3 9", "12345.E-3", 18},
      {"DOLNGREAL", "B0000 54321 9, 60000 0", "-12345.", 17},
      {"DOLNGREAL", "60000 0, 60000 0", "0.", 12},
      {"DOLNGREAL", "80000 51 0, 80000 21 0", "15.E12", 16},
      // An exponent length of 2 passes over exactly two nibbles.
      {"DOLNGREAL", "70000 5 0, 20", "5.", 9},
      {"DOLNGREAL", "30000", testing::ptr_text("DOLNGREAL"), 0},
      {"DOLNGREAL", "70000 5 0, 80000 12 0", "5.E21", 15},
      {"DOLNGCMP", "80000 51 0, 70000 1 9, 70000 2 9, 60000 0", "(15.E-1,-2.)", 28},
      {"DOLNGCMP", "70000 5 0, 60000 0, 40000", testing::ptr_text("DOLNGCMP"), 0},
      {"DOLNGCMP", "40000", testing::ptr_text("DOLNGCMP"), 0},
  };
  for (const auto& c : cases) {
    const Decoded d = decode5(ImageBuilder().prolog(c.prolog).nibbles(c.body));
    EXPECT_EQ(d.text, c.text) << c.prolog << " " << c.body;
    EXPECT_EQ(d.next, 5 + c.consumed) << c.prolog << " " << c.body;
    // A consumed count of 0 marks exactly the rows that must fail.
    EXPECT_EQ(d.result != 0, c.consumed == 0) << c.prolog << " " << c.body;
  }
}

TEST(Numbers, LongNumbersNeedGenerationFive) {
  Loaded loaded(ImageBuilder().prolog("DOINT").nibbles("60000 0").zeros(5), 4);
  EXPECT_EQ(loaded.decode_at(0).text, "DOINT");
}

TEST(Numbers, DecodersWorkOnBareBodies) {
  // Array elements carry no prolog: the decoders start on the body itself.
  Loaded loaded(ImageBuilder().nibbles("100 000000000021 0").zeros(5), 5);
  TextBuf text;
  std::uint32_t cursor = 0;
  std::uint32_t depth = 0;
  // The row is picked by its position, so this call depends on the order of prolog_table. The
  // cursor starts on the body and moves over its 16 nibbles only.
  EXPECT_EQ(decode_real(loaded.ctx(), prolog_table[1], cursor, &text, depth), 0);
  EXPECT_EQ(buf_view(text), "% 12");
  EXPECT_EQ(cursor, 16u);
}

}  // namespace
}  // namespace tindrel
