#include "platform.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#elif defined(__linux__)
#include <sys/mman.h>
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

void platform_hint_large(void* block, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t kLargeBlock = std::size_t{4} << 20;
  if (bytes < kLargeBlock) return;
  // madvise takes whole pages: the pages the block touches. A large block is
  // a mapping of its own, so this is the whole mapping, and advising all of
  // it keeps it one piece that can still grow in place.
  constexpr std::uintptr_t kPage = 4096;
  auto* const start = static_cast<char*>(block);
  const std::uintptr_t lead = reinterpret_cast<std::uintptr_t>(start) & (kPage - 1);
  const std::uintptr_t span = (lead + bytes + kPage - 1) & ~(kPage - 1);
  if (span != 0) (void)madvise(start - lead, span, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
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
