// Whole-file reading shared by the two loaders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "input/input.h"

namespace tindrel {

// Reads the file to its end into `bytes`: regular files, pipes and other
// streams alike. Fails, saying why in `problem` when given, when the file
// cannot be opened or read, is a folder, or holds more than `max_bytes`
// (saying `too_large` then); a regular file that does is refused before it is
// read. For a regular file, room for `reserve_factor` times its size is
// reserved at once.
struct FileBound {
  std::uint64_t max_bytes;
  std::string_view too_large;
  std::size_t reserve_factor = 1;
  BlockHint hint = nullptr;  // told of the reserved block
};
bool file_read_all(const std::string& path, ByteBlock& bytes, FileBound bound,
                   std::string* problem);

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// The file opened for reading, or nothing with the reason in `problem`
// ("is not found", "is a folder", ...).
FileHandle file_open(const std::string& path, std::string* problem);

// `text` into `problem` when it is given; false, for the loaders' returns.
bool file_problem(std::string* problem, std::string text);

}  // namespace tindrel
