/*
 * Takes one run from its arguments to its exit code. run_tindrel answers the help and version
 * requests itself, has run_options strip the options, checks the argument count and the
 * generation, and passes the rest to run_listing. That loads the symbols and the image side by
 * side, checks the start address and lets the decoder hand the finished listing to the output.
 * Most failures go through run_fail, which puts a fixed message on standard output and the
 * explanation on standard error. Loaders and output are passed in as functions, so a run needs
 * neither the disk nor the real streams.
 */
#include "run.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <future>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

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

// Printed only after kUsage, which its "numbered as above" refers to.
constexpr std::string_view kHelp =
    "\nArguments:\n"
    "  linker-file        the symbol table that the Saturn linker wrote for the image\n"
    "  rpl[1..5]          the generation of the RPL, numbered as above (decimal)\n"
    "  object-file        the memory image: one nibble a byte, or two packed\n"
    "  start-address      the address of the first object listed (hexadecimal)\n"
    "  length-in-nibbles  how far the listing runs (hexadecimal); without it one\n"
    "                     object is listed, a secondary with its body\n"
    "\n"
    "Options (before the arguments):\n"
    "  -c, --code=MODE    how machine code is listed: hex (the default) as\n"
    "                     objects; asm, code objects and primitive code objects\n"
    "                     as Saturn instructions; flow, asm and the code that\n"
    "                     their instructions reach\n"
    "\n"
    "Exit codes:\n"
    "  0  the listing was written\n"
    "  1  not four or five arguments, or an unknown option: the usage text was\n"
    "     written instead\n"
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

// The text limit in force, as the message has always named its default.
std::string run_too_large(const Limits& limits) {
  return "Listing too large to build (over " + byte_count_text(limits.text_bytes) + " of text)\n";
}

// Fills the buffer from its end, so no leading zeros appear: 0x1A3 gives "1A3". The loop body runs
// once even for 0, which gives "0", and eight digits hold the largest 32-bit value.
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
  output.err("tindrel: cannot write " + std::string(what) + ": " + escape_for_message(reason));
  return false;
}

// The fixed message of a failure on standard output and its explanation on
// standard error.
int run_fail(const RunOutput& output, std::string_view message, const std::string& why) {
  (void)run_write(output, message, "the message");
  // Said even when the message could not be written; run_write has then already put a line of its
  // own on standard error.
  output.err("tindrel: " + why);
  return kExitFailure;
}

// An argument in a reason: quoted, and escaped to keep the line one line.
std::string run_quoted(std::string_view text) {
  return "\"" + escape_for_message(text) + "\"";
}

void run_warn(const RunOutput& output, const std::string& what) {
  output.err("tindrel: warning: " + what);
}

// Warns when reading a number argument dropped something.
void run_check_number(const RunOutput& output, std::string_view what, std::string_view text,
                      NumberBase base, const Number& number) {
  if (number.note != NumberNote::kNone) run_warn(output, number_warning(what, text, base, number));
}

// What a run loaded, left to the process's end: the system takes back a
// process's memory at once, faster than it takes freed blocks back one by
// one. Held where a leak checker still sees it.
void run_leave_to_exit(Symbols symbols, Image image, Decoder decoder) {
  struct Left {
    Symbols symbols;
    Image image;
    Decoder decoder;
  };
  static Left* left = nullptr;
  // A second call in the same process frees what the first one left, so no more than one run's
  // data stays held.
  delete std::exchange(left, new Left{.symbols = std::move(symbols),
                                      .image = std::move(image),
                                      .decoder = std::move(decoder)});
}

