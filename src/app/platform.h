// The one place that knows about the host system.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tindrel {

// Writes the bytes to standard output unchanged (no line-end translation) and
// flushes them. Returns false, with the system's reason, when they could not
// all be written.
bool platform_write_stdout(std::string_view bytes, std::string& reason);

// Asks the system to back a large block that is about to be filled with huge
// pages where it can: a listing touches every page of tens of megabytes once.
// Blocks below a few megabytes are left as they are.
void platform_hint_large(void* block, std::size_t bytes);

// One line for people on standard error.
void platform_write_stderr(std::string_view line);

}  // namespace tindrel
