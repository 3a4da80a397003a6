// Growable, append-only text buffer into which every rendered object and the
// whole listing are built. Text may hold any byte, NUL included: the length is
// always carried, never a terminator.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tindrel {

// The source of every hexadecimal digit the tool prints.
inline constexpr std::string_view hex_digits = "0123456789ABCDEF";

// Eight nibble values, one a byte, as their eight hexadecimal digits: each
// byte gains '0', and seven more from 10 on. No byte carries into the next,
// so the order of the bytes in the word does not matter.
constexpr std::uint64_t hex_digits8(std::uint64_t nibbles) {
  const std::uint64_t letters = ((nibbles + 0x0606060606060606u) >> 4) & 0x0101010101010101u;
  return nibbles + 0x3030303030303030u + letters * 7;
}

// No text may grow beyond its buffer's limit, by default this: a listing of
// any real image is far smaller, and a hostile one (huge length fields read
// again and again) would otherwise exhaust memory. Growing past it throws
// TextTooLarge.
inline constexpr std::uint32_t kDefaultTextLimit = 256u << 20;

struct TextTooLarge : std::length_error {
  TextTooLarge() : std::length_error("text beyond the limit") {}
};

// Blocks of at least this many bytes are taken on a huge-page boundary and in
// whole huge pages, where the system has them, so that huge pages (see the
// block hint) cover all of a block: each small page taken anew costs a fault.
// A store grown since, by realloc, keeps no such boundary.
inline constexpr std::size_t kLargeBlock = std::size_t{4} << 20;
// A block of at least `size` bytes, which std::free and std::realloc take,
// or null when there is no memory; `size` becomes the block's own size.
[[nodiscard]] void* large_block_alloc(std::size_t& size) noexcept;

// A large block of memory freed lately, kept for the next that needs one as
// large: every page of a block taken anew from the system is cleared for it
// again, and every page freed is taken back one by one. One block at most
// is kept; the calls may come from any thread.
struct KeptBlock {
  std::mutex mutex;
  void* block = nullptr;
  std::size_t size = 0;
};
// The kept block, when it holds `size` bytes (its own size in `got`), or null.
void* kept_block_take(KeptBlock& kept, std::size_t size, std::size_t& got);
// Frees `block` (malloc's) of `size` bytes, or keeps it when larger than the
// block kept, which is then freed.
void kept_block_free(KeptBlock& kept, void* block, std::size_t size) noexcept;

// Frees a text store; stores grow with realloc, which moves large blocks by
// remapping their pages instead of copying them. A store lent from a larger
// block (buf_lend) is not freed; growing past it copies the text into a
// store of its own. A large store is kept for the next text that needs one
// (see buf_reserve) rather than freed.
void text_store_free(char* store, std::size_t size) noexcept;
struct TextStoreFree {
  bool owned = true;
  std::size_t size = 0;  // of an owned store
  void operator()(char* store) const {
    if (owned) text_store_free(store, size);
  }
};

