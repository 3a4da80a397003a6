#include <string_view>
#include <vector>

#include "app/platform.h"
#include "app/run.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv, argv + argc);
  const tindrel::RunResult result = tindrel::run_tindrel(args, tindrel::run_disk_inputs());
  if (!tindrel::platform_write_stdout(result.out)) return tindrel::kExitFailure;
  return result.exit_code;
}
