/*
 * Checks how file bytes become an image of one nibble a byte, and how the readers walk round that
 * image. The tests load short byte lists into the fixture's image_, compare its size and data, and
 * read through reader() with a cursor that the calls move on. An image already loaded refuses
 * another load, so a test that needs a second good load first resets image_ to an empty
 * NibbleImage.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "input/input.h"
#include "support/image_builder.h"

namespace tindrel {
namespace {

std::vector<std::byte> bytes_of(std::initializer_list<unsigned> values) {
  std::vector<std::byte> out;
  for (unsigned v : values) out.push_back(std::byte{static_cast<unsigned char>(v)});
  return out;
}

class ImageLoad : public ::testing::Test {
 protected:
  bool load(std::span<const std::byte> bytes) { return image_load_bytes(bytes, image_); }
  // A reader over the image.
  NibbleReader& reader() {
    // Made afresh on each call, so a reader built over an earlier image is not used after a new
    // load.
    reader_ = nib_reader(image_);
    return reader_;
  }

  NibbleImage image_;
  NibbleReader reader_;
};

TEST_F(ImageLoad, PackedFileExpandsLowNibbleFirst) {
  ASSERT_TRUE(load(bytes_of({0x21, 0x43, 0x65, 0x87, 0xA9})));
  ASSERT_EQ(image_.size, 10u);
  EXPECT_EQ(image_.data, (ByteBlock{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  std::uint32_t cursor = 0;
  // The nibble at the cursor is the least significant, so 1, 2, 3, 4, 5 read as 0x54321.
  EXPECT_EQ(nib_field(reader(), cursor, 5), 0x54321u);
  EXPECT_EQ(cursor, 5u);
  cursor = 8;
  EXPECT_EQ(nib_field(reader(), cursor, 3), 0x1A9u);  // wraps: nibbles 8, 9, 0
  EXPECT_EQ(cursor, 1u);
}

TEST_F(ImageLoad, UnpackedFileHoldsOneNibbleAByte) {
  ASSERT_TRUE(load(bytes_of({1, 2, 3, 4, 5, 6})));
  EXPECT_EQ(image_.size, 6u);
  EXPECT_EQ(image_.data, (ByteBlock{1, 2, 3, 4, 5, 6}));
}

TEST_F(ImageLoad, PackedImageWithoutHighNibblesUpFrontReadsAsUnpacked) {
  ASSERT_TRUE(load(bytes_of({0x01, 0x02, 0x03, 0x04, 0x0F, 0x00})));
  EXPECT_EQ(image_.size, 6u);
}

TEST_F(ImageLoad, SizeLimits) {
  EXPECT_FALSE(load(bytes_of({1, 2, 3, 4})));
  // The refused four bytes leave image_ still open to a load, so no reset is needed here.
  ASSERT_TRUE(load(bytes_of({1, 2, 3, 4, 5})));
  EXPECT_EQ(image_.size, 5u);
  image_ = NibbleImage{};
  ASSERT_TRUE(load(bytes_of({0x10, 2, 3, 4, 5})));
  EXPECT_EQ(image_.size, 10u);
}

TEST_F(ImageLoad, AByteAbove15AnywhereMakesTheFilePacked) {
  // 0x10 in byte 4 is past the form test, yet no nibble can hold it.
  ASSERT_TRUE(load(bytes_of({1, 2, 3, 4, 0x10, 6})));
  EXPECT_EQ(image_.data, (ByteBlock{1, 0, 2, 0, 3, 0, 4, 0, 0, 1, 6, 0}));
}

TEST_F(ImageLoad, SecondLoadIsRefusedAndKeepsTheFirst) {
  ASSERT_TRUE(load(bytes_of({1, 2, 3, 4, 5})));
  EXPECT_FALSE(load(bytes_of({0x21, 0x43, 0x65, 0x87, 0xA9})));
  EXPECT_EQ(image_.size, 5u);
}

TEST_F(ImageLoad, ReadersWrap) {
  ASSERT_TRUE(load(bytes_of({1, 2, 3, 4, 5})));
  std::uint32_t cursor = 4;
  EXPECT_EQ(nib_next(reader(), cursor), 5u);
  EXPECT_EQ(cursor, 0u);
  cursor = 7;  // beyond the size: reads at 7 mod 5
  EXPECT_EQ(nib_next(reader(), cursor), 3u);
  EXPECT_EQ(cursor, 3u);
  cursor = 2;
  EXPECT_EQ(nib_field(reader(), cursor, 0), 0u);
  EXPECT_EQ(cursor, 2u);
  cursor = 1;
  (void)nib_field(reader(), cursor, 23);  // long skips still land n nibbles on
  EXPECT_EQ(cursor, (1u + 23u) % 5u);
}

TEST_F(ImageLoad, LoadsFromDisk) {
  const std::string path = ::testing::TempDir() + "image_test.bin";
  {
    std::ofstream out(path, std::ios::binary);
    out.write("\x21\x43\x65\x87\xA9", 5);
  }
  ASSERT_TRUE(image_load(path, image_));
  EXPECT_EQ(image_.size, 10u);
  // Without this reset the loads below could fail because an image is already held, whatever the
  // path.
  image_ = NibbleImage{};
  std::string problem;
  EXPECT_FALSE(image_load(path + ".missing", image_, &problem));
  EXPECT_EQ(problem, "is not found");
  EXPECT_FALSE(image_load(::testing::TempDir(), image_, &problem));
  EXPECT_EQ(problem, "is a folder");
  std::remove(path.c_str());
}

}  // namespace
}  // namespace tindrel
