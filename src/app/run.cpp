#include "app/run.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>

#include "input/input.h"
#include "listing/listing.h"
#include "text/text.h"

namespace tindrel {
namespace {

constexpr std::string_view kUsage =
    "RPL decoder V0.04\n"
    "\nUsage:\n"
    "  Tindrel linker-file rpl[1..5] object-file start-address [length-in-nibbles]\n"
    "\n"
    "  1 = Clamshell without RRP\n"
    "  2 = Pioneer / Clamshell\n"
    "  3 = Charlemagne\n"
    "  4 = Alcuin\n"
    "  5 = V'ger\n";

constexpr std::string_view kNoMemory = "Not enough memory to build the listing\n";
constexpr std::string_view kTooCostly =
    "Listing too costly to build (its objects were read over and over)\n";
// Reads allowed for one listing: far above what any real image needs, where
// each nibble is read a few times, yet a bound on hostile ones.
constexpr std::uint64_t kReadsPerNibble = 1024;
constexpr std::uint64_t kReadsBase = std::uint64_t{64} << 20;
constexpr std::string_view kTooLarge = "Listing too large to build (over 256 MiB of text)\n";

bool run_is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int run_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Skips leading white space and one optional sign, as atol and strtoul do;
// true when the sign was a minus.
bool run_take_sign(std::string_view& text) {
  std::size_t i = 0;
  while (i < text.size() && run_is_space(text[i])) ++i;
  text.remove_prefix(i);
  if (text.empty() || (text[0] != '+' && text[0] != '-')) return false;
  const bool negative = text[0] == '-';
  text.remove_prefix(1);
  return negative;
}

// Empties the process state however the run ends, image before symbols.
struct StateRelease {
  ~StateRelease() {
    image_free();
    sym_free();
    state_reset();
  }
};

RunResult run_message(std::string_view format_head, std::string_view arg, std::string_view tail) {
  RunResult result;
  result.out.append(format_head).append(arg).append(tail);
  result.exit_code = kExitFailure;
  return result;
}

RunResult run_checked(std::span<const std::string_view> args, const RunInputs& inputs) {
  if (args.size() != 5 && args.size() != 6) return RunResult{std::string(kUsage), kExitUsage};

  const long generation = run_read_decimal(args[2]);
  if (generation < 1 || generation > 5) {
    return RunResult{"Wrong RPL version type!\n", kExitFailure};
  }
  g_state.rpl_mask = (1u << generation) - 1;

  const std::string linker_path(args[1]);
  if (!inputs.load_symbols(linker_path)) {
    return run_message("Saturn3 Linker file (*.o) ", args[1], " is invalid or not found\n");
  }
  const std::uint32_t start = run_read_hex(args[4]);
  const std::string object_path(args[3]);
  if (!inputs.load_image(object_path) || start > g_state.image.size - 5) {
    return run_message("Object file ", args[3], " is invalid or not found\n");
  }

  const std::uint32_t last = g_state.image.size - 4;
  const bool single = args.size() == 5;
  std::uint32_t end = last;
  if (!single) {
    const std::uint64_t reach = std::uint64_t{start} + run_read_hex(args[5]);
    if (reach < last) end = static_cast<std::uint32_t>(reach);
  }
  g_state.read_limit = g_state.nibbles_read + kReadsPerNibble * g_state.image.size + kReadsBase;
  RunResult result;
  result.out = build_listing(start, end, single);
  result.out.push_back('\n');
  return result;
}

}  // namespace

long run_read_decimal(std::string_view text) {
  const bool negative = run_take_sign(text);
  // Saturates instead of overflowing: every such value is out of range anyway.
  long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    if (value < std::numeric_limits<long>::max() / 10) value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

std::uint32_t run_read_hex(std::string_view text) {
  const bool negative = run_take_sign(text);
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
      (text.size() > 2 && run_hex_value(text[2]) >= 0)) {
    text.remove_prefix(2);
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    const int digit = run_hex_value(c);
    if (digit < 0) break;
    value = std::min<std::uint64_t>(value * 16 + static_cast<std::uint64_t>(digit), 0xFFFFFFFFu);
  }
  const auto magnitude = static_cast<std::uint32_t>(value);
  return negative ? 0u - magnitude : magnitude;
}

RunInputs run_disk_inputs() {
  return RunInputs{
      .load_symbols = [](const std::string& path) { return sym_load(path); },
      .load_image = [](const std::string& path) { return image_load(path); },
  };
}

RunResult run_tindrel(std::span<const std::string_view> args, const RunInputs& inputs) {
  const StateRelease release;
  try {
    return run_checked(args, inputs);
  } catch (const std::bad_alloc&) {
    return RunResult{std::string(kNoMemory), kExitFailure};
  } catch (const ReadLimitExceeded&) {
    return RunResult{std::string(kTooCostly), kExitFailure};
  } catch (const TextTooLarge&) {
    return RunResult{std::string(kTooLarge), kExitFailure};
  } catch (const std::length_error&) {
    return RunResult{std::string(kNoMemory), kExitFailure};
  }
}

}  // namespace tindrel
