// The one unit of the library that asks the host system for anything: the
// huge-page hint for large blocks, where the system has one.
#include <algorithm>
#include <cstdint>
#include <thread>

#include "api/api.h"
#include "listing/listing.h"
#include "tindrel/tindrel.h"

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <sched.h>
#include <sys/mman.h>
#endif

namespace tindrel {

void platform_block_hint(void* block, std::size_t bytes) noexcept {
#if defined(__linux__) && !defined(__EMSCRIPTEN__) && defined(MADV_HUGEPAGE)
  // Blocks below a few megabytes gain nothing worth a system call.
  if (block == nullptr || bytes < kLargeBlock) return;
  // madvise takes whole pages: the pages the block touches. A large block is
  // a mapping of its own, so this is the whole mapping, and advising all of
  // it keeps it one piece that can still grow in place.
  constexpr std::uintptr_t kPage = 4096;
  auto* const start = static_cast<char*>(block);
  const std::uintptr_t lead = reinterpret_cast<std::uintptr_t>(start) & (kPage - 1);
  const std::uintptr_t span = (lead + bytes + kPage - 1) & ~(kPage - 1);
  (void)madvise(start - lead, span, MADV_HUGEPAGE);
#if defined(MADV_POPULATE_WRITE)
  // Its first pages taken now, in one call: each huge page given while the
  // block is filled clears two megabytes at once, and with them the
  // processor's cache of the symbol tables that the filling reads. Only the
  // first ones: a listing that stops early would leave the rest untouched.
  constexpr std::uintptr_t kTakenAtOnce = std::uintptr_t{32} << 20;
  (void)madvise(start - lead, std::min(span, kTakenAtOnce), MADV_POPULATE_WRITE);
#endif
#else
  (void)block;
  (void)bytes;
#endif
}

unsigned platform_processors() noexcept {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
  return 1;
#else
#if defined(__linux__) && defined(CPU_COUNT)
  // The processors this process is allowed (taskset, cgroups' cpusets), not
  // all that the machine has.
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
#endif
}

void prepare_listing_threads(unsigned threads) noexcept {
  listing_prepare_threads(threads != 0 ? threads : platform_processors());
}

}  // namespace tindrel
