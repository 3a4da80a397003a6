// The example under examples/: built here so that it can be regenerated and
// checked against the committed files.
#pragma once

#include <cstddef>
#include <vector>

namespace tindrel::testing {

struct ExampleFiles {
  std::vector<std::byte> linker;  // examples/demo.o
  std::vector<std::byte> image;   // examples/demo.bin, packed
};

ExampleFiles build_example();

}  // namespace tindrel::testing
