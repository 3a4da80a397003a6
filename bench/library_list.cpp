// A program that lists through the public interface as a library user would,
// with the library's defaults: the whole range of an image, written to
// standard output, the listing's threads started while the inputs load, as
// the header suggests. compare.py times it against the tool.
//
//   library_list LINKER-FILE GENERATION OBJECT-FILE
#include <tindrel/tindrel.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

int main(int argc, char** argv) {
  if (argc != 4) return 1;
  tindrel::prepare_listing_threads();
  tindrel::Symbols symbols;
  tindrel::Image image;
  if (!tindrel::load_symbols(argv[1], symbols).ok() || !tindrel::load_image(argv[3], image).ok())
    return 2;
  tindrel::Decoder decoder(symbols, image, std::atoi(argv[2]));
  bool written = false;
  const tindrel::Status listed = decoder.write_listing(0, 0xFFFFFFFFu, [&](std::string_view bytes) {
    written = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
  });
  return listed.ok() && written && std::fflush(stdout) == 0 ? 0 : 2;
}
