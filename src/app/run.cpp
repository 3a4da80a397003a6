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

constexpr std::string_view kHelp =
    "\nArguments:\n"
    "  linker-file        the symbol table that the Saturn linker wrote for the image\n"
    "  rpl[1..5]          the generation of the RPL, numbered as above (decimal)\n"
    "  object-file        the memory image: one nibble a byte, or two packed\n"
    "  start-address      the address of the first object listed (hexadecimal)\n"
    "  length-in-nibbles  how far the listing runs (hexadecimal); without it one\n"
    "                     object is listed, a secondary with its body\n"
    "\n"
    "Exit codes:\n"
    "  0  the listing was written\n"
    "  1  not four or five arguments: the usage text was written instead\n"
    "  2  the run failed (a file refused, a bad generation or start address, a\n"
    "     limit reached, output that could not be written); standard error\n"
    "     says why\n"
    "\n"
    "  tindrel --help     this text\n"
    "  tindrel --version  the version\n";

constexpr std::string_view kVersion = "tindrel " TINDREL_VERSION_STRING
                                      "\n"
                                      "Copyright 2026 Tindrel developers\n";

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

// Also skips a "0x" before a hexadecimal digit, as strtoul does in base 16:
// leaves `text` at the number's digits.
bool run_take_hex_sign(std::string_view& text) {
  const bool negative = run_take_sign(text);
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
      run_hex_value(text[2]) >= 0) {
    text.remove_prefix(2);
  }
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
// standard error with what could not be written ("the listing", ...).
bool run_write(const RunOutput& output, std::string_view bytes, std::string_view what) {
  std::string reason;
  if (output.out(bytes, reason)) return true;
  output.err("tindrel: cannot write " + std::string(what) + ": " + reason);
  return false;
}

// The fixed message of a failure on standard output and its explanation on
// standard error.
int run_fail(const RunOutput& output, std::string_view message, const std::string& why) {
  (void)run_write(output, message, "the message");
  output.err("tindrel: " + why);
  return kExitFailure;
}

std::string run_quoted(std::string_view text) {
  std::string quoted(1, '"');
  quoted.append(text);
  quoted.push_back('"');
  return quoted;
}

void run_warn(const RunOutput& output, const std::string& what) {
  output.err("tindrel: warning: " + what);
}

bool run_is_digit(char c, int base) {
  return base == 16 ? run_hex_value(c) >= 0 : c >= '0' && c <= '9';
}

// Warns when a number argument was not entirely a number of its base (after
// blanks, a sign and, in hexadecimal, "0x"), so was read in part or as 0, or
// when it was beyond 32 bits and read as the largest value.
void run_check_number(const RunOutput& output, std::string_view name, std::string_view text,
                      int base, std::uint32_t read_as) {
  std::string_view digits = text;
  (void)(base == 16 ? run_take_hex_sign(digits) : run_take_sign(digits));
  const bool whole = !digits.empty() && std::all_of(digits.begin(), digits.end(),
                                                    [&](char c) { return run_is_digit(c, base); });
  const std::string shown = base == 16 ? run_hex(read_as) : std::to_string(read_as);
  const std::string quoted = std::string(name) + " " + run_quoted(text);
  if (!whole) {
    run_warn(output, quoted + " is not entirely a " + (base == 16 ? "hexadecimal" : "decimal") +
                         " number; it was read as " + shown);
    return;
  }
  const std::size_t first = digits.find_first_not_of('0');
  if (base == 16 && first != std::string_view::npos && digits.size() - first > 8) {
    run_warn(output, quoted + " is beyond 32 bits; it was read as " + shown);
  }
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
  run_check_number(output, "the start address", args[4], 16, start);
  std::optional<std::uint32_t> length;
  if (args.size() == 6) {
    length = run_read_hex(args[5]);
    run_check_number(output, "the length", args[5], 16, *length);
  }

  Decoder decoder(symbols, image, static_cast<int>(generation));
  Limits limits;
  limits.reads_per_nibble = inputs.reads_per_nibble;
  limits.reads_base = inputs.reads_base;
  decoder.set_limits(limits);
  decoder.set_block_hint(inputs.hint_large);
  bool written = false;
  const Status listed = decoder.write_listing(start, length, [&](std::string_view bytes) {
    written = run_write(output, bytes, "the listing");
  });
  if (listed.ok()) {
    if (decoder.met_later_prologs()) {
      run_warn(output, "prologs that generation " + std::to_string(generation) +
                           " does not know were met and shown as bare names; the generation may "
                           "be wrong");
    }
    return written ? kExitListed : kExitFailure;
  }
  switch (listed.code()) {
    case StatusCode::kReadLimit:
      return run_fail(output, kTooCostly, listed.message());
    case StatusCode::kTextLimit:
      return run_fail(output, kTooLarge, listed.message());
    case StatusCode::kInvalidArgument:
    case StatusCode::kLoadFailed:
    case StatusCode::kInvalidState:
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
  const bool negative = run_take_hex_sign(text);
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
  if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h")) {
    return run_write(output, std::string(kUsage) + std::string(kHelp), "the help text")
               ? kExitListed
               : kExitFailure;
  }
  if (args.size() == 2 && (args[1] == "--version" || args[1] == "-V")) {
    return run_write(output, kVersion, "the version") ? kExitListed : kExitFailure;
  }
  if (args.size() != 5 && args.size() != 6) {
    return run_write(output, kUsage, "the usage text") ? kExitUsage : kExitFailure;
  }
  const long generation = run_read_decimal(args[2]);
  if (generation < 1 || generation > 5) {
    return run_fail(output, "Wrong RPL version type!\n",
                    "the generation must be 1 to 5, not " + run_quoted(args[2]));
  }
  run_check_number(output, "the generation", args[2], 10, static_cast<std::uint32_t>(generation));
  try {
    return run_listing(args, inputs, output, generation);
  } catch (const std::bad_alloc&) {
    return run_fail(output, kNoMemory, "out of memory while loading the files");
  } catch (const std::length_error&) {
    return run_fail(output, kNoMemory, "out of memory while loading the files");
  }
}

}  // namespace tindrel
