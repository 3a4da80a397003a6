/*
 * Checks how a linker file's symbol records become a table that is looked up by value. The tests
 * build a file with LinkerFile, load its bytes into the fixture's table_, then ask find() for
 * names and stored() for the number of entries. A load replaces what the table held and a failed
 * one leaves it empty, so one test can load several files in turn without a reset. The layout
 * under test is a 256-byte header, then code blocks, then symbol blocks of six slots each.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "input/input.h"
#include "support/fixture.h"
#include "support/linker_file.h"

namespace tindrel {
namespace {

using testing::LinkerFile;

class SymLoad : public ::testing::Test {
 protected:
  bool load(std::span<const std::byte> bytes) { return sym_load_bytes(bytes, table_); }
  // A missing value gives "(none)", which keeps it apart from a symbol stored with an empty name.
  std::string find(std::uint32_t value) const {
    const auto name = sym_find(table_, value);
    return name ? std::string(*name) : "(none)";
  }
  // Counts entries, not distinct values: a value defined twice adds two.
  std::size_t stored() const { return table_.entries.size(); }

  SymbolTable table_;
};

TEST_F(SymLoad, StoresSymbolsCutAtBlankAndKeyedByValue) {
  LinkerFile file;
  file.record("SEMI", 0x12C).record("DOBINT", 0x2911);
  ASSERT_TRUE(load(file.bytes()));
  EXPECT_EQ(find(0x12C), "SEMI");
  EXPECT_EQ(find(0x2911), "DOBINT");
  EXPECT_EQ(find(0x2912), "(none)");
}

TEST_F(SymLoad, NameRules) {
  const std::string full(36, 'N');
  LinkerFile file;
  // A name ends at its first blank or zero byte, so a name that starts with one is stored empty,
  // while a line feed is kept as part of the name. The explicit string lengths carry the zero
  // bytes into the record, where a plain literal would stop at them.
  file.record(full, 1)
      .record("AB CD", 2)
      .record(" LEAD", 3)
      .record(std::string("\0XYZ", 4), 4)
      .record(std::string("Q\0R", 3), 5)
      .record("LF\nIN", 6);
  ASSERT_TRUE(load(file.bytes()));
  EXPECT_EQ(find(1), full);
  EXPECT_EQ(find(2), "AB");
  EXPECT_EQ(find(3), "");
  EXPECT_EQ(find(4), "");
  EXPECT_EQ(find(5), "Q");
  EXPECT_EQ(find(6), "LF\nIN");
}

TEST_F(SymLoad, LaterRecordWinsAndBucketsKeepValuesApart) {
  LinkerFile file;
  // Values 0 and 199 share bucket 0 of value mod 199, so the lookup must compare the whole value
  // and not just the bucket.
  file.record("FIRST", 7).record("ZERO", 0).record("SECOND", 7).record("ONE99", 199);
  ASSERT_TRUE(load(file.bytes()));
  EXPECT_EQ(find(7), "SECOND");
  EXPECT_EQ(find(0), "ZERO");
  EXPECT_EQ(find(199), "ONE99");
}

TEST_F(SymLoad, ValuesDefinedManyTimesGiveTheRecordReadLast) {
  // Records on one value, and on values 199 apart (one bucket of value mod
  // 199), interleaved, with every value redefined many times over.
  LinkerFile file;
  for (int round = 0; round < 3000; ++round) {
    for (std::uint32_t k = 0; k < 5; ++k) {
      file.record("V" + std::to_string(k) + "_" + std::to_string(round), 0x2C + 199 * k);
    }
    file.record("W" + std::to_string(round), 0x10000u + static_cast<std::uint32_t>(round));
  }
  ASSERT_TRUE(load(file.bytes()));
  // Each of the 3000 rounds adds five V records and one W record, 3000 * 6 = 18000; redefined
  // values keep their older entries.
  EXPECT_EQ(stored(), 18000u);
  for (std::uint32_t k = 0; k < 5; ++k)
    EXPECT_EQ(find(0x2C + 199 * k), "V" + std::to_string(k) + "_2999");
  EXPECT_EQ(find(0x10000), "W0");
  EXPECT_EQ(find(0x10000 + 2999), "W2999");
  // 0x2C + 199 * 5 = 1039 falls in the same bucket as the V values, but no record defines it.
  EXPECT_EQ(find(0x2C + 199 * 5), "(none)");
}

TEST_F(SymLoad, TypeWords) {
  LinkerFile file;
  // 0x8001 is counted, not stored; 0x0000 is counted, not stored, and hides
  // the slot after it (the writer's "CONT" trap).
  file.record("KEEP", 1).record("FLAGGED", 2, 0x8001).record("AFTER", 3).record("LOW", 4, 0);
  file.record("LAST", 5);
  ASSERT_TRUE(load(file.bytes()));
  EXPECT_EQ(find(1), "KEEP");
  EXPECT_EQ(find(2), "(none)");
  EXPECT_EQ(find(3), "AFTER");
  EXPECT_EQ(find(4), "(none)");
  EXPECT_EQ(find(0xDEAD), "(none)");
  EXPECT_EQ(find(5), "LAST");
  // KEEP, AFTER and LAST.
  EXPECT_EQ(stored(), 3u);
}

TEST_F(SymLoad, BlockBoundaries) {
  for (std::uint32_t records : {6u, 7u, 13u}) {
    SCOPED_TRACE(records);
    LinkerFile file;
    for (std::uint32_t i = 0; i < records; ++i) file.record("S" + std::to_string(i), 100 + i);
    const auto bytes = file.bytes();
    // One header block plus the records divided by six, rounded up: 6 records take 512 bytes, 7
    // take 768 and 13 take 1024.
    EXPECT_EQ(bytes.size(), 256u * (1 + (records + 5) / 6));
    ASSERT_TRUE(load(bytes));
    EXPECT_EQ(stored(), static_cast<std::size_t>(records));
  }
}

TEST_F(SymLoad, ContinuationInLastSlotOfABlock) {
  LinkerFile file;
  for (std::uint32_t i = 0; i < 5; ++i) file.record("S" + std::to_string(i), 10 + i);
  file.record("LONG", 20, 0x0001);  // slot 6: its continuation opens block 2
  // This record must still be counted after LONG, which forces the reader on into the block at
  // byte 512.
  file.record("NEXT", 21);
  auto bytes = file.bytes();
  ASSERT_TRUE(load(bytes));
  EXPECT_EQ(find(21), "NEXT");
  EXPECT_EQ(find(0xDEAD), "(none)");

  // With more records to count the next block must be there and signed.
  bytes[256 * 2] = std::byte{'X'};
  EXPECT_FALSE(load(bytes));

  // When the long record is the last counted one, no further block is read.
  LinkerFile last;
  for (std::uint32_t i = 0; i < 5; ++i) last.record("S" + std::to_string(i), 10 + i);
  last.record("LONG", 20, 0x0001);
  auto short_file = last.bytes();
  // Keeps the header and the first symbol block, dropping the block that would hold only the
  // continuation of LONG.
  short_file.resize(256 * 2);
  EXPECT_TRUE(load(short_file));
  // LONG is the sixth counted record but is not stored, so five entries remain.
  EXPECT_EQ(stored(), 5u);
}

TEST_F(SymLoad, CodeBlocksAreSkipped) {
  // Worked offsets: code length 0 -> 256, 1..512 -> 512, 513 -> 768.
  for (std::uint32_t code : {0u, 1u, 512u, 513u}) {
    SCOPED_TRACE(code);
    LinkerFile file;
    file.code_length(code).record("X", 9);
    const auto bytes = file.bytes();
    // The single record fills one symbol block at the end of the file, so the size less 256 is the
    // offset at which the symbols start. A code block covers 512 of the code length, and 513 needs
    // a second one.
    EXPECT_EQ(bytes.size() - 256, code == 0 ? 256u : code <= 512 ? 512u : 768u);
    ASSERT_TRUE(load(bytes));
    EXPECT_EQ(find(9), "X");
  }
}

TEST_F(SymLoad, ZeroRecordsReadsNothingPastTheHeader) {
  LinkerFile file;
  // The header announces code that the file does not hold. The load still succeeds, since with no
  // records to read there is no need to go past the code.
  file.code_length(5000).omit_code_blocks();
  EXPECT_TRUE(load(file.bytes()));
  EXPECT_EQ(stored(), 0u);
}

TEST_F(SymLoad, DamagedFilesLoadNothing) {
  LinkerFile file;
  // Eight records take two symbol blocks, at bytes 256 and 512, so the cases below can damage or
  // cut off either one.
  for (std::uint32_t i = 0; i < 8; ++i) file.record("S" + std::to_string(i), 10 + i);
  const auto good = file.bytes();
  // A failed ASSERT_TRUE returns from this lambda only, so the later cases still run.
  const auto refuse = [&](std::vector<std::byte> bytes, const char* why) {
    SCOPED_TRACE(why);
    ASSERT_TRUE(load(good));  // a failed load empties all
    EXPECT_FALSE(load(bytes));
    EXPECT_EQ(stored(), 0u);
    EXPECT_EQ(find(10), "(none)");
  };
  refuse({good.begin(), good.begin() + 255}, "short header");
  auto bad_signature = good;
  bad_signature[6] = std::byte{'4'};
  refuse(bad_signature, "header signature");
  refuse({good.begin(), good.end() - 1}, "file ends inside the symbol blocks");
  refuse({good.begin(), good.begin() + 512}, "second block missing");
  auto bad_block = good;
  bad_block[256] = std::byte{'s'};
  refuse(bad_block, "block signature");
  LinkerFile missing_code;
  // A code length of 600 takes two blocks, which puts the symbols at byte 768, beyond the end of
  // this file.
  missing_code.code_length(600).omit_code_blocks().record("X", 1);
  refuse(missing_code.bytes(), "code blocks missing");
  LinkerFile overcounted;
  // One block holds six slots, so 7 is the smallest count that calls for a second block.
  overcounted.record("X", 1).record_count(7);
  refuse(overcounted.bytes(), "record count beyond the blocks");
}

TEST_F(SymLoad, FilesThatCannotBeReadSayWhy) {
  std::string problem;
  EXPECT_FALSE(sym_load("no/such/linker/file.o", table_, &problem));
  EXPECT_EQ(problem, "is not found");
  EXPECT_FALSE(sym_load(::testing::TempDir(), table_, &problem));
  EXPECT_EQ(problem, "is a folder");
}

TEST_F(SymLoad, ReadsFromDisk) {
  const std::string path = ::testing::TempDir() + "symbols_test.o";
  LinkerFile file;
  // A code length of 700 puts two code blocks before the symbols, so the load from disk has to
  // skip them too.
  file.code_length(700).record("ON_DISK", 0x42);
  const auto bytes = file.bytes();
  ASSERT_TRUE(testing::write_file(path, bytes));
  ASSERT_TRUE(sym_load(path, table_));
  EXPECT_EQ(find(0x42), "ON_DISK");
  std::remove(path.c_str());
}

TEST(BeValue, ReadsMostSignificantFirst) {
  const std::byte bytes[] = {std::byte{0x12}, std::byte{0x34}, std::byte{0x56}, std::byte{0x78}};
  EXPECT_EQ(be_value(bytes, 4), 0x12345678u);
  EXPECT_EQ(be_value(bytes, 2), 0x1234u);
  EXPECT_EQ(be_value(bytes, 0), 0u);
}

}  // namespace
}  // namespace tindrel
