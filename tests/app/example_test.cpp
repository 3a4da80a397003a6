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
  for (const auto& [name, expected] :
       {std::pair{"/demo.o", &files.linker}, {"/demo.bin", &files.image}}) {
    ByteBlock bytes;
    ASSERT_TRUE(file_read_all(dir + name, bytes, FileBound{.max_bytes = 1 << 20, .too_large = ""},
                              nullptr));
    const auto* first = reinterpret_cast<const std::byte*>(bytes.data());
    EXPECT_EQ(std::vector<std::byte>(first, first + bytes.size()), *expected) << name;
  }
}

}  // namespace
}  // namespace tindrel
