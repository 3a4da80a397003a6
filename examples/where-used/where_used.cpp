// Prints every object of an image that points at a name (a use), or stands
// where the name does (its definition): its address and its text, one object
// a line.
//
//   where-used LINKER-FILE GENERATION OBJECT-FILE NAME
#include <tindrel/tindrel.h>

#include <cstdio>
#include <cstdlib>

namespace {

int fail(const tindrel::Status& status) {
  std::fprintf(stderr, "where-used: %s\n", status.message().c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: where-used LINKER-FILE GENERATION OBJECT-FILE NAME\n");
    return 1;
  }
  tindrel::Symbols symbols;
  tindrel::Image image;
  if (auto status = tindrel::load_symbols(argv[1], symbols); !status.ok()) return fail(status);
  if (auto status = tindrel::load_image(argv[3], image); !status.ok()) return fail(status);
  tindrel::Decoder decoder(symbols, image, std::atoi(argv[2]));
  const tindrel::Status searched =
      decoder.references(argv[4], 0, image.size(), [](const tindrel::Reference& hit) {
        const std::string_view text = hit.object.text();
        std::printf("%05X %.*s\n", static_cast<unsigned>(hit.object.address()),
                    static_cast<int>(text.size()), text.data());
        return true;
      });
  return searched.ok() ? 0 : fail(searched);
}
