// Run control: the command line, the two loads, the listing and the message
// or exit code of one run, callable in-process.
#pragma once

#include <tindrel/tindrel.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace tindrel {

enum ExitCode : int { kExitListed = 0, kExitUsage = 1, kExitFailure = 2 };

// How the two input files are loaded, and the work a run may do. The default
// reads the files from disk; a loader's status says why a file was refused.
struct RunInputs {
  std::function<Status(const std::string& path, Symbols& symbols)> load_symbols;
  std::function<Status(const std::string& path, Image& image)> load_image;
  // The bounds of one listing; the messages name the values in force.
  Limits limits;
  // The threads of the listing (Decoder::set_threads): 0, the library's
  // default, unless the environment's TINDREL_THREADS names a count, which
  // the tests use to run the same listings on one thread and on several.
  unsigned threads = 0;
  // Whether the process ends once the run returns, as the program's does:
  // what a listing loaded is then left for the system to take back.
  bool process_ends = false;
};

RunInputs run_disk_inputs();

// Where a run's output goes. `out` takes standard output's bytes, the
// listing or the fixed messages, and returns false, with the reason in its
// argument, when they could not all be written. `err` takes one line for
// people, without its line end: a warning, or why the run ended with exit
// code 2. The arguments' and names' bytes in it are escaped, so it never
// holds a line end or a terminal control of its own.
struct RunOutput {
  std::function<bool(std::string_view bytes, std::string& reason)> out;
  std::function<void(std::string_view line)> err;
  // When set, the listing goes here instead of `out`, as its pieces in
  // order, for one gathered write.
  std::function<bool(std::span<const std::string_view> pieces, std::string& reason)> out_pieces{};
};

// The options before the positional arguments of `args` (as the program
// receives them, the program name first), and where those begin; an unknown
// option or mode gives the reason instead, without "tindrel: ".
struct RunOptions {
  CodeView code = CodeView::kHex;
  std::size_t first = 1;  // the first positional argument
  std::string error;
};

RunOptions run_options(std::span<const std::string_view> args);

// `args` as the program receives them, the program name first. Returns the
// exit code.
int run_tindrel(std::span<const std::string_view> args, const RunInputs& inputs,
                const RunOutput& output);

}  // namespace tindrel
