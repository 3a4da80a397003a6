// Walks against listings over image files, through the public interface:
// for each input, the whole-range listing on one thread and with the default
// threads, the walk with text, and the walk without text on one thread and
// with the default threads. A walk's time over its
// input's one-thread listing is the figure to read.
//
//   walk_compare [benchmark flags] INPUT...
//
// An INPUT is a linker file NAME.o beside its object file NAME.bin, or a
// folder of such pairs (the hostile generator's, make_rom's), of which those
// that do not load are passed over.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tindrel/tindrel.h"

namespace {

struct Input {
  std::string name;
  tindrel::Symbols symbols;
  tindrel::Image image;
};

void listing(benchmark::State& state, const Input* input, unsigned threads) {
  tindrel::Decoder decoder(input->symbols, input->image, 5);
  decoder.set_threads(threads);
  std::size_t bytes = 0;
  for (auto _ : state) {
    (void)decoder.write_listing_pieces(0, 0xFFFFFFFFu, [&](auto pieces) {
      bytes = 0;
      for (const std::string_view piece : pieces) bytes += piece.size();
    });
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void walk(benchmark::State& state, const Input* input, bool text, unsigned threads) {
  tindrel::Decoder decoder(input->symbols, input->image, 5);
  decoder.set_text(text);
  decoder.set_threads(threads);
  std::size_t objects = 0;
  for (auto _ : state) {
    objects = 0;
    (void)decoder.walk(0, 0xFFFFFFFFu, [&](const tindrel::Entry& entry) {
      objects += entry.object.subtree_size();
      return true;
    });
  }
  state.counters["objects"] = static_cast<double>(objects);
}

bool add(const std::filesystem::path& linker, std::vector<std::unique_ptr<Input>>& inputs) {
  std::filesystem::path object = linker;
  object.replace_extension(".bin");
  auto input = std::make_unique<Input>();
  input->name = linker.stem().string();
  if (!tindrel::load_symbols(linker.string(), input->symbols).ok() ||
      !tindrel::load_image(object.string(), input->image).ok()) {
    std::fprintf(stderr, "walk_compare: %s or its .bin did not load\n", linker.string().c_str());
    return false;
  }
  inputs.push_back(std::move(input));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<std::unique_ptr<Input>> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path(argv[i]);
    if (std::filesystem::is_directory(path)) {
      std::vector<std::filesystem::path> linkers;
      for (const auto& file : std::filesystem::directory_iterator(path)) {
        if (file.path().extension() == ".o" &&
            std::filesystem::exists(std::filesystem::path(file.path()).replace_extension(".bin")))
          linkers.push_back(file.path());
      }
      std::sort(linkers.begin(), linkers.end());
      for (const auto& linker : linkers) (void)add(linker, inputs);
    } else if (!add(path, inputs)) {
      return 1;
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "usage: walk_compare [benchmark flags] INPUT...\n");
    return 1;
  }
  for (const auto& input : inputs) {
    const Input* in = input.get();
    benchmark::RegisterBenchmark((in->name + "/listing_one_thread").c_str(), listing, in, 1u)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((in->name + "/listing").c_str(), listing, in, 0u)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((in->name + "/walk_text").c_str(), walk, in, true, 0u)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((in->name + "/walk_no_text_one_thread").c_str(), walk, in, false,
                                 1u)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((in->name + "/walk_no_text").c_str(), walk, in, false, 0u)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
