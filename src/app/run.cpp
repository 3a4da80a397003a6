#include "run.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>

#include "platform.h"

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

std::string run_hex(std::uint32_t value) {
  char digits[8];
  char* first = digits + sizeof digits;
  do {
    *--first = "0123456789ABCDEF"[value & 15];
    value >>= 4;
  } while (value != 0);
  return std::string(first, digits + sizeof digits);
}

// Writes to standard output; a failed write becomes a failed run, said on
// standard error.
bool run_write(const RunOutput& output, std::string_view bytes) {
  std::string reason;
  if (output.out(bytes, reason)) return true;
  output.err("tindrel: cannot write the listing: " + reason);
  return false;
}

// The fixed message of a failure on standard output and its explanation on
// standard error.
int run_fail(const RunOutput& output, std::string_view message, const std::string& why) {
  (void)run_write(output, message);
  output.err("tindrel: " + why);
  return kExitFailure;
}

std::string run_quoted(std::string_view text) {
  std::string quoted(1, '"');
  quoted.append(text);
  quoted.push_back('"');
  return quoted;
}

int run_listing(std::span<const std::string_view> args, const RunInputs& inputs,
                const RunOutput& output, long generation) {
  const std::string linker_path(args[1]);
  const std::string object_path(args[3]);
  // Released in the reverse order: the decoder, the image, the symbols.
  Symbols symbols;
  if (const Status loaded = inputs.load_symbols(linker_path, symbols); !loaded.ok()) {
    if (loaded.code() == StatusCode::kOutOfMemory)
      return run_fail(output, kNoMemory, loaded.message());
    return run_fail(output,
                    "Saturn3 Linker file (*.o) " + linker_path + " is invalid or not found\n",
                    loaded.message());
  }
  const std::string bad_object = "Object file " + object_path + " is invalid or not found\n";
  Image image;
  if (const Status loaded = inputs.load_image(object_path, image); !loaded.ok()) {
    if (loaded.code() == StatusCode::kOutOfMemory)
      return run_fail(output, kNoMemory, loaded.message());
    return run_fail(output, bad_object, loaded.message());
  }
  const std::uint32_t start = run_read_hex(args[4]);
  const std::uint32_t size = image.size();
  if (start > size - 5) {
    const std::string nibbles = " (" + run_hex(size) + " nibbles)";
    return run_fail(
        output, bad_object,
        start >= size
            ? "start address " + run_hex(start) + " is past the end of " + object_path + nibbles
            : "start address " + run_hex(start) + " leaves fewer than 5 nibbles of " + object_path +
                  nibbles + " for an object");
  }
  std::optional<std::uint32_t> length;
  if (args.size() == 6) length = run_read_hex(args[5]);

  Decoder decoder(symbols, image, static_cast<int>(generation));
  Limits limits;
  limits.reads_per_nibble = inputs.reads_per_nibble;
  limits.reads_base = inputs.reads_base;
  decoder.set_limits(limits);
  decoder.set_block_hint(inputs.hint_large);
  bool written = false;
  const Status listed = decoder.write_listing(
      start, length, [&](std::string_view bytes) { written = run_write(output, bytes); });
  if (listed.ok()) return written ? kExitListed : kExitFailure;
  switch (listed.code()) {
    case StatusCode::kReadLimit:
      return run_fail(output, kTooCostly, listed.message());
    case StatusCode::kTextLimit:
      return run_fail(output, kTooLarge, listed.message());
    case StatusCode::kInvalidArgument:
    case StatusCode::kLoadFailed:
      return run_fail(output, bad_object, listed.message());
    case StatusCode::kOk:
    case StatusCode::kOutOfMemory:
      break;
  }
  return run_fail(output, kNoMemory, listed.message());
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
      .load_symbols = [](const std::string& path,
                         Symbols& symbols) { return load_symbols(path, symbols); },
      .load_image = [](const std::string& path,
                       Image& image) { return load_image(path, image, platform_hint_large); },
      .hint_large = platform_hint_large,
  };
}

int run_tindrel(std::span<const std::string_view> args, const RunInputs& inputs,
                const RunOutput& output) {
  if (args.size() != 5 && args.size() != 6) {
    return run_write(output, kUsage) ? kExitUsage : kExitFailure;
  }
  const long generation = run_read_decimal(args[2]);
  if (generation < 1 || generation > 5) {
    return run_fail(output, "Wrong RPL version type!\n",
                    "the generation must be 1 to 5, not " + run_quoted(args[2]));
  }
  try {
    return run_listing(args, inputs, output, generation);
  } catch (const std::bad_alloc&) {
    return run_fail(output, kNoMemory, "out of memory while loading the files");
  } catch (const std::length_error&) {
    return run_fail(output, kNoMemory, "out of memory while loading the files");
  }
}

}  // namespace tindrel
