#include "support/example.h"

#include "support/image_builder.h"
#include "support/linker_file.h"
#include "support/objects.h"

namespace tindrel::testing {

ExampleFiles build_example() {
  ImageBuilder image;
  LinkerFile linker;
  linker.standard_prologs();

  // DEMO: a secondary whose body nests lists, a secondary and a tag.
  linker.record("DEMO", image.here());
  image.prolog("DOCOL");
  image.bint(0x12);
  image.prolog("DOLIST").bint(3).field(0xBEEF, 5).semi();
  linker.record("NESTED", image.here());
  image.prolog("DOLIST").bint(1);
  image.prolog("DOLIST").bint(2).semi();
  image.prolog("DOCOL").bint(5).semi();
  image.semi();
  image.prolog("DOTAG").counted_name("X").bint(7);
  image.prolog("DOSYMB").bint(8).semi();
  image.prolog("DOEXT").bint(9).semi();
  image.semi();

  // ATOMS: one object of each atomic family (generation 5 shows them all).
  const auto string = [&](std::string_view prolog, std::string_view text) {
    image.prolog(prolog).field(static_cast<std::uint32_t>(5 + 2 * text.size()), 5).chars(text);
  };
  linker.record("ATOMS", image.here());
  image.prolog("DOCOL");
  image.prolog("DOCHAR").byte('A');
  string("DOCSTR", "Say \"hi\"\n");
  image.prolog("DOHXS").length_body("0030A");
  image.prolog("DOCODE").length_body("8F12");
  image.prolog("DOIDNT").counted_name("X1");
  image.prolog("DOLAM").counted_name("n");
  image.prolog("DOROMP").nibbles("0F0 100");
  image.prolog("DOGROB").length_body("0000FF");
  image.prolog("DOLIB").length_body("123");
  image.prolog("DOBAK").length_body("4");
  image.prolog("DOEXT0").length_body("56");
  image.prolog("DOEXT1").nibbles("00123 54000");
  image.prolog("DOEXT2").length_body("7");
  image.prolog("DOEXT3").length_body("");
  image.prolog("DOEXT4").length_body("89");
  image.prolog("DOFLASHP").nibbles("200 3500");
  image.prolog("DOAPLET").length_body("A");
  image.prolog("DOMINIFONT").length_body("BC");
  image.semi();

  // NUMBERS: fixed-width and variable-length numbers.
  linker.record("NUMBERS", image.here());
  image.prolog("DOCOL");
  image.prolog("DOREAL").nibbles("300 953562951413 0");
  image.prolog("DOEREL").nibbles("99999 000000000000005 9");
  image.prolog("DOCMP").nibbles("000 000000000051 9 200 000000000052 0");
  image.prolog("DOECMP").nibbles("00000 000000000000051 9 02000 000000000000052 0");
  image.prolog("DOINT").nibbles("B0000 54321 9");
  image.prolog("DOLNGREAL").nibbles("B0000 54321 0 70000 3 9");
  image.prolog("DOLNGCMP").nibbles("80000 51 0 70000 1 9 70000 2 9 60000 0");
  image.semi();

  // ARRAYS: a two-dimensional array and a linked array with an absent element.
  linker.record("ARRAYS", image.here());
  image.prolog("DOLIST");
  array_object(image, "DOREAL", {2, 2, 2},
               real_body(1) + real_body(2) + real_body(3) + real_body(4));
  linked_array_object(image, "DOBINT", {1, 3}, {"21000", std::nullopt, "EDCBA"}, {2, 0});
  image.semi();

  // STORE: a directory holding a real and a directory.
  linker.record("STORE", image.here());
  directory_object(
      image, {{"BC", [](ImageBuilder& b) { b.prolog("DOREAL").nibbles(real_body(2)); }},
              {"D", [](ImageBuilder& b) {
                 directory_object(
                     b, {{"A", [](ImageBuilder& inner) { inner.prolog("DOCOL").bint(5).semi(); }}});
               }}});

  // MATRIX: a matrix of two rows (generation 5).
  linker.record("MATRIX", image.here());
  image.prolog("DOMATRIX");
  image.prolog("DOLIST").bint(1).bint(2).semi();
  image.prolog("DOLIST").bint(3).bint(4).semi();
  image.semi();

  // Machine code, after the objects above so that their listing stays as it
  // was. Names outside the image are entry points that the code calls.
  linker.record("SAVPTR", 0x0679B);
  linker.record("GETPTRLOOP", 0x05143);
  constexpr std::uint32_t kSubroutine = 0x3F7;

  // MCODE: a code object whose body saves the registers, reads a pointer,
  // tests it, calls SUBR and leaves through an entry point.
  linker.record("MCODE", image.here());
  image.prolog("DOCODE").length_body(
      "8FB9760"    // GOSBVL  =SAVPTR
      "1B00000"    // D0=(5)  =DEMO
      "142"        // A=DAT0  A
      "8A8A0"      // ?A=0    A / GOYES past the GOSUB and the LC
      "7420"       // GOSUB   =SUBR
      "3101"       // LC(2)   #10
      "8D34150");  // GOVLNG  =GETPTRLOOP

  // PRIM: a primitive code object (its first five nibbles point just past
  // them) that calls SUBR and goes on to the next object.
  linker.record("PRIM", image.here());
  image.field(image.here() + 5, 5);
  image.nibbles(
      "8EE000"  // GOSUBL  =SUBR
      "20"      // P=      0
      "D2"      // C=0     A
      "142"     // A=DAT0  A
      "164"     // D0=D0+  5
      "808C");  // PC=(A)

  // SUBR: the subroutine both call, right after PRIM's code.
  linker.record("SUBR", image.here());
  if (image.here() != kSubroutine) return {};
  image.nibbles(
      "8A800"  // ?A=0    A / RTNYES
      "142"    // A=DAT0  A
      "01");   // RTN
  image.bint(9);
  image.zeros(5);
  return ExampleFiles{linker.bytes(), image.packed()};
}

}  // namespace tindrel::testing
