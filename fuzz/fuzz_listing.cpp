// The listing target: the whole tool in-process on one fuzz input, and the
// library's listing of the same arguments, which must be the tool's bytes.
#include <cstdlib>
#include <string>

#include "app/run.h"
#include "fuzz_input.h"
#include "support/fixture.h"
#include "tindrel/tindrel.h"

namespace tindrel::fuzzing {
namespace {

// The listing must be the command line's bytes, its status the command
// line's exit, its reason the command line's last line.
void fuzz_check_listing(const FuzzRun& input, std::span<const std::string_view> args,
                        const testing::RunResult& run) {
  Symbols symbols;
  Image loaded;
  if (!load_symbols_bytes(input.linker, symbols).ok() ||
      !load_image_bytes(input.image, loaded).ok()) {
    if (run.exit_code == 0) fuzz_fail("the library refused inputs the command line listed");
    return;
  }
  const long generation = static_cast<long>(read_number(args[2], NumberBase::kDecimal).value);
  Decoder decoder(symbols, loaded,
                  generation < 1 || generation > 5 ? 0 : static_cast<int>(generation));
  decoder.set_limits(Limits{.reads_per_nibble = kFuzzReadsPerNibble,
                            .reads_base = kFuzzReadsBase,
                            .text_bytes = Limits{}.text_bytes});
  decoder.set_threads(fuzz_threads());
  const std::uint32_t start =
      static_cast<std::uint32_t>(read_number(args[4], NumberBase::kHexadecimal).value);
  std::optional<std::uint32_t> length;
  if (args.size() == 6)
    length = static_cast<std::uint32_t>(read_number(args[5], NumberBase::kHexadecimal).value);
  std::string listing;
  const Status listed = decoder.listing(start, length, listing);
  if (listed.ok() != (run.exit_code == 0)) fuzz_fail("listing status: " + listed.message());
  if (listed.ok() && listing != run.out) fuzz_fail("the listing differs from the command line's");
  // Warnings may come first; the reason is the last line.
  if (!listed.ok() && !run.err.ends_with("tindrel: " + listed.message() + "\n") &&
      listed.code() != StatusCode::kInvalidArgument) {
    fuzz_fail("the reason differs: " + listed.message() + " / " + run.err);
  }
}

}  // namespace
}  // namespace tindrel::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tindrel;
  using namespace tindrel::fuzzing;
  const std::optional<FuzzRun> input = fuzz_decode({data, size});
  if (!input) return 0;
  const std::vector<std::string_view> args = input->args();
  RunInputs inputs =
      testing::memory_inputs({{"link.o", input->linker}, {"image.bin", input->image}});
  inputs.limits.reads_per_nibble = kFuzzReadsPerNibble;
  inputs.limits.reads_base = kFuzzReadsBase;
  // The command line on one thread, the library's listing on fuzz_threads().
  inputs.threads = 1;
  const testing::RunResult result = testing::run_capture(args, inputs);
  if (result.exit_code < 0 || result.exit_code > 2)
    fuzz_fail("exit code " + std::to_string(result.exit_code));
  fuzz_check_listing(*input, args, result);
  return 0;
}
