/*
 * Hands the command line, the disk loaders and the process's own output streams to run_tindrel,
 * whose result becomes the exit code of the process.
 */
#include <string_view>
#include <vector>

#include "platform.h"
#include "run.h"

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv, argv + argc);
  const tindrel::RunOutput output{
      .out = tindrel::platform_write_stdout,
      .err = tindrel::platform_write_stderr,
      .out_pieces = tindrel::platform_write_stdout_pieces,
  };
  tindrel::RunInputs inputs = tindrel::run_disk_inputs();
  inputs.process_ends = true;
  return tindrel::run_tindrel(args, inputs, output);
}
