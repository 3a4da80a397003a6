#include <array>
#include <span>
#include <vector>

#include "decode/internal.h"

namespace tindrel {
namespace {

// Mantissa and exponent digits of the two fixed-width forms; a body is the
// exponent, the mantissa and one sign nibble.
struct BcdShape {
  int mantissa;
  int exponent;
};
constexpr BcdShape kReal{12, 3};
constexpr BcdShape kExtended{15, 5};
constexpr std::size_t kMaxBcdNibbles = 21;

char bcd_digit(std::uint8_t nibble) {
  return static_cast<char>('0' + nibble);
}

// Reads one fixed-width body into a local array and formats it.
void decode_fixed(DecodeContext& ctx, std::uint32_t& cursor, TextBuf* text, BcdShape shape) {
  std::array<std::uint8_t, kMaxBcdNibbles> nibbles{};
  const auto count = static_cast<std::uint32_t>(shape.exponent + shape.mantissa + 1);
  nib_read(ctx.reader, cursor, count, nibbles.data());
  (void)bcd_format(std::span(nibbles.data(), count), shape.mantissa, shape.exponent, text);
}

}  // namespace

int bcd_format(std::span<const std::uint8_t> nibbles, int a, int n, TextBuf* text) {
  if (text == nullptr) return 0;
  // Every exponent nibble is weighted by its own value, also above 9, and the
  // sum is read in ten's complement.
  std::int64_t power = 1;
  std::int64_t e = 0;
  for (int k = 0; k < n; ++k) {
    e += nibbles[static_cast<std::size_t>(k)] * power;
    power *= 10;
  }
  if (e > power / 2) e -= power;
  // Mantissa digit k stands at decimal position e - (a - 1) + k.
  const std::int64_t first_mantissa = n;
  const std::int64_t leading = a - 1;
  const auto digit_at = [&](std::int64_t position) {
    return nibbles[static_cast<std::size_t>(position - e + leading + first_mantissa)];
  };
  const bool negative = nibbles[static_cast<std::size_t>(first_mantissa + a)] == 9;

  // The lowest shown digit: trailing zeros go, but never the units digit nor
  // the leading digit.
  std::int64_t q = e;
  for (std::int64_t k = 0; k < leading; ++k) {
    const std::int64_t position = e - leading + k;
    if (nibbles[static_cast<std::size_t>(first_mantissa + k)] != 0 || position == 0) {
      q = position;
      break;
    }
  }

  char out[64];
  std::size_t length = 0;
  const auto put = [&](char c) { out[length++] = c; };
  if (negative) put('-');
  const bool exponent_form = e >= a || q < -a;
  if (exponent_form) {
    put(bcd_digit(digit_at(e)));
    put('.');
    for (std::int64_t p = e - 1; p >= q; --p) put(bcd_digit(digit_at(p)));
  } else if (e >= 0) {
    for (std::int64_t p = e; p >= 0; --p) put(bcd_digit(digit_at(p)));
    if (q < 0) {
      put('.');
      for (std::int64_t p = -1; p >= q; --p) put(bcd_digit(digit_at(p)));
    }
  } else {
    put('.');
    for (std::int64_t z = 0; z < -e - 1; ++z) put('0');
    for (std::int64_t p = e; p >= q; --p) put(bcd_digit(digit_at(p)));
  }
  buf_append_bytes(text, out, static_cast<std::uint32_t>(length));
  if (exponent_form) {
    buf_append_char(text, 'E');
    buf_append_decimal(text, static_cast<std::int32_t>(e));
  }
  return 0;
}

int zint_digits(DecodeContext& ctx, std::uint32_t& cursor, TextBuf* text) {
  // On failure: the cursor goes back; nothing was appended.
  // A body of length 5 has no sign nibble: as malformed as a shorter one.
  std::uint32_t length = 0;
  if (!decode_length(ctx, cursor, 6, length)) return 1;
  if (text == nullptr) {
    // Nothing shows the digits: they are passed over as read.
    nib_skip(ctx.reader, cursor, length - 5);
    return 0;
  }
  std::vector<std::uint8_t> body(length - 5);
  nib_read(ctx.reader, cursor, length - 5, body.data());
  if (body.size() == 1) {
    buf_append_char(text, '0');
    return 0;
  }
  std::string digits;
  digits.reserve(body.size());
  if (body.back() == 9) digits.push_back('-');
  for (std::size_t i = body.size() - 1; i-- > 0;) digits.push_back(hex_digits[body[i]]);
  buf_append(text, digits);
  return 0;
}

namespace {

// `parts` numbers of one shape after the keyword: a real or a complex.
int decode_fixed_parts(DecodeContext& ctx, std::uint32_t& cursor, TextBuf* text,
                       std::string_view keyword, BcdShape shape, int parts) {
  buf_append(text, keyword);
  for (int i = 0; i < parts; ++i) {
    if (i > 0) buf_append_char(text, ' ');
    decode_fixed(ctx, cursor, text, shape);
  }
  return 0;
}

}  // namespace

int decode_real(DecodeContext& ctx, const PrologEntry& /*row*/, std::uint32_t& cursor,
                TextBuf* text, std::uint32_t& /*depth*/) {
  // Fails never.
  return decode_fixed_parts(ctx, cursor, text, "% ", kReal, 1);
}

int decode_extended_real(DecodeContext& ctx, const PrologEntry& /*row*/, std::uint32_t& cursor,
                         TextBuf* text, std::uint32_t& /*depth*/) {
  // Fails never.
  return decode_fixed_parts(ctx, cursor, text, "%% ", kExtended, 1);
}

int decode_complex(DecodeContext& ctx, const PrologEntry& /*row*/, std::uint32_t& cursor,
                   TextBuf* text, std::uint32_t& /*depth*/) {
  // Fails never.
  return decode_fixed_parts(ctx, cursor, text, "C% ", kReal, 2);
}

int decode_extended_complex(DecodeContext& ctx, const PrologEntry& /*row*/, std::uint32_t& cursor,
                            TextBuf* text, std::uint32_t& /*depth*/) {
  // Fails never.
  return decode_fixed_parts(ctx, cursor, text, "C%% ", kExtended, 2);
}

int decode_long_integer(DecodeContext& ctx, const PrologEntry& /*row*/, std::uint32_t& cursor,
                        TextBuf* text, std::uint32_t& /*depth*/) {
  // On failure: cuts back.
  const DecodeMark mark = decode_mark(ctx, cursor, text);
  buf_append(text, "ZINT ");
  return zint_digits(ctx, cursor, text) == 0 ? 0 : decode_restore_all(ctx, mark, cursor, text);
}

int decode_long_real(DecodeContext& ctx, const PrologEntry& /*row*/, std::uint32_t& cursor,
                     TextBuf* text, std::uint32_t& /*depth*/) {
  // On failure: cuts back.
  const DecodeMark mark = decode_mark(ctx, cursor, text);
  const int mantissa = zint_digits(ctx, cursor, text);
  buf_append_char(text, '.');
  const std::uint32_t exponent_length = nib_peek_field(ctx.reader, cursor, 5);
  if (exponent_length > 6) {
    buf_append_char(text, 'E');
    if (mantissa == 0 && zint_digits(ctx, cursor, text) == 0) return 0;
  } else {
    // A zero exponent (or none) is passed over and shows nothing.
    (void)nib_field(ctx.reader, cursor, exponent_length);
    if (mantissa == 0) return 0;
  }
  return decode_restore_all(ctx, mark, cursor, text);
}

int decode_long_complex(DecodeContext& ctx, const PrologEntry& row, std::uint32_t& cursor,
                        TextBuf* text, std::uint32_t& depth) {
  // On failure: cuts back.
  const DecodeMark mark = decode_mark(ctx, cursor, text);
  buf_append_char(text, '(');
  int result = decode_long_real(ctx, row, cursor, text, depth);
  buf_append_char(text, ',');
  if (result == 0) result = decode_long_real(ctx, row, cursor, text, depth);
  buf_append_char(text, ')');
  return result == 0 ? 0 : decode_restore_all(ctx, mark, cursor, text);
}

}  // namespace tindrel