// `capacity` follows the growth rule of the format (multiples of 256, grown by
// the free room plus the new bytes); the store behind it grows geometrically,
// so that a long listing appends in amortised constant time, and is never
// zero-filled. Users may lower `length` to drop text; that never shrinks the
// store.
struct TextBuf {
  std::uint32_t capacity = 0;
  std::unique_ptr<char, TextStoreFree> store;
  std::size_t store_size = 0;
  std::uint32_t length = 0;
  std::uint32_t limit = kDefaultTextLimit;  // the largest `capacity` may grow to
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

// The path for appends that allocate or grow; buf_append_bytes inlines the rest.
void buf_append_growing(TextBuf* buf, const char* src, std::uint32_t n);
// Grows `capacity` by the rule for an append of n bytes, and the store with it.
void buf_grow(TextBuf& buf, std::uint32_t n);
// Makes the store hold at least `size` bytes; `capacity` stays as it is.
void buf_reserve(TextBuf& buf, std::size_t size);
// Gives an empty buffer `size` bytes at `block` for its store, which the
// block's owner keeps alive while the buffer's text is in use.
void buf_lend(TextBuf& buf, char* block, std::size_t size);

// Every operation accepts a null buffer and then does nothing.
inline void buf_append_bytes(TextBuf* buf, const char* src, std::uint32_t n) {
  if (buf != nullptr && buf->capacity != 0 && n <= buf->capacity - buf->length) {
    if (n != 0) std::memcpy(buf->store.get() + buf->length, src, n);
    buf->length += n;
    return;
  }
  buf_append_growing(buf, src, n);
}
inline void buf_append(TextBuf* buf, std::string_view s) {
  buf_append_bytes(buf, s.data(), static_cast<std::uint32_t>(s.size()));
}
inline void buf_append_char(TextBuf* buf, int c) {
  const char byte = static_cast<char>(static_cast<unsigned char>(c & 0xFF));
  buf_append_bytes(buf, &byte, 1);
}
// Room for up to n more bytes behind the text, to be written in place and
// then taken with buf_commit; for pieces formatted on the spot. REQUIRES: a
// buffer, not null.
inline char* buf_room(TextBuf& buf, std::uint32_t n) {
  if (buf.store_size - buf.length < n) buf_reserve(buf, std::size_t{buf.length} + n);
  return buf.store.get() + buf.length;
}
// Takes the n bytes written at buf_room's pointer, as appending them would.
inline void buf_commit(TextBuf& buf, std::uint32_t n) {
  if (buf.capacity == 0 || n > buf.capacity - buf.length) buf_grow(buf, n);
  buf.length += n;
}

// Takes n bytes behind the text as appending them would, leaving them
// unwritten: for columns that count toward the limit but are never read.
inline void buf_skip(TextBuf& buf, std::uint32_t n) {
  if (buf.capacity != 0 && n <= buf.capacity - buf.length && n <= buf.store_size - buf.length)
      [[likely]] {
    buf.length += n;
    return;
  }
  (void)buf_room(buf, n);
  buf_commit(buf, n);
}

// Takes the n bytes written at buf_room's pointer, as buf_commit does, when
// they fit the capacity as it stands; false, taking nothing, when they would
// grow it. Lets a writer take several pieces at once where their appends one
// by one would not grow the text either.
inline bool buf_commit_within(TextBuf& buf, std::uint32_t n) {
  if (buf.capacity == 0 || n > buf.capacity - buf.length) return false;
  buf.length += n;
  return true;
}

// buf_append for a short piece of a larger block, such as a symbol's name
// among the names: while `readable` bytes may be read at `src` and the store
// has room behind the text, one copy of a fixed size takes it, which costs
// less than a copy of any size.
inline void buf_append_short(TextBuf* buf, const char* src, std::uint32_t n, std::size_t readable) {
  constexpr std::uint32_t kSpan = 48;
  if (buf != nullptr && n <= kSpan && readable >= kSpan && buf->capacity != 0 &&
      n <= buf->capacity - buf->length && buf->store_size - buf->length >= kSpan) {
    std::memcpy(buf->store.get() + buf->length, src, kSpan);
    buf->length += n;
    return;
  }
  buf_append_bytes(buf, src, n);
}

// How many digits `value` takes in hexadecimal, without leading zeros (one
// for zero).
constexpr std::uint32_t buf_hex_digits(std::uint32_t value) {
  return value == 0 ? 1 : (static_cast<std::uint32_t>(std::bit_width(value)) + 3) / 4;
}

// Writes `value` in upper-case hexadecimal at `out`, which has room for
// eight bytes, zero-padded to at least `width` digits (at most 8); returns
// the end of the digits.
inline char* buf_format_hex(char* out, std::uint32_t value, std::uint32_t width) {
  const std::uint32_t needed = buf_hex_digits(value);
  const std::uint32_t digits = std::min<std::uint32_t>(8, std::max(needed, width));
  if constexpr (std::endian::native == std::endian::little) {
    // The eight nibbles one a byte, the most significant first in memory,
    // turned into digits together: each byte gains '0', and seven more from 10.
    std::uint64_t s = value;
    s = (s | (s << 16)) & 0x0000FFFF0000FFFFu;
    s = (s | (s << 8)) & 0x00FF00FF00FF00FFu;
    s = (s | (s << 4)) & 0x0F0F0F0F0F0F0F0Fu;
    s = __builtin_bswap64(s);
    const std::uint64_t letters = ((s + 0x0606060606060606u) >> 4) & 0x0101010101010101u;
    s = (s + 0x3030303030303030u + letters * 7) >> (8 * (8 - digits));
    std::memcpy(out, &s, sizeof s);
    return out + digits;
  } else {
    for (std::uint32_t i = digits; i-- > 0;) *out++ = hex_digits[(value >> (4 * i)) & 15];
    return out;
  }
}

// Directives: %s, %X, %05X (any zero-padded width), %u, %d, %%.
void buf_printf(TextBuf* buf, std::string_view format, std::initializer_list<FmtArg> args);
// The number as "%u" or "%d" would give it.
void buf_append_decimal(TextBuf* buf, std::int64_t value);
// Appends one blank; kept out of line, for the rare blank of buf_separate.
void buf_append_blank(TextBuf* buf);
// One blank unless the text is empty or ends in blank, tab, LF, CR or NUL.
// Every object's text begins with it, so the test is kept inline.
inline void buf_separate(TextBuf* buf) {
  if (buf == nullptr || buf->length == 0) return;
  constexpr std::uint64_t kSeparators = (std::uint64_t{1} << ' ') | (std::uint64_t{1} << '\t') |
                                        (std::uint64_t{1} << '\n') | (std::uint64_t{1} << '\r') |
                                        (std::uint64_t{1} << '\0');
  const auto last = static_cast<unsigned char>(buf->store.get()[buf->length - 1]);
  if (last < 64 && ((kSeparators >> last) & 1) != 0) return;
  buf_append_blank(buf);
}

// The number as "%X" would give it, zero-padded to at least `width` digits.
inline void buf_append_hex(TextBuf* buf, std::uint32_t value, std::uint32_t width = 0) {
  if (buf == nullptr) return;
  char* const out = buf_room(*buf, 8);
  buf_commit(*buf, static_cast<std::uint32_t>(buf_format_hex(out, value, width) - out));
}
inline std::string_view buf_view(const TextBuf& buf) {
  return std::string_view(buf.store.get(), buf.length);
}
// The text from `mark` to the end: what was appended since the mark was taken.
inline std::string_view buf_view_from(const TextBuf& buf, std::uint32_t mark) {
  return buf_view(buf).substr(mark);
}
// Drops the text while keeping the accounting of the format's growth rule
// as if it were all still there, so that a text laid out a piece at a time
// reaches its limit exactly where the whole text would. One byte may stay,
// since a buffer with no capacity left would start afresh. Inline: a walk
// forgets its text at every entry.
inline void buf_forget(TextBuf& buf) {
  std::uint32_t drop = buf.length;
  if (drop == buf.capacity && drop > 0) --drop;
  if (drop == 0) return;
  char* const store = buf.store.get();
  if (drop < buf.length) store[0] = store[drop];
  buf.length -= drop;
  buf.capacity -= drop;
  buf.limit = buf.limit > drop ? buf.limit - drop : 0;
}

// Hands the text over as a string of exactly `length` bytes; the buffer is
// left fresh.
std::string buf_finish(TextBuf& buf);

}  // namespace tindrel
