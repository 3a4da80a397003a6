// The listing target: the whole tool in-process on one fuzz input, in its
// code view, and the library's listing of the same arguments and view, which
// must be the tool's bytes.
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
void fuzz_check_listing(const FuzzRun& input, const testing::RunResult& run) {
  // A view it does not know is the command line's to refuse, with its usage.
  if (input.bad_code_view()) {
    if (run.exit_code == 0 || !run.err.starts_with("tindrel: the code view must be")) {
      fuzz_fail("the command line took a code view it does not know");
    }
    return;
  }
  Symbols symbols;
  Image loaded;
  if (!load_symbols_bytes(input.linker, symbols).ok() ||
      !load_image_bytes(input.image, loaded).ok()) {
    if (run.exit_code == 0) fuzz_fail("the library refused inputs the command line listed");
    return;
  }
  const long generation =
      static_cast<long>(read_number(input.generation, NumberBase::kDecimal).value);
  Decoder decoder(symbols, loaded,
                  generation < 1 || generation > 5 ? 0 : static_cast<int>(generation));
  decoder.set_limits(Limits{.reads_per_nibble = kFuzzReadsPerNibble,
                            .reads_base = kFuzzReadsBase,
                            .text_bytes = Limits{}.text_bytes});
  decoder.set_threads(fuzz_threads());
  decoder.set_code(input.code_view());
  const std::uint32_t start =
      static_cast<std::uint32_t>(read_number(input.start_text, NumberBase::kHexadecimal).value);
  std::optional<std::uint32_t> length;
  if (input.has_length) {
    length =
        static_cast<std::uint32_t>(read_number(input.length_text, NumberBase::kHexadecimal).value);
  }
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
  const testing::RunResult result = testing::run_capture(input->args(), inputs);
  if (result.exit_code < 0 || result.exit_code > 2)
    fuzz_fail("exit code " + std::to_string(result.exit_code));
  fuzz_check_listing(*input, result);
  return 0;
}
