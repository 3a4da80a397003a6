// Whole-file reading shared by the two loaders.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tindrel {

// The file's bytes, or nothing when it cannot be opened or read whole.
std::optional<std::vector<std::byte>> file_read_all(const std::string& path);

}  // namespace tindrel
