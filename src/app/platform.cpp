#include "app/platform.h"

#include <cstdio>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace tindrel {

bool platform_write_stdout(std::string_view bytes) {
#if defined(_WIN32)
  // The listing's "\r\n" line ends are part of its bytes; a text-mode stream
  // would add a second carriage return.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  return std::fflush(stdout) == 0 && written == bytes.size();
}

}  // namespace tindrel
