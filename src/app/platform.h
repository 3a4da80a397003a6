// What the command line needs of the host system: its standard streams as
// bytes. The huge-page hint for large blocks is the library's (platform_block_hint).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tindrel {

// Writes the bytes to standard output unchanged (no line-end translation) and
// flushes them. Returns false, with the system's reason, when they could not
// all be written.
bool platform_write_stdout(std::string_view bytes, std::string& reason);
// The same for pieces written one after the other, in one gathered write
// where the system has one.
bool platform_write_stdout_pieces(std::span<const std::string_view> pieces, std::string& reason);

// One line for people on standard error.
void platform_write_stderr(std::string_view line);

}  // namespace tindrel