int run_listing(std::span<const std::string_view> args, const RunInputs& inputs,
                const RunOutput& output, int generation, CodeView code) {
  // args has the program name at 0, the linker file at 1, the generation at 2, the object file at
  // 3, the start address at 4 and, if given, the length at 5.
  const std::string linker_path(args[1]);
  const std::string object_path(args[3]);
  // A range is listed on several threads, which start while the inputs load.
  if (args.size() == 6) prepare_listing_threads(inputs.threads);
  // Released in the reverse order: the decoder, the image, the symbols.
  Symbols symbols;
  // The image and object_path must be declared before image_loaded. The loading thread uses both
  // by reference, and the destructor of a future from std::async waits for its thread. On an early
  // return or an exception the future goes first, so the thread is done before they are destroyed.
  Image image;
  // The image loads on a thread of its own while the symbols load here; the
  // symbols' failure is still the one told when both fail.
  std::future<Status> image_loaded;
  try {
    image_loaded =
        std::async(std::launch::async, [&] { return inputs.load_image(object_path, image); });
  } catch (const std::system_error&) {
    // No thread could be started. The empty future makes valid() false below, and the image is
    // then loaded on this thread, after the symbols.
    image_loaded = {};
  }
  if (const Status loaded = inputs.load_symbols(linker_path, symbols); !loaded.ok()) {
    // Running out of memory says nothing about the file, so it gets its own message instead of one
    // that calls the file invalid.
    if (loaded.code() == StatusCode::kOutOfMemory)
      return run_fail(output, kNoMemory, loaded.message());
    return run_fail(output,
                    "Saturn3 Linker file (*.o) " + linker_path + " is invalid or not found\n",
                    loaded.message());
  }
  // Shared by a refused image, a start address too close to the end and the decoder's own refusals
  // at the end of the function.
  const std::string bad_object = "Object file " + object_path + " is invalid or not found\n";
  // get() waits for the thread and rethrows what the loader threw there, so a bad_alloc still
  // reaches the handlers in run_tindrel.
  if (const Status loaded =
          image_loaded.valid() ? image_loaded.get() : inputs.load_image(object_path, image);
      !loaded.ok()) {
    if (loaded.code() == StatusCode::kOutOfMemory)
      return run_fail(output, kNoMemory, loaded.message());
    return run_fail(output, bad_object, loaded.message());
  }
  const Number start_read = read_number(args[4], NumberBase::kHexadecimal);
  const auto start = static_cast<std::uint32_t>(start_read.value);
  const std::uint32_t size = image.size();
  // An object takes at least 5 nibbles: in an image of 100, a start of 95 is the last accepted.
  // Subtracting from size, not adding to start, keeps a start near 2^32 from wrapping round to a
  // small number. The subtraction is unsigned too and counts on an image of 5 nibbles or more.
  if (start > size - 5) {
    const std::string where = escape_for_message(object_path) + " (" + run_hex(size) + " nibbles)";
    return run_fail(output, bad_object,
                    start >= size
                        ? "start address " + run_hex(start) + " is past the end of " + where
                        : "start address " + run_hex(start) + " leaves fewer than 5 nibbles of " +
                              where + " for an object");
  }
  // Comes after the range check, so a refused start address gives the error alone, without a
  // warning before it.
  run_check_number(output, "the start address", args[4], NumberBase::kHexadecimal, start_read);
  std::optional<std::uint32_t> length;
  if (args.size() == 6) {
    const Number length_read = read_number(args[5], NumberBase::kHexadecimal);
    run_check_number(output, "the length", args[5], NumberBase::kHexadecimal, length_read);
    length = static_cast<std::uint32_t>(length_read.value);
  }

  Decoder decoder(symbols, image, generation);
  decoder.set_limits(inputs.limits);
  decoder.set_code(code);
  decoder.set_threads(inputs.threads);
  // The write callbacks return nothing to the decoder, so a failed write does not show in listed.
  // This flag carries it to the exit code: a listing built but not written ends in kExitFailure.
  bool written = false;
  Status listed;
  if (output.out_pieces) {
    listed =
        decoder.write_listing_pieces(start, length, [&](std::span<const std::string_view> pieces) {
          std::string reason;
          // run_write would send the bytes to output.out, so the pieces report their failure here,
          // in the same words.
          written = output.out_pieces(pieces, reason);
          if (!written)
            output.err("tindrel: cannot write the listing: " + escape_for_message(reason));
        });
  } else {
    listed = decoder.write_listing(start, length, [&](std::string_view bytes) {
      written = run_write(output, bytes, "the listing");
    });
  }
  if (listed.ok()) {
    if (decoder.met_later_prologs()) {
      run_warn(output, later_prologs_warning(generation));
    }
    // Nothing after this may use the three objects, as they have been moved from. On the failure
    // paths they are destroyed in the normal way.
    if (inputs.process_ends)
      run_leave_to_exit(std::move(symbols), std::move(image), std::move(decoder));
    return written ? kExitListed : kExitFailure;
  }
  // kOk was dealt with above; it is listed with kOutOfMemory only to name every code, and both
  // leave for the return after the switch. Without a default label, a compiler that warns about
  // switches can point out a code added later.
  switch (listed.code()) {
    case StatusCode::kReadLimit:
      return run_fail(output, kTooCostly, listed.message());
    case StatusCode::kTextLimit:
      return run_fail(output, run_too_large(inputs.limits), listed.message());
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

// Walks the arguments up to the first positional one, a "--" or an error. For "tindrel -c asm
// sym.o 3 img 0", i is 1 at "-c", moves to 2 to take "asm" and stops at 3, so first is 3.
RunOptions run_options(std::span<const std::string_view> args) {
  RunOptions options;
  const auto take_mode = [&](std::string_view mode) {
    // The accepted names are those of to_string, so parsing follows any renaming there. When the
    // option is repeated, the last mode wins.
    for (const CodeView view : {CodeView::kHex, CodeView::kAsm, CodeView::kFlow}) {
      if (mode == to_string(view)) {
        options.code = view;
        return;
      }
    }
    options.error = "the code view must be hex, asm or flow, not " + run_quoted(mode);
  };
  std::size_t i = 1;
  while (i < args.size() && options.error.empty()) {
    const std::string_view arg = args[i];
    if (arg == "--") {
      // Stepped over, so that a file name starting with a dash can come next.
      ++i;
      break;
    }
    // The size test protects arg[0] from an empty argument and makes a lone "-" a positional one.
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg.starts_with("--code=")) {
      // 7 is the length of "--code=", so "--code=asm" leaves "asm".
      take_mode(arg.substr(7));
    } else if (arg == "-c" || arg == "--code") {
      if (i + 1 == args.size()) {
        options.error = "the option " + std::string(arg) + " needs a mode: hex, asm or flow";
      } else {
        take_mode(args[++i]);
      }
    } else {
      options.error = "unknown option " + run_quoted(arg);
    }
    ++i;
  }
  // After an error this lies past the offending option; run_tindrel looks at error first and then
  // leaves it unused.
  options.first = i;
  return options;
}

RunInputs run_disk_inputs() {
  unsigned threads = 0;
  // The variable counts only when it reads without a note as 1 to 1024. Anything else, such as "0"
  // or "2000", is passed over silently and leaves 0, the library's default.
  if (const char* count = std::getenv("TINDREL_THREADS"); count != nullptr) {
    const Number read = read_number(count, NumberBase::kDecimal);
    if (read.note == NumberNote::kNone && read.value > 0 && read.value <= 1024)
      threads = static_cast<unsigned>(read.value);
  }
  // process_ends keeps its default of false here; main sets it, since its process ends after the
  // run.
  return RunInputs{
      .load_symbols = [](const std::string& path,
                         Symbols& symbols) { return load_symbols(path, symbols); },
      .load_image = [](const std::string& path, Image& image) { return load_image(path, image); },
      .limits = Limits{},
      .threads = threads,
  };
}

int run_tindrel(std::span<const std::string_view> all_args, const RunInputs& inputs,
                const RunOutput& output) {
  // Recognised only as the sole argument: in "tindrel --help x" it reaches run_options, which
  // reports an unknown option.
  if (all_args.size() == 2 && (all_args[1] == "--help" || all_args[1] == "-h")) {
    return run_write(output, std::string(kUsage) + std::string(kHelp), "the help text")
               ? kExitListed
               : kExitFailure;
  }
  if (all_args.size() == 2 && (all_args[1] == "--version" || all_args[1] == "-V")) {
    return run_write(output, kVersion, "the version") ? kExitListed : kExitFailure;
  }
  const RunOptions options = run_options(all_args);
  if (!options.error.empty()) {
    output.err("tindrel: " + options.error);
    return run_write(output, kUsage, "the usage text") ? kExitUsage : kExitFailure;
  }
  // The program's name, then the positional arguments alone.
  std::vector<std::string_view> positional{all_args[0]};
  // With the options gone, each argument has the same index whether or not options were given:
  // "tindrel -c asm sym.o 3 img 0" leaves five entries, with sym.o at 1. The caller must supply at
  // least the program name, which is copied first.
  positional.insert(positional.end(), all_args.begin() + static_cast<std::ptrdiff_t>(options.first),
                    all_args.end());
  const std::span<const std::string_view> args(positional);
  // Four or five arguments, plus the program name. A wrong count gives the usage text without a
  // line on standard error.
  if (args.size() != 5 && args.size() != 6) {
    return run_write(output, kUsage, "the usage text") ? kExitUsage : kExitFailure;
  }
  const Number generation = read_number(args[2], NumberBase::kDecimal);
  // Tested before any file is opened, and it makes the later cast to int exact.
  if (generation.value < 1 || generation.value > 5) {
    return run_fail(output, "Wrong RPL version type!\n",
                    "the generation must be 1 to 5, not " + run_quoted(args[2]));
  }
  run_check_number(output, "the generation", args[2], NumberBase::kDecimal, generation);
  // Covers memory failures that arrive as exceptions, while those reported as a Status are handled
  // in run_listing. length_error is what a standard container throws when asked for more than its
  // maximum size, so it gets the same message as bad_alloc.
  try {
    return run_listing(args, inputs, output, static_cast<int>(generation.value), options.code);
  } catch (const std::bad_alloc&) {
    return run_fail(output, kNoMemory, "out of memory while loading the files");
  } catch (const std::length_error&) {
    return run_fail(output, kNoMemory, "out of memory while loading the files");
  }
}

}  // namespace tindrel
