// Prints every object of an image that points at a name, or stands under
// it as a label: its address and its text, one object a line.
//
//   where-used LINKER-FILE GENERATION OBJECT-FILE NAME
#include <tindrel/tindrel.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
  const std::string name = argv[4];
  const std::vector<std::uint32_t> addresses = symbols.find(name);

  // An object is a use when it points at one of the name's addresses or sits
  // under the name as its label; its children are searched too.
  const auto uses = [&](const tindrel::Object& object) {
    if (object.target &&
        std::find(addresses.begin(), addresses.end(), *object.target) != addresses.end()) {
      return true;
    }
    return symbols.name_at(object.address) == name;
  };
  std::vector<const tindrel::Object*> pending;
  tindrel::Decoder decoder(symbols, image, std::atoi(argv[2]));
  const tindrel::Status walked = decoder.walk(0, image.size(), [&](const tindrel::Entry& entry) {
    pending.assign(1, &entry.object);
    while (!pending.empty()) {
      const tindrel::Object* object = pending.back();
      pending.pop_back();
      if (uses(*object)) {
        std::printf("%05X %.*s\n", static_cast<unsigned>(object->address),
                    static_cast<int>(object->text.size()), object->text.data());
      }
      // Children in order: pushed last to first.
      for (auto child = object->children.rbegin(); child != object->children.rend(); ++child) {
        pending.push_back(&*child);
      }
    }
    return true;
  });
  return walked.ok() ? 0 : fail(walked);
}
