// Loads a built image and linker file into a decode context of their own for
// one test, and runs the tool in-process with files held in memory.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "app/run.h"
#include "decode/decode.h"
#include "listing/listing.h"
#include "support/image_builder.h"
#include "support/linker_file.h"

namespace tindrel::testing {

// The linker file of the standard prologs plus any extra symbols.
LinkerFile standard_linker(const std::vector<Symbol>& extra = {});

struct Decoded {
  std::string text;
  std::uint32_t next = 0;
  int result = 0;
};

class Loaded {
 public:
  explicit Loaded(const ImageBuilder& image, int generation = 3,
                  const LinkerFile& linker = standard_linker());
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;

  DecodeContext& ctx() { return ctx_; }
  const ListingLabels& labels() const { return labels_; }
  const NibbleImage& image() const { return image_; }
  const SymbolTable& symbols() const { return symbols_; }
  // decode_object at `address` at depth 0 into an empty text.
  Decoded decode_at(std::uint32_t address);
  // The listing from `start` to `end` (cut at the image's last object position).
  std::string listing(std::uint32_t start, std::uint32_t end, bool single,
                      ListingCode code = ListingCode::kHex);

 private:
  SymbolTable symbols_;
  NibbleImage image_;
  DecodeContext ctx_;
  ListingLabels labels_;
};

// "PTR %X" with the standard value of `prolog`: the text of a failed object.
std::string ptr_text(std::string_view prolog);

// The listing's lines joined by "\r\n", as the listing ends them.
std::string listing_lines(std::initializer_list<std::string_view> list);

// Writes the bytes to a file; false when they could not all be written.
bool write_file(const std::string& path, std::span<const std::byte> bytes);

// Inputs that load files from memory by path; an unknown path is not found.
RunInputs memory_inputs(std::map<std::string, std::vector<std::byte>> files);

// What a run wrote: standard output's bytes, the lines of standard error.
struct RunResult {
  std::string out;
  std::string err;
  int exit_code = 0;
};

// A run whose output is kept; `args` start with the program name.
RunResult run_capture(std::span<const std::string_view> args, const RunInputs& inputs);
// A run with its arguments given after the program name.
RunResult run_args(std::initializer_list<std::string_view> args, const RunInputs& inputs);

}  // namespace tindrel::testing
