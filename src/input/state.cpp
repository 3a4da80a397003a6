/*
 * Holds one process-wide state, resettable to its defaults, and reads big-endian numbers.
 */
#include "input/input.h"

namespace tindrel {

ProcessState g_state;

void state_reset() {
  g_state = ProcessState{};
}

std::uint32_t be_value(const std::byte* p, int n) {
  // Four bytes fill the result; other counts outside 1..4 give 0, with `p` unread.
  if (n <= 0 || n > 4) return 0;
  std::uint32_t value = 0;
  for (int i = 0; i < n; ++i) value = (value << 8) | std::to_integer<std::uint32_t>(p[i]);
  return value;
}

}  // namespace tindrel
