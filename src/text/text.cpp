#include "text/text.h"

#include <algorithm>
#include <cstring>

namespace tindrel {
namespace {

constexpr std::uint32_t kBlock = 256;

void buf_reserve_store(TextBuf& buf) {
  if (buf.store.size() >= buf.capacity) return;
  if (buf.capacity > buf.store.capacity()) {
    const std::size_t doubled = std::min<std::size_t>(buf.store.capacity() * 2, kTextLimit);
    buf.store.reserve(std::max<std::size_t>(buf.capacity, doubled));
  }
  buf.store.resize(buf.capacity);
}

void buf_append_unsigned(TextBuf* buf, std::uint64_t value, unsigned base, std::size_t width) {
  char digits[24];
  std::size_t count = 0;
  do {
    digits[count++] = hex_digits[value % base];
    value /= base;
  } while (value != 0);
  while (count < width && count < sizeof digits) digits[count++] = '0';
  std::reverse(digits, digits + count);
  buf_append_bytes(buf, digits, static_cast<std::uint32_t>(count));
}

}  // namespace

void buf_append_bytes(TextBuf* buf, const char* src, std::uint32_t n) {
  if (buf == nullptr) return;
  if (buf->capacity == 0) {
    buf->capacity = kBlock;
    buf->length = 0;
    buf_reserve_store(*buf);
  }
  if (n == 0) return;
  // Computed in 64 bits: the 32-bit form of the growth test wraps for texts
  // near 4 GiB and would then write past the area.
  const std::uint64_t needed = std::uint64_t{buf->length} + n;
  if (needed > buf->capacity) {
    const std::uint64_t grow = std::uint64_t{buf->capacity} - buf->length + n;
    const std::uint64_t capacity = buf->capacity + (grow + kBlock - 1) / kBlock * kBlock;
    if (capacity > kTextLimit) throw TextTooLarge();
    buf->capacity = static_cast<std::uint32_t>(capacity);
    buf_reserve_store(*buf);
  }
  std::memcpy(buf->store.data() + buf->length, src, n);
  buf->length += n;
}

void buf_append(TextBuf* buf, std::string_view s) {
  buf_append_bytes(buf, s.data(), static_cast<std::uint32_t>(s.size()));
}

void buf_append_char(TextBuf* buf, int c) {
  const char byte = static_cast<char>(static_cast<unsigned char>(c & 0xFF));
  buf_append_bytes(buf, &byte, 1);
}

void buf_printf(TextBuf* buf, std::string_view format, std::initializer_list<FmtArg> args) {
  if (buf == nullptr) return;
  const FmtArg* arg = args.begin();
  const auto next_arg = [&]() -> FmtArg {
    return arg != args.end() ? *arg++ : FmtArg(std::uint32_t{0});
  };
  std::size_t i = 0;
  while (i < format.size()) {
    const std::size_t percent = format.find('%', i);
    const std::size_t literal_end = percent == std::string_view::npos ? format.size() : percent;
    buf_append(buf, format.substr(i, literal_end - i));
    if (percent == std::string_view::npos) break;
    i = percent + 1;
    bool zero_pad = false;
    std::size_t width = 0;
    if (i < format.size() && format[i] == '0') {
      zero_pad = true;
      ++i;
    }
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      width = width * 10 + static_cast<std::size_t>(format[i] - '0');
      ++i;
    }
    if (i >= format.size()) break;
    const char directive = format[i++];
    if (!zero_pad) width = 0;
    switch (directive) {
      case 's':
        buf_append(buf, next_arg().text);
        break;
      case 'X':
        buf_append_unsigned(buf, static_cast<std::uint32_t>(next_arg().number), 16, width);
        break;
      case 'u':
        buf_append_unsigned(buf, static_cast<std::uint32_t>(next_arg().number), 10, width);
        break;
      case 'd': {
        const std::int64_t v = static_cast<std::int32_t>(next_arg().number);
        if (v < 0) buf_append_char(buf, '-');
        buf_append_unsigned(buf, static_cast<std::uint64_t>(v < 0 ? -v : v), 10, width);
        break;
      }
      default:
        buf_append_char(buf, directive);
        break;
    }
  }
}

void buf_separate(TextBuf* buf) {
  if (buf == nullptr || buf->length == 0) return;
  switch (buf->store[buf->length - 1]) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '\0':
      return;
    default:
      buf_append_char(buf, ' ');
  }
}

std::string buf_finish(TextBuf& buf) {
  std::string text = std::move(buf.store);
  text.resize(buf.length);
  buf = TextBuf{};
  return text;
}

}  // namespace tindrel
