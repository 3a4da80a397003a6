// The one place that knows about the host system.
#pragma once

#include <string_view>

namespace tindrel {

// Writes the bytes to standard output unchanged (no line-end translation).
// Returns false when they could not all be written.
bool platform_write_stdout(std::string_view bytes);

}  // namespace tindrel
