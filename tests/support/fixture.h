// Puts a built image and linker file into the process state for one test and
// empties it again afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "app/run.h"
#include "support/image_builder.h"
#include "support/linker_file.h"

namespace tindrel::testing {

// The linker file of the standard prologs plus any extra symbols.
LinkerFile standard_linker(const std::vector<Symbol>& extra = {});

class Loaded {
 public:
  explicit Loaded(const ImageBuilder& image, int generation = 3,
                  const LinkerFile& linker = standard_linker());
  ~Loaded();
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;
};

struct Decoded {
  std::string text;
  std::uint32_t next = 0;
  int result = 0;
};

// decode_object at `address` at depth 0 into an empty text.
Decoded decode_at(std::uint32_t address);

// "PTR %X" with the standard value of `prolog`: the text of a failed object.
std::string ptr_text(std::string_view prolog);

// Writes the bytes to a file; false when they could not all be written.
bool write_file(const std::string& path, const void* data, std::size_t size);

// Inputs that load files from memory by path; an unknown path fails to load.
RunInputs memory_inputs(std::map<std::string, std::vector<std::byte>> files);

// A run with its arguments given after the program name.
RunResult run_args(std::initializer_list<std::string_view> args, const RunInputs& inputs);

}  // namespace tindrel::testing
