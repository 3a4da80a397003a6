// Run control: the command line, the two loads, the listing and the message
// or exit code of one run, callable in-process.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace tindrel {

enum ExitCode : int { kExitListed = 0, kExitUsage = 1, kExitFailure = 2 };

// How the two input files are loaded into the process state; the default
// reads them from disk. Each returns true when the load succeeded.
struct RunInputs {
  std::function<bool(const std::string& path)> load_symbols;
  std::function<bool(const std::string& path)> load_image;
};

RunInputs run_disk_inputs();

struct RunResult {
  std::string out;  // every byte for standard output
  int exit_code = kExitListed;
};

// `args` as the program receives them, the program name first. Leaves the
// process state empty when it returns.
RunResult run_tindrel(std::span<const std::string_view> args, const RunInputs& inputs);

// Readers of the numeric arguments, with the standard library's atol and
// strtoul (base 16, 32-bit) rules, malformed text reading as 0.
long run_read_decimal(std::string_view text);
std::uint32_t run_read_hex(std::string_view text);

}  // namespace tindrel
