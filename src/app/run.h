// Run control: the command line, the two loads, the listing and the message
// or exit code of one run, callable in-process.
#pragma once

#include <tindrel/tindrel.h>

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
  // Reads allowed for one listing: far above what any real image needs, where
  // each nibble is read a few times, yet a bound on hostile ones.
  std::uint64_t reads_per_nibble = 1024;
  std::uint64_t reads_base = std::uint64_t{64} << 20;
  // The host's hint for the listing's large store, if it has one.
  BlockHint hint_large = nullptr;
};

RunInputs run_disk_inputs();

// Where a run's output goes. `out` takes standard output's bytes, the
// listing or the fixed messages, and returns false, with the reason in its
// argument, when they could not all be written. `err` takes one line for
// people, without its line end, whenever the run ends with exit code 2.
struct RunOutput {
  std::function<bool(std::string_view bytes, std::string& reason)> out;
  std::function<void(std::string_view line)> err;
};

// `args` as the program receives them, the program name first. Returns the
// exit code.
int run_tindrel(std::span<const std::string_view> args, const RunInputs& inputs,
                const RunOutput& output);

// Readers of the numeric arguments, with the standard library's atol and
// strtoul (base 16, 32-bit) rules, malformed text reading as 0.
long run_read_decimal(std::string_view text);
std::uint32_t run_read_hex(std::string_view text);

}  // namespace tindrel
