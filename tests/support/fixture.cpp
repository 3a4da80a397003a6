#include "support/fixture.h"

#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "decode/internal.h"
#include "input/input.h"

namespace tindrel::testing {

LinkerFile standard_linker(const std::vector<Symbol>& extra) {
  LinkerFile linker;
  linker.standard_prologs().symbols(extra);
  return linker;
}

Loaded::Loaded(const ImageBuilder& image, int generation, const LinkerFile& linker) {
  state_reset();
  g_state.rpl_mask = (1u << generation) - 1;
  if (!sym_load_bytes(linker.bytes()) || !image_load_bytes(image.unpacked())) {
    state_reset();
    throw std::runtime_error("test inputs did not load");
  }
}

Loaded::~Loaded() {
  state_reset();
}

Decoded decode_at(std::uint32_t address) {
  TextBuf text;
  std::uint32_t depth = 0;
  Decoded out;
  out.next = address;
  out.result = decode_object(out.next, &text, depth);
  out.text = std::string(buf_view(text));
  return out;
}

std::string ptr_text(std::string_view prolog) {
  TextBuf text;
  buf_printf(&text, "PTR %X", {prolog_value(prolog)});
  return std::string(buf_view(text));
}

bool write_file(const std::string& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

RunInputs memory_inputs(std::map<std::string, std::vector<std::byte>> files) {
  auto shared =
      std::make_shared<const std::map<std::string, std::vector<std::byte>>>(std::move(files));
  const auto find = [shared](const std::string& path) -> const std::vector<std::byte>* {
    const auto it = shared->find(path);
    return it == shared->end() ? nullptr : &it->second;
  };
  return RunInputs{
      .load_symbols =
          [find](const std::string& path) {
            const auto* bytes = find(path);
            if (bytes == nullptr) {
              sym_free();
              return false;
            }
            return sym_load_bytes(*bytes);
          },
      .load_image =
          [find](const std::string& path) {
            const auto* bytes = find(path);
            return bytes != nullptr && image_load_bytes(*bytes);
          },
  };
}

RunResult run_args(std::initializer_list<std::string_view> args, const RunInputs& inputs) {
  std::vector<std::string_view> argv = {"tindrel"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_tindrel(argv, inputs);
}

}  // namespace tindrel::testing
