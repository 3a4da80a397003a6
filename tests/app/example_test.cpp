#include "support/example.h"

#include <gtest/gtest.h>

#include "input/file.h"

namespace tindrel {
namespace {

// The committed example must be what its generator writes; regenerate it
// with `make_example examples` after changing the generator.
TEST(Example, CommittedFilesMatchTheGenerator) {
  const auto files = testing::build_example();
  const std::string dir = TINDREL_EXAMPLES_DIR;
  EXPECT_EQ(file_read_all(dir + "/demo.o"), files.linker);
  EXPECT_EQ(file_read_all(dir + "/demo.bin"), files.image);
}

}  // namespace
}  // namespace tindrel
