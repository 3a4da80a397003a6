#include "support/example.h"

#include "support/image_builder.h"
#include "support/linker_file.h"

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
  return ExampleFiles{linker.bytes(), image.packed()};
}

}  // namespace tindrel::testing
