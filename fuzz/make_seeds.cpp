// Writes the seed corpus into the given folder.
#include <cstdio>
#include <string>

#include "fuzz_input.h"
#include "support/example.h"
#include "support/fixture.h"
#include "support/image_builder.h"
#include "support/linker_file.h"

namespace {

using tindrel::fuzzing::FuzzCase;
using tindrel::testing::ImageBuilder;

// Encodes the case with fuzz_encode and writes the bytes to path. The result is write_file's own,
// which main folds into its exit status.
bool write_seed(const std::string& path, const FuzzCase& c) {
  const auto bytes = tindrel::fuzzing::fuzz_encode(c);
  return tindrel::testing::write_file(path, std::as_bytes(std::span(bytes)));
}

}  // namespace

// Exits with 1 for a wrong argument count, 2 when at least one seed could not be written, and 0
// otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_seeds output-folder\n", stderr);
    return 1;
  }
  const std::string dir = std::string(argv[1]) + "/";
  // Gathered with &=, which evaluates its right side even when ok is already false, so one failed
  // write does not keep the later seeds from being tried.
  bool ok = true;

  // Must outlive demo, which holds a pointer to this linker rather than its own.
  const auto example = tindrel::testing::build_example();
  // One case is reused for the whole example group, so a field set for one seed carries into the
  // next until it is changed; has_length, for instance, stays true from the second seed on.
  FuzzCase demo;
  demo.image = example.image;
  demo.linker = &example.linker;
  ok &= write_seed(dir + "example_single", demo);
  demo.has_length = true;
  demo.length = 0xFFFFFFFF;
  // The selector is an index into fuzz_run's generations table, not the generation itself: 4 gives
  // "5", and the 1 used below gives "2".
  demo.generation_selector = 4;
  ok &= write_seed(dir + "example_range", demo);
  demo.generation_selector = 1;
  // Unless raw_start is set, fuzz_run reduces the start modulo twice the image size plus one, so
  // 0x303 survives only while the image has at least 0x303 nibbles.
  demo.start = 0x303;  // the directory
  ok &= write_seed(dir + "example_directory_gen2", demo);
  // The example's machine code in the code views.
  demo.generation_selector = 2;
  demo.start = 0x369;
  // The view goes into the top two bits of the control byte: 1 adds 64, and fuzz_run shifts it
  // back down to pick "--code=asm".
  demo.code = 1;
  ok &= write_seed(dir + "example_code_asm", demo);
  demo.code = 2;
  ok &= write_seed(dir + "example_code_flow", demo);
  // Back to the hex view, for which fuzz_run passes no option.
  demo.code = 0;

  // The library target's calls over the example's whole range.
  using tindrel::fuzzing::LibraryCalls;
  demo.generation_selector = 4;
  demo.start = 0;
  demo.library = LibraryCalls{
      .calls = 0xFFFF & ~tindrel::fuzzing::kRawGeneration, .stop_after = 7, .reference = 0x10};
  ok &= write_seed(dir + "example_library_calls", demo);
  // A whole new LibraryCalls is assigned each time, so fields not named here return to their
  // defaults instead of keeping the previous seed's values.
  demo.library = LibraryCalls{.calls = tindrel::fuzzing::kOddLimits | tindrel::fuzzing::kVisitWalk,
                              .reads_per_nibble = 2,
                              .reads_base = 8,
                              .text_bytes = 300,
                              .stop_after = 40};
  ok &= write_seed(dir + "example_odd_limits", demo);
  demo.library = LibraryCalls{
      .calls = tindrel::fuzzing::kRawGeneration | tindrel::fuzzing::kMoveDecoder, .generation = -1};
  ok &= write_seed(dir + "example_generation_minus_one", demo);
  demo.library =
      LibraryCalls{.calls = tindrel::fuzzing::kCodeFlow | tindrel::fuzzing::kDisassemble |
                            tindrel::fuzzing::kReferences,
                   .reference = 0x8000};
  ok &= write_seed(dir + "example_flow", demo);
  demo.library.reset();

  FuzzCase composites;
  composites.generation_selector = 4;
  // Six semi() calls close the six open composites, the outer DOCOL last; DOTAG takes a name and
  // one object and has no semi() of its own.
  composites.image = ImageBuilder()
                         .prolog("DOCOL")
                         .prolog("DOSYMB")
                         .bint(1)
                         .semi()
                         .prolog("DOMATRIX")
                         .bint(2)
                         .semi()
                         .prolog("DOEXT")
                         .prolog("DOLIST")
                         .semi()
                         .semi()
                         .prolog("DOTAG")
                         .counted_name("TG")
                         .prolog("DOCOL")
                         .semi()
                         .semi()
                         .packed();
  ok &= write_seed(dir + "composites", composites);

  FuzzCase atoms;
  atoms.generation_selector = 4;
  // The atoms stand side by side with no enclosing composite, so without a length only the first
  // would be listed.
  atoms.has_length = true;
  atoms.length = 0x1000;
  atoms.image = ImageBuilder()
                    .prolog("DOCHAR")
                    .byte('A')
                    .prolog("DOCSTR")
                    .length_body("84962209D0")
                    .prolog("DOHXS")
                    .length_body("0030A")
                    .prolog("DOCODE")
                    .length_body("8F12")
                    .prolog("DOIDNT")
                    .counted_name("ABC")
                    .prolog("DOLAM")
                    .counted_name("x")
                    .prolog("DOROMP")
                    .nibbles("0F0100")
                    .prolog("DOGROB")
                    .length_body("000000")
                    .prolog("DOEXT1")
                    .nibbles("00123 54000")
                    .prolog("DOFLASHP")
                    .nibbles("200 3500")
                    .prolog("DOAPLET")
                    .length_body("1")
                    .prolog("DOMINIFONT")
                    .length_body("")
                    .packed();
  ok &= write_seed(dir + "atoms", atoms);
  atoms.library =
      LibraryCalls{.calls = tindrel::fuzzing::kCodeAsm | tindrel::fuzzing::kDisassemble |
                            tindrel::fuzzing::kDecodeRoots};
  ok &= write_seed(dir + "atoms_asm", atoms);
  atoms.library.reset();

  // The list gets no semi(), so decoding meets the end of the image while it is still open.
  FuzzCase unclosed;
  unclosed.image = ImageBuilder().prolog("DOLIST").bint(1).zeros(2).unpacked();
  ok &= write_seed(dir + "unclosed_list", unclosed);

  // Symbolics that each read a million-nibble string and fail, so the
  // listing decodes the string again from every prolog: the read limit ends it.
  FuzzCase rereading;
  rereading.has_length = true;
  rereading.length = 0xFFFF;
  ImageBuilder symbolics;
  // With no semi() between them, each DOSYMB nests in the one before, and all 200 lead to the same
  // string, whose length field is the largest five nibbles hold.
  for (int i = 0; i < 200; ++i) symbolics.prolog("DOSYMB");
  rereading.image = symbolics.prolog("DOCSTR").field(0xFFFFF, 5).zeros(10).packed();
  // Slow by design (it runs into the read limit), so it is kept out of the
  // fuzzing corpus and only replayed by the test suite.
  ok &= write_seed(dir + "../regressions/rereading", rereading);

  if (!ok) {
    std::fputs("make_seeds: cannot write the seeds\n", stderr);
    return 2;
  }
  return 0;
}
