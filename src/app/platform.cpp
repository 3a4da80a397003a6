#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace tindrel {

bool platform_write_stdout(std::string_view bytes, std::string& reason) {
#if defined(_WIN32)
  // The listing's "\r\n" line ends are part of its bytes; a text-mode stream
  // would add a second carriage return.
  (void)_setmode(_fileno(stdout), _O_BINARY);
#endif
  errno = 0;
  const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  const bool flushed = std::fflush(stdout) == 0;
  if (written == bytes.size() && flushed) return true;
  reason = errno != 0 ? std::strerror(errno) : "the output ended early";
  return false;
}

void platform_write_stderr(std::string_view line) {
#if defined(_WIN32)
  // The same bytes as on every other system: a bare line feed.
  (void)_setmode(_fileno(stderr), _O_BINARY);
#endif
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace tindrel
