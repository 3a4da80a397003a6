/*
 * Opens a path for binary reading and gathers its contents in one block under a byte limit. The
 * reading function gets its handle from the opening one, and both report failure as a short
 * phrase. A regular file's reported size only sets the reservation, the first read's length and an
 * early refusal; the read loop decides where the data ends.
 */
#include "input/file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace tindrel {
bool file_problem(std::string* problem, std::string text) {
  if (problem != nullptr) *problem = std::move(text);
  return false;
}

FileHandle file_open(const std::string& path, std::string* problem) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  // Checked first because on some systems fopen opens a folder and only the read fails.
  if (std::filesystem::is_directory(status)) {
    file_problem(problem, "is a folder");
    return nullptr;
  }
  errno = 0;
  FileHandle file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    if (errno == ENOENT || status.type() == std::filesystem::file_type::not_found) {
      file_problem(problem, "is not found");
    } else {
      file_problem(problem, std::string("cannot be opened: ") + std::strerror(errno));
    }
  }
  return file;
}

bool file_read_all(const std::string& path, ByteBlock& bytes, FileBound bound,
                   std::string* problem) {
  constexpr std::size_t kChunk = std::size_t{1} << 16;
  const auto too_large = [&] { return file_problem(problem, std::string(bound.too_large)); };
  bytes.clear();
  const FileHandle file = file_open(path, problem);
  if (!file) return false;
  std::error_code error;
  std::size_t next_read = kChunk;
  if (std::filesystem::is_regular_file(path, error)) {
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (!error) {
      // A 100,000-byte file fills its first read exactly, so a second of 65,536 finds the end; a
      // 10-byte file ends on its first.
      next_read = std::max(kChunk, static_cast<std::size_t>(size));
      if (size > bound.max_bytes) return too_large();
      // Room for the read that finds the end, which a factor above one has.
      bytes.reserve(std::max(static_cast<std::size_t>(size) * bound.reserve_factor,
                             static_cast<std::size_t>(size) + kChunk));
      // Must come before the first resize, which already writes zeros into the block.
      if (bound.hint != nullptr) bound.hint(bytes.data(), bytes.capacity());
    }
  }
  // Read to the end instead of trusting a reported size: pipes and special
  // files give none, and a file may change while it is read.
  for (;;) {
    const std::size_t at = bytes.size();
    if (at > bound.max_bytes) return too_large();
    bytes.resize(at + next_read);
    const std::size_t got = std::fread(bytes.data() + at, 1, next_read, file.get());
    bytes.resize(at + got);
    // A short count means the end or an error; ferror below tells which.
    if (got < next_read) break;
    next_read = kChunk;
  }
  if (std::ferror(file.get())) {
    return file_problem(problem, std::string("cannot be read: ") + std::strerror(errno));
  }
  // The last, short read may have crossed the limit after the loop's own check.
  if (bytes.size() > bound.max_bytes) return too_large();
  return true;
}

}  // namespace tindrel
