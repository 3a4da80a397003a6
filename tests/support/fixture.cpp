/*
 * Ties built inputs to the code under test in two ways. Loaded turns an ImageBuilder and a
 * LinkerFile into bytes, loads them into its own members and then decodes or lists from those, so
 * a test has no shared state to reset. The run helpers instead go through run_tindrel, with
 * loaders that look paths up in a map and output callbacks that append to a RunResult.
 */
#include "support/fixture.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "decode/internal.h"
#include "listing/listing.h"
#include "text/text.h"

namespace tindrel::testing {

LinkerFile standard_linker(const std::vector<Symbol>& extra) {
  LinkerFile linker;
  linker.standard_prologs().symbols(extra);
  return linker;
}

// The order matters: the context and the labels are made from the loaded symbols and image, so a
// failed load throws before either is built.
Loaded::Loaded(const ImageBuilder& image, int generation, const LinkerFile& linker) {
  if (!sym_load_bytes(linker.bytes(), symbols_) || !image_load_bytes(image.unpacked(), image_)) {
    throw std::runtime_error("test inputs did not load");
  }
  // The mask has one bit for each generation up to the given one: 3 gives 0b111, 5 gives 0b11111.
  ctx_ = decode_context(image_, symbols_, (1u << generation) - 1);
  labels_ = listing_labels(symbols_, image_.size);
}

// The text is copied into a std::string because the buffer that the view points into ends with
// this call.
Decoded Loaded::decode_at(std::uint32_t address) {
  TextBuf text;
  std::uint32_t depth = 0;
  Decoded out;
  out.next = address;
  out.result = decode_object(ctx_, out.next, &text, depth);
  out.text = std::string(buf_view(text));
  return out;
}

// The end is exclusive and cut to size - 4, so the last start still has five nibbles: with 15
// nibbles the end is at most 11 and an object at 10 is listed.
std::string Loaded::listing(std::uint32_t start, std::uint32_t end, bool single, ListingCode code) {
  TextBuf text;
  (void)build_listing(ctx_, labels_, start, std::min(end, image_.size - 4), single, text, nullptr,
                      code);
  return std::string(buf_view(text));
}

std::string listing_lines(std::initializer_list<std::string_view> list) {
  std::string out;
  for (const std::string_view line : list) {
    if (!out.empty() || line.data() != list.begin()->data()) out += "\r\n";
    out += line;
  }
  return out;
}

std::string ptr_text(std::string_view prolog) {
  TextBuf text;
  buf_printf(&text, "PTR %X", {prolog_value(prolog)});
  return std::string(buf_view(text));
}

bool write_file(const std::string& path, std::span<const std::byte> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

RunInputs memory_inputs(std::map<std::string, std::vector<std::byte>> files) {
  // Both loaders hold this one map through the shared pointer, so it lives as long as any copy of
  // the returned inputs.
  auto shared =
      std::make_shared<const std::map<std::string, std::vector<std::byte>>>(std::move(files));
  // The loader of one kind of file, given its loader of bytes.
  const auto from_memory = [shared](std::string_view kind, auto load_bytes) {
    return [shared, kind, load_bytes](const std::string& path, auto& loaded) {
      const auto it = shared->find(path);
      if (it == shared->end()) {
        return Status(StatusCode::kLoadFailed,
                      std::string(kind) + " " + escape_for_message(path) + " is not found");
      }
      return load_bytes(it->second, loaded, path);
    };
  };
  return RunInputs{
      .load_symbols = from_memory("linker file", load_symbols_bytes),
      .load_image = from_memory("object file", load_image_bytes),
      .limits = Limits{},
  };
}

RunResult run_capture(std::span<const std::string_view> args, const RunInputs& inputs) {
  RunResult result;
  // The callbacks refer to the local result, so they are valid only during the run_tindrel call
  // below.
  const RunOutput output{
      .out =
          [&result](std::string_view bytes, std::string& /*reason*/) {
            result.out.append(bytes);
            return true;
          },
      .err = [&result](std::string_view line) { result.err.append(line).append("\n"); },
  };
  result.exit_code = run_tindrel(args, inputs, output);
  return result;
}

RunResult run_args(std::initializer_list<std::string_view> args, const RunInputs& inputs) {
  std::vector<std::string_view> argv = {"tindrel"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_capture(argv, inputs);
}

}  // namespace tindrel::testing
