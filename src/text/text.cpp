/*
 * Grows text buffers and formats numbers into them, behind the header's inline fast paths. An
 * append that finds no room goes to buf_append_growing, where buf_grow raises the counted capacity
 * and checks the limit before buf_reserve finds the memory. Numbers are laid out in a small stack
 * array and then appended like other text. Large stores pass through one kept block, shared under
 * its mutex, so that a freed store can serve a later buffer.
 */
#include "text/text.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>

namespace tindrel {
namespace {

constexpr std::uint32_t kBlock = 256;

// The digits of `value` in `base`, most significant first, ending at `end`.
char* buf_digits(std::uint64_t value, unsigned base, std::size_t width, char* end) {
  char* first = end;
  std::size_t count = 0;
  do {
    *--first = hex_digits[value % base];
    value /= base;
    ++count;
  } while (value != 0);
  // The cap at 20, the digits of the largest 64-bit decimal, keeps a huge width from a format
  // inside the caller's 24-byte array.
  for (; count < width && count < 20; ++count) *--first = '0';
  return first;
}

void buf_append_unsigned(TextBuf* buf, std::uint64_t value, unsigned base, std::size_t width) {
  char digits[24];
  char* const end = digits + sizeof digits;
  const char* first = buf_digits(value, base, width, end);
  buf_append_bytes(buf, first, static_cast<std::uint32_t>(end - first));
}

// The sign, then the magnitude zero-padded to `width` digits.
void buf_append_signed(TextBuf* buf, std::int64_t value, std::size_t width) {
  if (value < 0) buf_append_char(buf, '-');
  // Negated as unsigned, since the smallest 64-bit value has no positive counterpart in the signed
  // type.
  const auto magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  buf_append_unsigned(buf, magnitude, 10, width);
}

// The largest store freed lately, kept for the next text as large: a
// listing's store is tens of megabytes.
constexpr std::size_t kKeptStore = kLargeBlock;
// Never destroyed: texts may be freed as the process ends.
KeptBlock& kept_store() {
  static KeptBlock* const kept = new KeptBlock;
  return *kept;
}

}  // namespace

void* large_block_alloc(std::size_t& size) noexcept {
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  // The upper bound keeps the rounding from wrapping; 5 MiB, for example, becomes 6 MiB.
  if (size >= kLargeBlock && size <= SIZE_MAX - kHugePage) {
    const std::size_t whole = (size + kHugePage - 1) & ~(kHugePage - 1);
    if (void* const block = std::aligned_alloc(kHugePage, whole)) {
      size = whole;
      return block;
    }
  }
#endif
  return std::malloc(size);
}

void* kept_block_take(KeptBlock& kept, std::size_t size, std::size_t& got) {
  const std::lock_guard<std::mutex> lock(kept.mutex);
  if (kept.block == nullptr || kept.size < size) return nullptr;
  got = std::exchange(kept.size, 0);
  return std::exchange(kept.block, nullptr);
}

void kept_block_free(KeptBlock& kept, void* block, std::size_t size) noexcept {
  if (block != nullptr) {
    const std::lock_guard<std::mutex> lock(kept.mutex);
    if (kept.block == nullptr || kept.size <= size) {
      // After the swap `block` is the one displaced, or null from an empty slot, and is freed
      // below once the lock is gone: with 8 MiB kept, a freed 16 MiB block stays and the 8 MiB one
      // goes.
      std::swap(kept.block, block);
      kept.size = size;
    }
  }
  std::free(block);
}

void text_store_free(char* store, std::size_t size) noexcept {
  if (size >= kKeptStore) {
    kept_block_free(kept_store(), store, size);
  } else {
    std::free(store);
  }
}

void buf_reserve(TextBuf& buf, std::size_t size) {
  if (buf.store_size >= size) return;
  const std::size_t doubled = std::min<std::size_t>(buf.store_size * 2, buf.limit);
  // Doubling stops at the limit, but a larger request still wins: a 4096-byte store asked for 4352
  // becomes 8192. The limit is enforced in buf_grow, not here.
  size = std::max(size, doubled);
  if (!buf.store.get_deleter().owned) {
    // Out of a lent store: all of it moves into one of its own, as realloc
    // would move it (bytes written behind the text may wait for buf_commit).
    char* const own = static_cast<char*>(std::malloc(size));
    if (own == nullptr) throw std::bad_alloc();
    if (buf.store_size != 0) std::memcpy(own, buf.store.get(), buf.store_size);
    // Reset while `owned` is still false, so the lent block is let go without being freed; the
    // flag may turn true only afterwards.
    buf.store.reset(own);
    buf.store.get_deleter().owned = true;
    buf.store.get_deleter().size = size;
    buf.store_size = size;
    return;
  }
  if (buf.store == nullptr) {
    std::size_t kept_size = 0;
    if (char* const kept = size >= kKeptStore
                               ? static_cast<char*>(kept_block_take(kept_store(), size, kept_size))
                               : nullptr;
        kept != nullptr) {
      buf.store.reset(kept);
      buf.store.get_deleter().size = kept_size;
      buf.store_size = kept_size;
      return;
    }
  }
  // A first store is taken as large blocks are; a store grows by realloc.
  void* grown =
      buf.store == nullptr ? large_block_alloc(size) : std::realloc(buf.store.get(), size);
  // A failed realloc leaves the old block valid and still held by the buffer, so the text survives
  // the throw.
  if (grown == nullptr) throw std::bad_alloc();
  (void)buf.store.release();
  // The old pointer was released first because realloc has already disposed of it; reset alone
  // would free it again.
  buf.store.reset(static_cast<char*>(grown));
  buf.store.get_deleter().size = size;
  buf.store_size = size;
}

void buf_lend(TextBuf& buf, char* block, std::size_t size) {
  // The old store goes first, under its own flag; clearing `owned` earlier would leak a store the
  // buffer owns.
  buf.store.reset();
  buf.store.get_deleter().owned = false;
  buf.store.reset(block);
  buf.store_size = size;
  buf.length = 0;
  buf.capacity = 0;
}

void buf_grow(TextBuf& buf, std::uint32_t n) {
  if (buf.capacity == 0) {
    buf.capacity = kBlock;
    buf.length = 0;
  }
  // Computed in 64 bits: the 32-bit form of the growth test wraps for texts
  // near 4 GiB and would then write past the area.
  const std::uint64_t needed = std::uint64_t{buf.length} + n;
  if (needed > buf.capacity) {
    const std::uint64_t grow = std::uint64_t{buf.capacity} - buf.length + n;
    // At capacity 256 and length 100, 300 new bytes give 156 + 300 = 456, rounded up to 512, so
    // 768 in all although 512 would hold them.
    const std::uint64_t capacity = buf.capacity + (grow + kBlock - 1) / kBlock * kBlock;
    if (capacity > buf.limit) throw TextTooLarge();
    buf.capacity = static_cast<std::uint32_t>(capacity);
  }
  // Runs even when the capacity stands, so the store covers it on return; buf_append_bytes relies
  // on that and does not check the store's size.
  buf_reserve(buf, buf.capacity);
}

void buf_append_growing(TextBuf* buf, const char* src, std::uint32_t n) {
  if (buf == nullptr) return;
  buf_grow(*buf, n);
  // An empty append has still set up the first capacity and store.
  if (n == 0) return;
  std::memcpy(buf->store.get() + buf->length, src, n);
  buf->length += n;
}

void buf_append_decimal(TextBuf* buf, std::int64_t value) {
  buf_append_signed(buf, value, 0);
}

void buf_printf(TextBuf* buf, std::string_view format, std::initializer_list<FmtArg> args) {
  if (buf == nullptr) return;
  const FmtArg* arg = args.begin();
  // Missing arguments read as zero or as empty text.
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
    // A width without a leading zero is read but dropped: for 0xAB, %05X gives 000AB and %5X gives
    // AB.
    if (!zero_pad) width = 0;
    switch (directive) {
      case 's':
        buf_append(buf, next_arg().text);
        break;
      case 'X':
        // Cut to 32 bits first, so that -1 prints as FFFFFFFF and not as sixteen digits.
        buf_append_unsigned(buf, static_cast<std::uint32_t>(next_arg().number), 16, width);
        break;
      case 'u':
        buf_append_unsigned(buf, static_cast<std::uint32_t>(next_arg().number), 10, width);
        break;
      case 'd':
        buf_append_signed(buf, static_cast<std::int32_t>(next_arg().number), width);
        break;
      default:
        // Serves %% too, and takes no argument.
        buf_append_char(buf, directive);
        break;
    }
  }
}

void buf_append_blank(TextBuf* buf) {
  buf_append_char(buf, ' ');
}

std::string buf_finish(TextBuf& buf) {
  std::string text(buf_view(buf));
  buf.store.reset();
  // Zeroed along with the store, or buf_reserve would return early and the next append would write
  // through a null pointer.
  buf.store_size = 0;
  buf.capacity = 0;
  buf.length = 0;
  return text;
}

}  // namespace tindrel
