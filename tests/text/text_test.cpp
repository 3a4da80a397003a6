/*
 * Checks the text buffer through its functions and its open fields. Capacity and store are tested
 * apart: capacity follows a growth rule whatever memory lies beneath, while the store may be lent
 * by the caller or be a large block that an earlier buffer freed. The reuse test therefore depends
 * on when its buffers are destroyed. Other tests pin down how NUL bytes, blanks, the size limit
 * and format directives are treated.
 */
#include "text/text.h"

#include <gtest/gtest.h>

#include <string>

namespace tindrel {
namespace {

TEST(TextBuf, GrowthFollowsTheWorkedValues) {
  struct Case {
    std::uint32_t capacity, length, n, capacity_after;
  };
  // 255 + 1 fills 256 exactly and must not grow, while 250 + 10 = 260 must. The total alone does
  // not decide the result: 256 + 256 gives 512, but 100 + 300 gives 768.
  const Case cases[] = {
      {0, 0, 0, 256},       {256, 255, 1, 256},   {256, 256, 1, 512}, {256, 250, 10, 512},
      {256, 256, 256, 512}, {256, 100, 300, 768}, {0, 0, 1000, 1536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.capacity << "/" << c.length << "+" << c.n);
    TextBuf buf;
    // Even an empty append allocates, so a case starting at capacity 0 must skip the fill.
    if (c.capacity != 0) {
      const std::string fill(c.length, 'x');
      buf_append_bytes(&buf, fill.data(), c.length);
      ASSERT_EQ(buf.capacity, c.capacity);
    }
    const std::string more(c.n, 'y');
    buf_append_bytes(&buf, more.data(), c.n);
    EXPECT_EQ(buf.capacity, c.capacity_after);
    EXPECT_EQ(buf.length, c.length + c.n);
    EXPECT_EQ(buf_view(buf), std::string(c.length, 'x') + more);
  }
}

// No byte is set aside for a terminator: the 256th still fits and the 257th makes the area grow.
TEST(TextBuf, OneByteAppendsFillTheFirstAreaExactly) {
  TextBuf buf;
  for (int i = 0; i < 256; ++i) buf_append_char(&buf, 'a');
  EXPECT_EQ(buf.capacity, 256u);
  buf_append_char(&buf, 'b');
  EXPECT_EQ(buf.capacity, 512u);
  EXPECT_EQ(buf.length, 257u);
}

// A text in a lent store grows out of it by every route, bytes written in
// place before they are committed included, with the capacity of the rule.
TEST(TextBuf, LentStoreIsLeftWithTheTextWhole) {
  // Declared before the buffers, so it outlives them. The first rounds add 7 bytes each, five
  // digits and a line end; by the seventh, 42 bytes plus the 24 asked for no longer fit in 64.
  std::string block(64, '#');
  std::string expected;
  TextBuf lent;
  TextBuf own;
  buf_lend(lent, block.data(), block.size());
  for (std::uint32_t i = 0; i < 300; ++i) {
    for (TextBuf* text : {&lent, &own}) {
      char* const room = buf_room(*text, 24);
      char* const end = buf_format_hex(room, i * 0x1111u, 5);
      buf_commit(*text, static_cast<std::uint32_t>(end - room));
      buf_append(text, "\r\n");
    }
    // The lent block's 64 bytes must not show in the capacity, in any round.
    EXPECT_EQ(lent.capacity, own.capacity);
  }
  EXPECT_EQ(buf_view(lent), buf_view(own));
  // The text began in the block, and left it.
  EXPECT_EQ(block.substr(0, 5), "00000");
  EXPECT_NE(lent.store.get(), block.data());
}

// A large store freed is the next large text's, whole, until one larger is
// freed; a smaller text than the kept store's threshold takes its own.
TEST(TextBuf, LargeStoreFreedIsKeptForTheNext) {
  constexpr std::size_t kLarge = std::size_t{8} << 20;
  const char* kept = nullptr;
  {
    // The inner scope matters: its end destroys `first` and so releases the store.
    TextBuf first;
    buf_reserve(first, kLarge);
    buf_append(&first, "text");
    kept = first.store.get();
  }
  TextBuf small;
  buf_reserve(small, 1024);
  EXPECT_NE(small.store.get(), kept);
  TextBuf next;
  // Asks for 4 MiB and receives the whole 8 MiB block, as store_size shows. `next` has to stay
  // alive while `another` reserves, since that holds the block back from it.
  buf_reserve(next, kLarge / 2);
  EXPECT_EQ(next.store.get(), kept);
  EXPECT_EQ(next.store_size, kLarge);
  TextBuf another;
  buf_reserve(another, kLarge / 2);
  EXPECT_NE(another.store.get(), kept);
  buf_append(&next, "kept");
  EXPECT_EQ(buf_view(next), "kept");
}

// A large store, taken in whole huge pages where there are any, is filled to
// its last byte and then grows like any other, its text kept.
TEST(TextBuf, LargeStoreFillsWholeAndGrows) {
  constexpr std::size_t kLarge = (std::size_t{5} << 20) + 1;
  TextBuf text;
  buf_reserve(text, kLarge);
  ASSERT_GE(text.store_size, kLarge);
  // The store may be larger than what was asked for, so the filler is sized from the real figure.
  // It leaves four bytes: "last" ends on the final byte and "more" has to grow the store.
  const std::size_t first_size = text.store_size;
  const std::string filler(first_size - 4, 'x');
  buf_append(&text, filler);
  buf_append(&text, "last");
  buf_append(&text, "more");
  EXPECT_GT(text.store_size, first_size);
  EXPECT_EQ(buf_view(text).substr(first_size - 6), "xxlastmore");
  EXPECT_EQ(buf_view(text).find_first_not_of('x'), first_size - 4);
}

TEST(TextBuf, NullBufferIsIgnoredByEveryOperation) {
  buf_append_bytes(nullptr, "x", 1);
  buf_append(nullptr, "x");
  buf_append_char(nullptr, 'x');
  buf_printf(nullptr, "%s", {std::string_view("x")});
  buf_separate(nullptr);
}

TEST(TextBuf, NulIsOrdinaryText) {
  TextBuf buf;
  buf_append(&buf, "a");
  buf_append_char(&buf, 0);
  // The explicit length 3 carries the bytes past the NUL; a view made from the bare literal would
  // stop at "b".
  buf_append(&buf, std::string_view("b\0c", 3));
  EXPECT_EQ(buf.length, 5u);
  EXPECT_EQ(buf_finish(buf), std::string("a\0b\0c", 5));
  // Finishing hands the text over and leaves the buffer without capacity.
  EXPECT_EQ(buf.capacity, 0u);
}

// NUL counts as space here, while a byte above 0x7F, negative where char is signed, does not.
TEST(TextBuf, SeparateAddsOneBlankOnlyAfterNonSpace) {
  const struct {
    std::string text;
    std::string after;
  } cases[] = {
      {"a", "a "},
      {"\"", "\" "},
      {"a ", "a "},
      {"a\t", "a\t"},
      {"a\n", "a\n"},
      {"a\r", "a\r"},
      {std::string("a\0", 2), std::string("a\0", 2)},
      {"\xE9", "\xE9 "},
  };
  for (const auto& c : cases) {
    TextBuf buf;
    buf_append(&buf, c.text);
    buf_separate(&buf);
    EXPECT_EQ(buf_view(buf), c.after);
  }
  // On an untouched buffer separating does not even allocate, unlike an empty append.
  TextBuf fresh;
  buf_separate(&fresh);
  EXPECT_EQ(fresh.capacity, 0u);
  EXPECT_EQ(fresh.length, 0u);
}

TEST(TextBuf, GrowingPastTheLimitThrows) {
  TextBuf buf;
  const std::string mib(1u << 20, 'm');
  EXPECT_THROW(
      {
        for (int i = 0; i <= 256; ++i) buf_append(&buf, mib);
      },
      TextTooLarge);
  // The append that would pass the limit throws and leaves the earlier text in place. Capacity is
  // held to the limit too, so growth may not overshoot it.
  EXPECT_LE(buf.capacity, kDefaultTextLimit);
  EXPECT_EQ(buf.length, kDefaultTextLimit);
}

TEST(TextBuf, EmptyAppendToFreshBufferAllocatesFirstArea) {
  TextBuf buf;
  buf_append(&buf, "");
  EXPECT_EQ(buf.capacity, 256u);
  EXPECT_EQ(buf.length, 0u);
}

// The width in %05X is a minimum: 0x1A is padded to 0001A, but 0x123456 keeps all six digits. %s
// goes by the view's length, so a NUL inside it is copied.
TEST(TextBuf, PrintfDirectives) {
  const struct {
    std::string_view format;
    FmtArg arg;
    std::string expected;
  } cases[] = {
      {"%05X ", std::uint32_t{0x1A}, "0001A "},
      {"%X ", std::uint32_t{0}, "0 "},
      {"%05X", std::uint32_t{0x123456}, "123456"},
      {"PTR %X", std::uint32_t{0xBEEF}, "PTR BEEF"},
      {"%u ", std::uint32_t{4294967295u}, "4294967295 "},
      {"E%d", std::int32_t{-499}, "E-499"},
      {"E%d", std::int32_t{50000}, "E50000"},
      {"=%s\r\n", std::string_view("DE\0MO", 5), std::string("=DE\0MO\r\n", 8)},
  };
  for (const auto& c : cases) {
    TextBuf buf;
    buf_printf(&buf, c.format, {c.arg});
    EXPECT_EQ(buf_view(buf), c.expected) << c.format;
  }
}

TEST(TextBuf, CutBackThenAppendOverwritesAndKeepsCapacity) {
  TextBuf buf;
  buf_append(&buf, "hello");
  const std::uint32_t mark = buf.length;
  buf_append(&buf, " world");
  // Cutting back is just a smaller length. The next append writes from there, so "!" lands on the
  // blank after "hello".
  buf.length = mark;
  buf_append(&buf, "!");
  EXPECT_EQ(buf_view(buf), "hello!");
  EXPECT_EQ(buf.capacity, 256u);
}

}  // namespace
}  // namespace tindrel
