/*
 * Checks how command-line text is turned into numbers, warnings and printable messages.
 * read_number gives a value and a note; number_warning turns that note into a sentence for the
 * user, or into an empty string when there is nothing to warn of. escape_for_message keeps raw
 * control bytes out of such sentences, and the last test sees the loaders' own reasons escaped in
 * the same way.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "tindrel/tindrel.h"

namespace tindrel {
namespace {

constexpr std::int64_t kInt64Max = INT64_MAX;
constexpr std::int64_t kInt64Min = INT64_MIN;

// Hexadecimal values wrap in 32 bits, so "-1" reads as FFFFFFFF, and too large a text is held at
// FFFFFFFF before its sign is applied: "-123456789" becomes -FFFFFFFF, which is 1. Decimal values
// are signed 64-bit and stop at either end without a note.
TEST(Arguments, NumbersReadAsAtolAndStrtoulRead) {
  using enum NumberBase;
  using enum NumberNote;
  const struct {
    std::string_view text;
    NumberBase base;
    std::int64_t value;
    NumberNote note;
  } cases[] = {
      {"1f", kHexadecimal, 0x1F, kNone},
      {" +0x1F", kHexadecimal, 0x1F, kNone},
      {"\t0XaB", kHexadecimal, 0xAB, kNone},
      {"-1", kHexadecimal, 0xFFFFFFFF, kNone},
      {" -0x10", kHexadecimal, 0xFFFFFFF0, kNone},
      {"00000000014", kHexadecimal, 0x14, kNone},
      {"FFFFFFFF", kHexadecimal, 0xFFFFFFFF, kNone},
      // Beyond 32 bits: FFFFFFFF, then the sign.
      {"123456789", kHexadecimal, 0xFFFFFFFF, kBeyond32Bits},
      {"-123456789", kHexadecimal, 1, kBeyond32Bits},
      // "0x" counts only before a digit; nothing read is 0.
      {"0x", kHexadecimal, 0, kReadInPart},
      {"0xg", kHexadecimal, 0, kReadInPart},
      {"G12", kHexadecimal, 0, kReadInPart},
      {"", kHexadecimal, 0, kReadInPart},
      {"28h", kHexadecimal, 0x28, kReadInPart},
      {"\n2\n", kHexadecimal, 2, kReadInPart},
      // Read in part wins over beyond 32 bits: the text is not a number.
      {"123456789x", kHexadecimal, 0xFFFFFFFF, kReadInPart},
      {"03", kDecimal, 3, kNone},
      {" +3", kDecimal, 3, kNone},
      {"-2", kDecimal, -2, kNone},
      {"3abc", kDecimal, 3, kReadInPart},
      {"0x3", kDecimal, 0, kReadInPart},
      {"1f", kDecimal, 1, kReadInPart},
      {"+", kDecimal, 0, kReadInPart},
      {" -7x", kDecimal, -7, kReadInPart},
      {"99999999999999999999999", kDecimal, kInt64Max, kNone},
      {"9223372036854775807", kDecimal, kInt64Max, kNone},
      {"-9223372036854775808", kDecimal, kInt64Min, kNone},
      {"-99999999999999999999999", kDecimal, kInt64Min, kNone},
  };
  for (const auto& c : cases) {
    const Number number = read_number(c.text, c.base);
    EXPECT_EQ(number.value, c.value) << c.text;
    EXPECT_EQ(number.note, c.note) << c.text;
  }
}

TEST(Arguments, WarningsAreTheCommandLinesLines) {
  // Hands number_warning the result of reading the same text in the same base, so the value after
  // "it was read as" is the one read_number gives.
  const auto warn = [](std::string_view what, std::string_view text, NumberBase base) {
    return number_warning(what, text, base, read_number(text, base));
  };
  EXPECT_EQ(warn("the length", "14", NumberBase::kHexadecimal), "");
  EXPECT_EQ(warn("the generation", "3x", NumberBase::kDecimal),
            "the generation \"3x\" is not entirely a decimal number; it was read as 3");
  EXPECT_EQ(warn("the start address", "-1zz", NumberBase::kHexadecimal),
            "the start address \"-1zz\" is not entirely a hexadecimal number; it was read as "
            "FFFFFFFF");
  EXPECT_EQ(warn("the length", "abcdef012", NumberBase::kHexadecimal),
            "the length \"abcdef012\" is beyond 32 bits; it was read as FFFFFFFF");
  // The leading newline is skipped as white space and the ESC stops the reading after 2. Both
  // bytes appear escaped in the quoted text.
  EXPECT_EQ(
      warn("the start address", "\n2\x1B", NumberBase::kHexadecimal),
      "the start address \"\\n2\\x1B\" is not entirely a hexadecimal number; it was read as 2");
}

TEST(Arguments, MessagesEscapeEveryByteThatIsNotPrintableAscii) {
  const struct {
    // A view may hold NUL bytes, so the row that starts with one gives its length, 5; taken as a C
    // string it would be empty.
    std::string_view bytes;
    std::string_view escaped;
  } cases[] = {
      {"plain name-0.o ~", "plain name-0.o ~"},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {"C:\\rom\\x.bin", "C:\\\\rom\\\\x.bin"},
      {"\x1B[31mred", "\\x1B[31mred"},
      {std::string_view("\0\x1F\x7F\x80\xFF", 5), "\\x00\\x1F\\x7F\\x80\\xFF"},
      {"caf\xC3\xA9", "caf\\xC3\\xA9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_for_message(c.bytes), c.escaped) << c.escaped;
}

TEST(Arguments, ByteCounts) {
  EXPECT_EQ(byte_count_text(Limits{}.text_bytes), "256 MiB");
  EXPECT_EQ(byte_count_text(1u << 20), "1 MiB");
  // The MiB form is for whole multiples: one byte over 1 MiB falls back to the plain count.
  EXPECT_EQ(byte_count_text((1u << 20) + 1), "1048577 bytes");
  EXPECT_EQ(byte_count_text(0), "0 bytes");
}

TEST(Arguments, LoadersEscapeTheNamesInTheirReasons) {
  Symbols symbols;
  Status status = load_symbols("no such\ndir/\x1B]0;title\x07", symbols);
  EXPECT_EQ(status.message(), "linker file no such\\ndir/\\x1B]0;title\\x07 is not found");
  // Four bytes is one short of the smallest object file, so the load fails with a reason that
  // carries the escaped name.
  const std::byte short_file[4] = {};
  Image image;
  status = load_image_bytes(short_file, image, "tab\there");
  EXPECT_EQ(status.message(),
            "object file tab\\there is 4 bytes long; an object file needs at least 5");
}

}  // namespace
}  // namespace tindrel
