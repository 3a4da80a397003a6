#include "app/run.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>

#include "app/platform.h"
#include "decode/decode.h"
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
  char text[8];
  return std::string(text, buf_format_hex(text, value, 0));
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
  return "\"" + std::string(text) + "\"";
}

// Where the listing stood when a limit ended it, and the usual cause when
// prologs of a later generation were met.
std::string run_limit_context(const DecodeContext& ctx, long generation) {
  std::string text = " at address " + run_hex(ctx.listing_at);
  if (ctx.later_prolog_met) {
    text += "; prologs that generation " + std::to_string(generation) +
            " does not know were met and shown as bare names, so the generation may be wrong";
  }
  return text;
}

int run_listing(std::span<const std::string_view> args, const RunInputs& inputs,
                const RunOutput& output, long generation) {
  const std::uint32_t rpl_mask = (1u << generation) - 1;
  const std::string linker_path(args[1]);
  const std::string object_path(args[3]);
  std::string problem;
  // Released in the reverse order: the listing, the image, the symbols.
  SymbolTable symbols;
  if (!inputs.load_symbols(linker_path, symbols, &problem)) {
    return run_fail(output,
                    "Saturn3 Linker file (*.o) " + linker_path + " is invalid or not found\n",
                    "linker file " + linker_path + " " + problem);
  }
  const std::string bad_object = "Object file " + object_path + " is invalid or not found\n";
  NibbleImage image;
  if (!inputs.load_image(object_path, image, &problem)) {
    return run_fail(output, bad_object, "object file " + object_path + " " + problem);
  }
  const std::uint32_t start = run_read_hex(args[4]);
  if (start > image.size - 5) {
    const std::string size = " (" + run_hex(image.size) + " nibbles)";
    return run_fail(
        output, bad_object,
        start >= image.size
            ? "start address " + run_hex(start) + " is past the end of " + object_path + size
            : "start address " + run_hex(start) + " leaves fewer than 5 nibbles of " + object_path +
                  size + " for an object");
  }

  const std::uint32_t last = image.size - 4;
  const bool single = args.size() == 5;
  std::uint32_t end = last;
  if (!single) {
    const std::uint64_t reach = std::uint64_t{start} + run_read_hex(args[5]);
    if (reach < last) end = static_cast<std::uint32_t>(reach);
  }
  TextBuf listing;
  listing.advise = inputs.advise_large;
  // Room for what a range of ROM code lists in, about 4.5 bytes a nibble, up
  // front: the store then neither moves nor starts in small pages.
  if (!single) {
    buf_reserve(listing, std::min<std::uint64_t>(std::uint64_t{end - start} * 5, kTextLimit));
  }
  DecodeContext ctx = decode_context(image, symbols, rpl_mask);
  ctx.budget.limit = inputs.reads_per_nibble * image.size + inputs.reads_base;
  try {
    build_listing(ctx, start, end, single, listing);
    buf_append_char(&listing, '\n');
  } catch (const ReadLimitExceeded&) {
    return run_fail(output, kTooCostly,
                    "the listing read its limit of " + std::to_string(ctx.budget.limit) +
                        " nibbles (" + std::to_string(inputs.reads_per_nibble) +
                        " per image nibble and " + std::to_string(inputs.reads_base) + ")" +
                        run_limit_context(ctx, generation));
  } catch (const TextTooLarge&) {
    return run_fail(output, kTooLarge,
                    "the listing passed its limit of " + std::to_string(kTextLimit >> 20) +
                        " MiB of text" + run_limit_context(ctx, generation));
  } catch (const std::bad_alloc&) {
    return run_fail(output, kNoMemory,
                    "out of memory while listing, at address " + run_hex(ctx.listing_at));
  } catch (const std::length_error&) {
    return run_fail(output, kNoMemory,
                    "out of memory while listing, at address " + run_hex(ctx.listing_at));
  }
  return run_write(output, buf_view(listing)) ? kExitListed : kExitFailure;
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
      .load_symbols = sym_load,
      .load_image =
          [](const std::string& path, NibbleImage& image, std::string* problem) {
            return image_load(path, image, problem, platform_advise_large);
          },
      .advise_large = platform_advise_large,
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
