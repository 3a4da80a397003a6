#include "input/file.h"

#include <fstream>

namespace tindrel {

std::optional<std::vector<std::byte>> file_read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Read to the end instead of trusting a reported size, which folders and
  // special files do not give meaningfully.
  std::vector<std::byte> bytes;
  char chunk[1 << 16];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    const auto* first = reinterpret_cast<const std::byte*>(chunk);
    bytes.insert(bytes.end(), first, first + in.gcount());
    if (!in) break;
  }
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace tindrel
