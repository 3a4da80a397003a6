// Writes the example linker file and object file into the given folder.
#include <cstdio>
#include <string>

#include "support/example.h"
#include "support/fixture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_example output-folder\n", stderr);
    return 1;
  }
  const std::string folder = argv[1];
  const auto files = tindrel::testing::build_example();
  using tindrel::testing::write_file;
  if (!write_file(folder + "/demo.o", files.linker) ||
      !write_file(folder + "/demo.bin", files.image)) {
    std::fputs("make_example: cannot write the example files\n", stderr);
    return 2;
  }
  return 0;
}
