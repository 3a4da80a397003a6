// Writes linker files: the header, the code blocks and the symbol blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/image_builder.h"

namespace tindrel::testing {

inline constexpr std::uint16_t kSymbolType = 0x8000;

class LinkerFile {
 public:
  // Code length in nibbles; the writer fills the code blocks it implies.
  LinkerFile& code_length(std::uint32_t nibbles);
  // One record. `name` is the raw 36-byte field's start, padded with blanks.
  // A type word below 0x8000 is followed by a continuation slot that would
  // store the symbol "CONT" if it were wrongly read as a record.
  LinkerFile& record(std::string_view name, std::uint32_t value, std::uint16_t type = kSymbolType);
  LinkerFile& symbols(const std::vector<Symbol>& list);
  LinkerFile& standard_prologs();
  // Overrides the record count written to the header.
  LinkerFile& record_count(std::uint16_t count);
  // Leaves the code blocks out of the file (the header still counts them).
  LinkerFile& omit_code_blocks();

  std::uint16_t counted_records() const { return counted_; }
  std::vector<std::byte> bytes() const;

 private:
  std::uint32_t code_length_ = 0;
  std::vector<std::vector<std::byte>> slots_;
  std::uint16_t counted_ = 0;
  int record_count_ = -1;
  bool omit_code_ = false;
};

// The header signature, so tests can damage it.
inline constexpr std::string_view kLinkerSignature = "Saturn3";

}  // namespace tindrel::testing
