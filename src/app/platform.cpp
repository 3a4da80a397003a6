/*
 * Writes bytes to the process's standard streams and turns a failed write to standard output into
 * a reason text. The single-buffer writer goes through stdio and flushes on each call. Outside
 * Windows the pieces go straight to the file descriptor, so stdio's buffer is emptied first to
 * keep the output in order; on Windows they pass one by one through the single-buffer writer.
 */
#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <sys/uio.h>
#include <unistd.h>

#include <climits>
#endif

namespace tindrel {

bool platform_write_stdout(std::string_view bytes, std::string& reason) {
#if defined(_WIN32)
  // The listing's "\r\n" line ends are part of its bytes; a text-mode stream
  // would add a second carriage return.
  (void)_setmode(_fileno(stdout), _O_BINARY);
#endif
  // Cleared so that a short write which sets no errno gets the fallback text, not the reason of
  // some earlier call.
  errno = 0;
  const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  const bool flushed = std::fflush(stdout) == 0;
  if (written == bytes.size() && flushed) return true;
  reason = errno != 0 ? std::strerror(errno) : "the output ended early";
  return false;
}

bool platform_write_stdout_pieces(std::span<const std::string_view> pieces, std::string& reason) {
#if defined(_WIN32)
  for (const std::string_view piece : pieces) {
    if (!platform_write_stdout(piece, reason)) return false;
  }
  return true;
#else
  errno = 0;
  if (std::fflush(stdout) != 0) {
    reason = errno != 0 ? std::strerror(errno) : "the output ended early";
    return false;
  }
#if defined(IOV_MAX)
  constexpr std::size_t kMostPieces = IOV_MAX;
#else
  constexpr std::size_t kMostPieces = 16;
#endif
  std::vector<iovec> left;
  left.reserve(pieces.size());
  for (const std::string_view piece : pieces) {
    // Empty pieces are dropped, so a writev result of 0 below cannot just mean that there was
    // nothing to write.
    if (!piece.empty()) left.push_back(iovec{const_cast<char*>(piece.data()), piece.size()});
  }
  std::size_t first = 0;
  while (first < left.size()) {
    // writev refuses more than IOV_MAX entries a call: with a limit of 1024, 2500 pieces take at
    // least three calls.
    const int count = static_cast<int>(std::min(left.size() - first, kMostPieces));
    const ssize_t wrote = ::writev(STDOUT_FILENO, left.data() + first, count);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      reason = std::strerror(errno);
      return false;
    }
    if (wrote == 0) {
      reason = "the output ended early";
      return false;
    }
    // What a short write left: whole pieces go, the rest of one stays.
    auto done = static_cast<std::size_t>(wrote);
    while (first < left.size() && done >= left[first].iov_len) done -= left[first++].iov_len;
    // With pieces of 4 and 6 bytes and 7 written, the first is gone and done is 3: the second
    // resumes 3 bytes in, with 3 left.
    if (done != 0) {
      left[first].iov_base = static_cast<char*>(left[first].iov_base) + done;
      left[first].iov_len -= done;
    }
  }
  return true;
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
