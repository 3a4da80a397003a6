// Growable, append-only text buffer into which every rendered object and the
// whole listing are built. Text may hold any byte, NUL included; the length is
// always carried, never a terminator.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tindrel {

// The source of every hexadecimal digit the tool prints.
inline constexpr std::string_view hex_digits = "0123456789ABCDEF";

// No text may grow beyond this: a listing of any real image is far smaller,
// and a hostile one (huge length fields read again and again) would
// otherwise exhaust memory. Growing past it throws TextTooLarge.
inline constexpr std::uint32_t kTextLimit = 256u << 20;

struct TextTooLarge : std::length_error {
  TextTooLarge() : std::length_error("text beyond the limit") {}
};

// `capacity` follows the growth rule of the format (multiples of 256, grown by
// the free room plus the new bytes). `store` backs it and may be larger: it
// grows geometrically so that long listings append in amortised constant time.
// Users may lower `length` to drop text; that never shrinks the store.
struct TextBuf {
  std::uint32_t capacity = 0;
  std::string store;
  std::uint32_t length = 0;
};

// One argument of buf_printf: a number or a byte string.
struct FmtArg {
  constexpr FmtArg(std::uint32_t v) : number(v) {}
  constexpr FmtArg(std::int32_t v) : number(v) {}
  constexpr FmtArg(std::string_view s) : text(s), is_text(true) {}
  std::int64_t number = 0;
  std::string_view text;
  bool is_text = false;
};

// Every operation accepts a null buffer and then does nothing.
void buf_append_bytes(TextBuf* buf, const char* src, std::uint32_t n);
void buf_append(TextBuf* buf, std::string_view s);
void buf_append_char(TextBuf* buf, int c);
// Directives: %s, %X, %05X (any zero-padded width), %u, %d, %%.
void buf_printf(TextBuf* buf, std::string_view format, std::initializer_list<FmtArg> args);
// One blank unless the text is empty or ends in blank, tab, LF, CR or NUL.
void buf_separate(TextBuf* buf);

// Text length for a later buf_cut; 0 for a null buffer.
inline std::uint32_t buf_mark(const TextBuf* buf) {
  return buf != nullptr ? buf->length : 0;
}
// Drops the text appended since `mark` was taken.
inline void buf_cut(TextBuf* buf, std::uint32_t mark) {
  if (buf != nullptr && mark < buf->length) buf->length = mark;
}

inline std::string_view buf_view(const TextBuf& buf) {
  return std::string_view(buf.store.data(), buf.length);
}
// Hands the text over as a string of exactly `length` bytes; the buffer is
// left fresh.
std::string buf_finish(TextBuf& buf);

}  // namespace tindrel
