// The command line's number arguments as the C library's atol and strtoul
// read them, the warnings when that reading dropped something, and the
// escaping of bytes that messages carry.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "tindrel/tindrel.h"

namespace tindrel {
namespace {

// Turns number text into a value plus a note, and turns values and raw bytes back into printable
// text for messages. read_number strips the prefix, gathers digits up to the first character that
// is not one, then applies the sign; number_warning later words the note it left, so it needs the
// same text and base. Nothing here reports failure by throwing on bad input: a text with no digits
// reads as 0 with a note. The functions share no mutable state, only this table of digits.
constexpr std::string_view kHexDigits = "0123456789ABCDEF";

// A fixed set that no locale changes; it also takes a negative char, which std::isspace must not
// be given.
bool args_is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Returns -1 for anything that is not a digit in `base`, which is what ends the reading loop.
int args_digit(char c, NumberBase base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == NumberBase::kDecimal) return -1;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Leaves `text` at the number's digits, past the blanks, the sign and, in
// hexadecimal, a "0x" that a digit follows; true when the sign was a minus.
bool args_take_prefix(std::string_view& text, NumberBase base) {
  std::size_t i = 0;
  while (i < text.size() && args_is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Without a digit after it, the "0x" stays: "0xg" then reads as 0 and stops at the 'x', so the
  // text counts as read in part.
  if (base == NumberBase::kHexadecimal && text.size() - i > 2 && text[i] == '0' &&
      (text[i + 1] == 'x' || text[i + 1] == 'X') && args_digit(text[i + 2], base) >= 0) {
    i += 2;
  }
  text.remove_prefix(i);
  return negative;
}

std::string args_hex(std::uint64_t value) {
  std::string digits;
  // The loop runs at least once so that 0 gives "0"; digits come out lowest first, hence the
  // reversal.
  do {
    digits.push_back(kHexDigits[value & 15]);
    value >>= 4;
  } while (value != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

}  // namespace

Number read_number(std::string_view text, NumberBase base) noexcept {
  const bool negative = args_take_prefix(text, base);
  // The enumerator's own value is the multiplier, so it must equal the base.
  const auto radix = static_cast<std::uint64_t>(base);
  // Hexadecimal saturates at 32 bits, decimal at the magnitude of the
  // int64 range's negative end: each is the C reader's value on overflow.
  const std::uint64_t most =
      base == NumberBase::kHexadecimal ? std::uint64_t{0xFFFFFFFF} : std::uint64_t{1} << 63;
  std::uint64_t value = 0;
  std::size_t digits = 0;
  std::size_t significant = 0;
  for (const char c : text) {
    const int digit = args_digit(c, base);
    if (digit < 0) break;
    ++digits;
    // Leading zeros don't count: "000000001" has one significant digit and fits 32 bits.
    if (significant != 0 || digit != 0) ++significant;
    const auto d = static_cast<std::uint64_t>(digit);
    // The test comes before the multiplication, so nothing wraps. In hexadecimal, 0x0FFFFFFF
    // followed by F gives exactly 0xFFFFFFFF, while 0x10000000 followed by any digit saturates,
    // and stays so for later digits.
    value = value > (most - d) / radix ? most : value * radix + d;
  }
  Number number;
  // Trailing blanks count as unread too, and this note wins over the one for width.
  if (digits == 0 || digits != text.size()) {
    number.note = NumberNote::kReadInPart;
  } else if (base == NumberBase::kHexadecimal && significant > 8) {
    number.note = NumberNote::kBeyond32Bits;
  }
  if (base == NumberBase::kHexadecimal) {
    // A minus wraps within 32 bits, so "-1" becomes 0xFFFFFFFF and the result is never negative.
    number.value = static_cast<std::int64_t>(negative ? (0u - value) & 0xFFFFFFFFu : value);
  } else if (negative) {
    // The magnitude 2^63 has no positive int64 counterpart to negate, so the minimum is given
    // directly.
    number.value = value == most ? std::numeric_limits<std::int64_t>::min()
                                 : -static_cast<std::int64_t>(value);
  } else {
    number.value = static_cast<std::int64_t>(
        std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
  }
  return number;
}

std::string number_warning(std::string_view what, std::string_view text, NumberBase base,
                           const Number& number) {
  if (number.note == NumberNote::kNone) return {};
  const bool hex = base == NumberBase::kHexadecimal;
  const std::string shown =
      hex ? args_hex(static_cast<std::uint64_t>(number.value)) : std::to_string(number.value);
  std::string warning = std::string(what) + " \"" + escape_for_message(text) + "\" ";
  if (number.note == NumberNote::kBeyond32Bits) {
    warning += "is beyond 32 bits";
  } else {
    warning += hex ? "is not entirely a hexadecimal number" : "is not entirely a decimal number";
  }
  return warning + "; it was read as " + shown;
}

std::string escape_for_message(std::string_view bytes) {
  std::string escaped;
  escaped.reserve(bytes.size());
  for (const char c : bytes) {
    // Bytes from 0x80 up could be negative as char and would break the range tests and table
    // indexes below.
    const auto byte = static_cast<unsigned char>(c);
    // Doubling the backslash keeps a literal "\n" in the input distinct from an escaped newline.
    if (byte == '\\') {
      escaped += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      escaped.push_back(c);
    } else if (byte == '\n') {
      escaped += "\\n";
    } else if (byte == '\t') {
      escaped += "\\t";
    } else if (byte == '\r') {
      escaped += "\\r";
    } else {
      escaped += "\\x";
      escaped.push_back(kHexDigits[byte >> 4]);
      escaped.push_back(kHexDigits[byte & 15]);
    }
  }
  return escaped;
}

std::string later_prologs_warning(int generation) {
  return "prologs that generation " + std::to_string(generation) +
         " does not know were met and shown as bare names; the generation may be wrong";
}

std::string byte_count_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMebibyte = std::uint64_t{1} << 20;
  // Only whole multiples are shortened: 2097152 gives "2 MiB", 1572864 stays in bytes, and 0, also
  // a multiple, is kept as "0 bytes".
  if (bytes != 0 && bytes % kMebibyte == 0) return std::to_string(bytes / kMebibyte) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace tindrel
