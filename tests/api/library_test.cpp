/*
 * Drives the library's public interface and compares its ways of reading an image: listing() as
 * one text, walk() entry by entry, and decode() as a single tree. Inputs are built in memory or
 * loaded from the example and golden folders, then read by one or more decoders. Small helpers
 * turn a walk or a decode into values that can be compared. Many tests change the limits, text
 * flag, code view or thread count and expect matching entries, status and bytes. A decoder's
 * settings stay until they are set again, so the order of the set calls matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/run.h"
#include "support/fixture.h"
#include "support/tree_check.h"
#include "tindrel/tindrel.h"

namespace tindrel {
namespace {

using testing::ImageBuilder;

// Binary mode keeps line ends as they are, which a byte-for-byte comparison needs. A file that
// cannot be opened reads as an empty string, so a caller sees a missing file as empty text.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One element per line without its newline; a blank line in the middle stays as an empty element,
// so positions still match the file's lines.
std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Inputs loaded through the public interface from built bytes.
struct Inputs {
  Symbols symbols;
  Image image;
  Inputs(const ImageBuilder& built,
         const testing::LinkerFile& linker = testing::standard_linker()) {
    // The checks here are EXPECT and not ASSERT because a fatal assertion returns from its
    // function, which googletest does not allow in a constructor. A failed load is reported and
    // the test goes on with what it has.
    EXPECT_TRUE(load_symbols_bytes(linker.bytes(), symbols).ok());
    EXPECT_TRUE(load_image_bytes(built.unpacked(), image).ok());
  }
};

// The example under examples/, loaded from its files.
struct ExampleInputs {
  Symbols symbols;
  Image image;
  ExampleInputs() {
    const std::string examples = TINDREL_EXAMPLES_DIR;
    EXPECT_TRUE(load_symbols(examples + "/demo.o", symbols).ok());
    EXPECT_TRUE(load_image(examples + "/demo.bin", image).ok());
  }
};

// The i-th child of an object.
Object child(const Object& object, std::size_t i) {
  // Steps through the range one child at a time. An index past the end is reported as a failure
  // and gives a default Object, so later checks on the result fail in turn and no end iterator is
  // dereferenced.
  auto it = object.children().begin();
  for (; i > 0 && it != object.children().end(); --i) ++it;
  EXPECT_NE(it, object.children().end());
  return it != object.children().end() ? *it : Object();
}

// Upper case without leading zeros, as the library's messages show addresses. Eight digits and the
// closing NUL are the most a 32-bit value needs, well within the buffer.
std::string api_hex_for_test(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

// Meant for addresses that must decode: a bad status is reported with its message, but the test
// continues. An object marked failed() still comes with a good status, so callers check that
// themselves.
Object decoded(Decoder& decoder, std::uint32_t address) {
  Object object;
  const Status status = decoder.decode(address, object);
  EXPECT_TRUE(status.ok()) << status.message();
  return object;
}

// The entries of a walk that must end well.
std::vector<Entry> walked(Decoder& decoder, std::uint32_t start, std::uint32_t length) {
  // Each entry is copied out of the visit, so the result can be indexed after the walk is over.
  // The visit returns true to ask for the next entry.
  std::vector<Entry> entries;
  const Status status = decoder.walk(start, length, [&](const Entry& entry) {
    entries.push_back(entry);
    return true;
  });
  EXPECT_TRUE(status.ok()) << status.message();
  return entries;
}

// Every golden run that lists: the library gives the command line's bytes,
// and every entry of the walk is a sound tree.
TEST(Library, ListsEveryGoldenRunByteForByte) {
  const std::filesystem::path root = TINDREL_SOURCE_DIR;
  // Counts the runs that were really compared. Without the check at the end, an empty folder, or
  // one where each run is skipped, would pass.
  int listed = 0;
  for (const auto& dir : std::filesystem::directory_iterator(root / "tests/golden")) {
    // Runs whose expected exit code does not start with 0 have no listing to compare. Looking at
    // the first character alone ignores a line end after it, and a missing file reads as "" and is
    // skipped too.
    if (!dir.is_directory() || read_text(dir.path() / "expected.code").substr(0, 1) != "0")
      continue;
    std::vector<std::string> args = read_lines(dir.path() / "args");
    // The command line's code view option, before the positional arguments.
    CodeView code = CodeView::kHex;
    // The option comes in two shapes: "--code=asm" is one argument, where substr(7) drops the
    // seven characters of "--code=", and "-c" takes its mode from the next argument. One or two
    // elements are erased accordingly, so that the positional arguments start at index 0 again.
    if (!args.empty() && (args[0].starts_with("--code=") || args[0] == "-c")) {
      const std::string mode = args[0] == "-c" ? args.at(1) : args[0].substr(7);
      args.erase(args.begin(), args.begin() + (args[0] == "-c" ? 2 : 1));
      // Any mode other than "asm" or "flow" selects the hex view.
      code = mode == "asm" ? CodeView::kAsm : mode == "flow" ? CodeView::kFlow : CodeView::kHex;
    }
    if (args.size() < 4) continue;  // --help and --version
    Symbols symbols;
    Image image;
    ASSERT_TRUE(load_symbols((root / args[0]).string(), symbols).ok());
    ASSERT_TRUE(load_image((root / args[2]).string(), image).ok());
    // read_number returns 64 bits; the cast keeps the low 32. Hexadecimal values are already
    // within that range, so nothing is lost.
    const auto hex = [](std::string_view text) {
      return static_cast<std::uint32_t>(read_number(text, NumberBase::kHexadecimal).value);
    };
    Decoder decoder(symbols, image,
                    static_cast<int>(read_number(args[1], NumberBase::kDecimal).value));
    decoder.set_code(code);
    const std::uint32_t start = hex(args[3]);
    // A run without a fifth argument leaves the length unset, which asks for the one object at the
    // start address. That differs from a length of 0.
    std::optional<std::uint32_t> length;
    if (args.size() > 4) length = hex(args[4]);
    std::string out;
    ASSERT_TRUE(decoder.listing(start, length, out).ok()) << dir.path();
    EXPECT_EQ(out, read_text(dir.path() / "expected.out")) << dir.path();
    // Walks the same range as the listing above. An object row must hold a tree in which
    // tree_fault finds nothing wrong, that is, an empty string; any other kind of row may turn up
    // only when a code view is set.
    const Status walked = decoder.walk(start, length, [&](const Entry& entry) {
      if (entry.row == Row::kObject) {
        EXPECT_EQ(testing::tree_fault(entry.object, image.size()), "") << dir.path();
      } else {
        EXPECT_NE(code, CodeView::kHex) << dir.path();
      }
      return true;
    });
    EXPECT_TRUE(walked.ok()) << walked.message();
    ++listed;
  }
  EXPECT_GE(listed, 4);
}

// The code views' walk yields a block's rows, the listing lays them out, and
// disassemble sweeps any stretch with the decoder's names.
TEST(Library, CodeViewsWalkBlocksAndDisassemble) {
  // The walk covers 0x50 nibbles from 0x3AF, which is 943 to 1023. The first block's instructions
  // start at 953, after ten nibbles of prolog and length, and each address is the one before plus
  // its size: 953+7 is 960, 960+7 is 967. The last instruction ends at 1015, and the two entries
  // after it are plain objects.
  ExampleInputs example;
  Decoder decoder(example.symbols, example.image, 3);
  EXPECT_EQ(decoder.code(), CodeView::kHex);
  decoder.set_code(CodeView::kAsm);
  EXPECT_EQ(decoder.code(), CodeView::kAsm);
  std::vector<std::string> rows;
  ASSERT_TRUE(decoder
                  .walk(0x3AF, 0x50,
                        [&](const Entry& entry) {
                          std::string row(to_string(entry.row));
                          // The instruction is read only on instruction rows; other rows
                          // contribute just their row name. The target is optional, so falling
                          // through, or a computed jump such as PC=(A), adds no number.
                          if (entry.row == Row::kInstruction) {
                            const Instruction& i = entry.instruction;
                            row += " " + std::to_string(i.address) + "+" + std::to_string(i.size) +
                                   " " + i.text + " " + std::string(to_string(i.flow));
                            if (i.target) row += " " + std::to_string(*i.target);
                          }
                          rows.push_back(row);
                          return true;
                        })
                  .ok());
  // Addresses and targets are decimal here while the instruction text shows them in hexadecimal:
  // GOYES 003D7 has the target 983. Both GOSUB and GOSUBL lead to SUBR at 1015, which is 3F7.
  const std::vector<std::string> expected = {
      "code-object",
      "instruction 953+7 GOSBVL  =SAVPTR call 26523",
      "instruction 960+7 D0=(5)  =DEMO falls",
      "instruction 967+3 A=DAT0  A falls",
      "instruction 970+5 ?A=0    A\nGOYES   003D7 cond-branch 983",
      "instruction 975+4 GOSUB   =SUBR call 1015",
      "instruction 979+4 LC(2)   #10 falls",
      "instruction 983+7 GOVLNG  =GETPTRLOOP jump 20803",
      "end-code",
      "primitive-code",
      "instruction 995+6 GOSUBL  =SUBR call 1015",
      "instruction 1001+2 P=      0 falls",
      "instruction 1003+2 C=0     A falls",
      "instruction 1005+3 A=DAT0  A falls",
      "instruction 1008+3 D0=D0+  5 falls",
      "instruction 1011+4 PC=(A) computed",
      "end-code",
      "object",
      "object",
  };
  EXPECT_EQ(rows, expected);

  // Unlike walk, disassemble takes an end address and not a length. From 3F7 to 401 are ten
  // nibbles, filled exactly by instructions of 5, 3 and 2. The asm walk above showed the start of
  // this stretch as objects, since a sweep needs no block around the code.
  std::vector<std::string> swept;
  ASSERT_TRUE(decoder
                  .disassemble(0x3F7, 0x401,
                               [&](const Instruction& i) {
                                 swept.push_back(i.text + " " + std::string(to_string(i.flow)));
                                 return true;
                               })
                  .ok());
  EXPECT_EQ(swept, (std::vector<std::string>{"?A=0    A\nRTNYES cond-return", "A=DAT0  A falls",
                                             "RTN return"}));
  // Returning false from the second visit ends the sweep at once, and the status is still ok.
  int visits = 0;
  EXPECT_TRUE(
      decoder.disassemble(0x3F7, 0xFFFFFFFF, [&](const Instruction&) { return ++visits < 2; })
          .ok());
  EXPECT_EQ(visits, 2);
  // The two refusals differ in code: a start that the image cannot serve is a bad argument, while
  // a decoder built from nothing is in the wrong state whatever the arguments are.
  EXPECT_EQ(decoder.disassemble(0x410, 0x420, [](const Instruction&) { return true; }).code(),
            StatusCode::kInvalidArgument);
  EXPECT_EQ(Decoder().disassemble(0, 1, [](const Instruction&) { return true; }).code(),
            StatusCode::kInvalidState);
  // Where no code is reached, the flow view's walk is the asm view's.
  const auto addresses = [&](CodeView view) {
    // The lambda changes the shared decoder's view and leaves it set, so each call chooses its
    // own. The walk covers 0x3AF nibbles from 0 and so stops where the code object of the first
    // walk begins.
    decoder.set_code(view);
    std::vector<std::uint32_t> seen;
    EXPECT_TRUE(decoder
                    .walk(0, 0x3AF,
                          [&](const Entry& entry) {
                            seen.push_back(entry.address);
                            return true;
                          })
                    .ok());
    return seen;
  };
  EXPECT_EQ(addresses(CodeView::kFlow), addresses(CodeView::kAsm));
  // Keeps the comparison above from passing on two empty lists.
  EXPECT_GT(addresses(CodeView::kFlow).size(), 50u);
  EXPECT_EQ(to_string(Flow::kCondBranch), "cond-branch");
  EXPECT_EQ(to_string(CodeView::kFlow), "flow");
  // A value outside the enumeration gives an empty string.
  EXPECT_EQ(to_string(static_cast<Flow>(99)), "");
}

// decode() returns an object with all it holds, where a walk would split a secondary into entries.
// The checks follow the tree from the root downward by child index, and tree_fault looks over each
// whole tree as well.
TEST(Library, DecodesTheExampleAsTrees) {
  ExampleInputs example;
  Symbols& symbols = example.symbols;
  Image& image = example.image;
  Decoder decoder(symbols, image, 3);

  // A secondary decodes whole, as it stands inside a composite.
  const Object demo = decoded(decoder, 0);
  EXPECT_EQ(demo.kind(), "DOCOL");
  EXPECT_EQ(demo.size(), 0xA4u);
  EXPECT_TRUE(
      demo.text().starts_with(":: # 12 { # 3 PTR BEEF } { # 1 { # 2 } :: # 5 ; } TAG X # 7"));
  EXPECT_TRUE(demo.text().ends_with(" ;"));
  // The six children are the objects between "::" and ";". Index 0 is # 12, 1 and 2 are the two
  // lists, and 3 is the tag.
  ASSERT_EQ(demo.children().size(), 6u);  // its closing SEMI is no child
  EXPECT_EQ(testing::tree_fault(demo, image.size()), "");

  // child returns by value; binding the result to a const reference keeps the temporary alive to
  // the end of the test.
  const Object& unnamed = child(demo, 1);
  EXPECT_EQ(unnamed.kind(), "DOLIST");
  // The secondary's prolog takes 5 nibbles and # 12 takes 10, which puts the list at 15, or F. Its
  // 25 nibbles are a prolog of 5, a BINT of 10, a pointer of 5 and the SEMI of 5; the next list
  // thus starts at 28 hexadecimal, where the symbol NESTED points.
  EXPECT_EQ(unnamed.address(), 0xFu);
  EXPECT_EQ(unnamed.size(), 0x19u);
  ASSERT_EQ(unnamed.children().size(), 2u);
  EXPECT_EQ(child(unnamed, 1).kind(), "PTR");
  EXPECT_EQ(child(unnamed, 1).text(), "PTR BEEF");
  EXPECT_EQ(child(unnamed, 1).target(), 0xBEEFu);

  const Object& nested = child(demo, 2);
  EXPECT_EQ(nested.text(), "{ # 1 { # 2 } :: # 5 ; }");
  ASSERT_EQ(nested.children().size(), 3u);
  EXPECT_EQ(child(nested, 2).text(), ":: # 5 ;");
  EXPECT_EQ(child(child(nested, 2), 0).text(), "# 5");

  // The tag's name is kept on the object it names and not on the tag: the child answers name()
  // with X, while its own text is just # 7.
  const Object& tagged = child(demo, 3);
  EXPECT_EQ(tagged.kind(), "DOTAG");
  ASSERT_EQ(tagged.children().size(), 1u);
  EXPECT_EQ(child(tagged, 0).name(), "X");
  EXPECT_EQ(child(tagged, 0).text(), "# 7");
  EXPECT_FALSE(child(tagged, 0).target().has_value());

  // The directory's variables carry their names.
  Decoder gen2(symbols, image, 2);
  // The directory is read by a second decoder of generation 2 over the same symbols and image; the
  // first, of generation 3, is unaffected.
  const Object store = decoded(gen2, 0x303);
  EXPECT_EQ(store.kind(), "DORRP");
  ASSERT_EQ(store.children().size(), 2u);
  // As with a tag, each variable's name sits on the stored object. D holds a further object named
  // A, so names are found at both levels.
  EXPECT_EQ(child(store, 0).name(), "D");
  EXPECT_EQ(child(child(store, 0), 0).name(), "A");
  EXPECT_EQ(child(store, 1).name(), "BC");
  EXPECT_EQ(child(store, 1).text(), "% 2");
  EXPECT_EQ(testing::tree_fault(store, image.size()), "");

  EXPECT_EQ(symbols.name_at(0x28), "NESTED");
  // Only the exact address has a name: one nibble past NESTED there is none, and the nearest
  // symbol below is not used in its place.
  EXPECT_EQ(symbols.name_at(0x29), std::nullopt);
  EXPECT_EQ(symbols.find("DEMO"), std::vector<std::uint32_t>{0});
  EXPECT_TRUE(symbols.find("NOSUCH").empty());
}

TEST(Library, WalksTheListingsEntries) {
  ExampleInputs example;
  Symbols& symbols = example.symbols;
  Image& image = example.image;
  Decoder decoder(symbols, image, 3);
  // A walk opens the secondary: "::" and ";" are entries of their own at level 0 with the contents
  // between them at level 1. That makes 1 + 6 + 1 entries, so child 2 of the decoded tree is entry
  // 3 here.
  const std::vector<Entry> entries = walked(decoder, 0, 0xA4);
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_EQ(entries[0].label, "DEMO");
  EXPECT_EQ(entries[0].object.text(), "::");
  EXPECT_TRUE(entries[0].object.children().empty());
  EXPECT_EQ(entries[0].level, 0u);
  EXPECT_EQ(entries[3].label, "NESTED");
  EXPECT_EQ(entries[3].level, 1u);
  // A list is not opened as a secondary is: it stays one entry that holds its three children.
  EXPECT_EQ(entries[3].object.children().size(), 3u);
  EXPECT_EQ(entries[7].object.kind(), "SEMI");
  EXPECT_EQ(entries[7].object.text(), ";");
  EXPECT_EQ(entries[7].level, 0u);

  // One object's walk ends where listing() with no length ends.
  const auto count = [](Walk walk) {
    int seen = 0;
    for (Entry entry; walk.next(entry);) ++seen;
    return seen;
  };
  EXPECT_EQ(count(decoder.walk(0, std::nullopt)), 8);
  EXPECT_EQ(count(decoder.walk(0x28, std::nullopt)), 1);

  // Stopping early is no failure.
  int seen = 0;
  // The second visit returns false, so the walk makes no third call and reports ok.
  EXPECT_TRUE(decoder.walk(0, 0xA4, [&](const Entry&) { return ++seen < 2; }).ok());
  EXPECT_EQ(seen, 2);
}

TEST(Library, PulledWalksOutliveTheirDecoder) {
  ExampleInputs example;
  Symbols& symbols = example.symbols;
  Image& image = example.image;
  // The texts are copied into strings while the first decoder lives, because the same walk is
  // pulled later, after the decoder, the symbols and the image it came from are gone.
  std::vector<std::string> pushed;
  Walk pulled;
  {
    Decoder decoder(symbols, image, 5);
    ASSERT_TRUE(decoder
                    .walk(0, 0xFFFFFFFF,
                          [&](const Entry& entry) {
                            pushed.emplace_back(entry.object.text());
                            return true;
                          })
                    .ok());
    // Made but not advanced here: all its entries are read after the decoder's scope has closed.
    pulled = decoder.walk(0, 0xFFFFFFFF);
  }
  symbols = Symbols();  // the walk keeps what it needs
  image = Image();
  std::vector<std::string> texts;
  Entry entry;
  while (pulled.next(entry)) texts.emplace_back(entry.object.text());
  EXPECT_TRUE(pulled.status().ok()) << pulled.status().message();
  EXPECT_EQ(texts, pushed);
  // Once it has ended, a further call gives false again and not a second pass.
  EXPECT_FALSE(pulled.next(entry));

  Inputs small(ImageBuilder().bint(1).bint(2));
  // The decoder is a temporary that is destroyed at the end of this line. The refusal is stored in
  // the walk: next() yields nothing and status() explains why. The message is hexadecimal, so
  // address 20 and the size of 20 nibbles both read 14.
  Walk refused = Decoder(small.symbols, small.image, 3).walk(20, 30);
  EXPECT_FALSE(refused.next(entry));
  EXPECT_EQ(refused.status().message(),
            "start address 14 is past the end of the image (14 nibbles)");
}

TEST(Library, ChildrenAreSlicesOfTheirParentsText) {
  // An array's elements, a linked array with an empty slot, a symbolic, and
  // a tag whose name holds a NUL, in a list.
  const std::string odd_name("a\0b", 3);
  ImageBuilder image;
  image.prolog("DOLIST");
  image.prolog("DOARRY").field(35, 5).prolog("DOBINT").field(1, 5).field(2, 5);
  image.field(7, 5).field(8, 5);
  image.prolog("DOLNKARRY").field(35, 5).prolog("DOBINT").field(1, 5).field(2, 5);
  // The slots of a linked array hold distances: 10 leads from the first slot over the empty one,
  // whose value is 0, to the 9 that follows them. The text therefore shows "# 9" and "_" for the
  // two slots.
  image.field(10, 5).field(0, 5).field(9, 5);
  image.prolog("DOSYMB").bint(1).semi();
  image.prolog("DOTAG").counted_name(odd_name).bint(3);
  image.semi().zeros(5);
  Inputs inputs(image);
  Decoder decoder(inputs.symbols, inputs.image, 5);
  const Object list = decoded(decoder, 0);
  EXPECT_EQ(testing::tree_fault(list, inputs.image.size()), "") << list.text();
  // The list ends with its SEMI, so its size leaves out the five zero nibbles added behind it.
  EXPECT_EQ(list.size(), image.here() - 5);
  ASSERT_EQ(list.children().size(), 4u) << list.text();
  const Object& array = child(list, 0);
  EXPECT_EQ(array.kind(), "DOARRY");
  EXPECT_EQ(array.text(), "ARRY [ # 7 # 8 ]");
  ASSERT_EQ(array.children().size(), 2u);
  EXPECT_EQ(child(array, 0).kind(), "DOBINT");
  // The first element stands at 30: the list's prolog of 5, then five fields of 5 for the array's
  // prolog, length, element type and shape. An element is 5 nibbles, as the prolog is given once
  // for the whole array.
  EXPECT_EQ(child(array, 0).address(), 30u);
  EXPECT_EQ(child(array, 0).size(), 5u);
  EXPECT_EQ(child(array, 1).text(), "# 8");
  const Object& linked = child(list, 1);
  EXPECT_EQ(linked.text(), "LNKARRY [ # 9 _ ]");
  ASSERT_EQ(linked.children().size(), 1u);  // the empty slot is no object
  EXPECT_EQ(child(linked, 0).text(), "# 9");
  EXPECT_EQ(child(list, 2).text(), "SYMBOL # 1 ;");
  EXPECT_EQ(child(list, 2).children().size(), 1u);
  const Object& tag = child(list, 3);
  // The expected text is joined from strings that know their length, so the NUL inside the name
  // takes part in the comparison.
  EXPECT_EQ(tag.text(), "TAG " + odd_name + " # 3");
  ASSERT_EQ(tag.children().size(), 1u);
  EXPECT_EQ(child(tag, 0).name(), odd_name);
}

TEST(Library, ANameGoesOnlyToTheObjectItNames) {
  // The tag's object is the SEMI that closes the list: no object, so its
  // name names nothing, not the next entry.
  ImageBuilder image;
  image.prolog("DOLIST").prolog("DOTAG").counted_name("X").semi().bint(1).zeros(5);
  Inputs inputs(image);
  Decoder decoder(inputs.symbols, inputs.image, 3);
  // The SEMI directly behind the tag's name closes the list. The tag is left without a child, and
  // the BINT after the list must come out as a separate, unnamed entry.
  const std::vector<Entry> entries = walked(decoder, 0, 0xFFFF);
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[0].object.text(), "{ TAG X }");
  EXPECT_TRUE(child(entries[0].object, 0).children().empty());
  EXPECT_EQ(entries[1].object.text(), "# 1");
  EXPECT_FALSE(entries[1].object.name().has_value());
}

TEST(Library, FailedObjectsAreMarkedAndCutBackObjectsVanish) {
  // A symbolic whose body fails: it vanishes whole with the objects it held,
  // and shows as a failed pointer to its prolog.
  ImageBuilder image;
  // The string's length field holds 2, less than the five nibbles of that field itself, so the
  // body cannot be read. The BINT before it is sound but still must not show.
  image.prolog("DOSYMB").bint(1).prolog("DOCSTR").field(2, 5).zeros(5);
  Inputs inputs(image);
  Decoder decoder(inputs.symbols, inputs.image, 3);
  const Object symbolic = decoded(decoder, 0);
  // The failure belongs to the object and not to the call: decoded() has already checked that the
  // status was ok.
  EXPECT_TRUE(symbolic.failed());
  EXPECT_EQ(symbolic.kind(), "DOSYMB");
  EXPECT_EQ(symbolic.text(), testing::ptr_text("DOSYMB"));
  EXPECT_TRUE(symbolic.children().empty());
  // Only the prolog's five nibbles count, so reading can go on directly behind it.
  EXPECT_EQ(symbolic.size(), 5u);
}

TEST(Library, BadInputGivesAReasonNeverACrash) {
  Symbols symbols;
  Image image;
  const std::vector<std::byte> none;
  // The name given to a loader goes into its reason. The image below is loaded without one, and
  // the sentence then reads "object file is" with no gap.
  const Status no_linker = load_symbols_bytes(none, symbols, "empty.o");
  EXPECT_EQ(no_linker.code(), StatusCode::kLoadFailed);
  EXPECT_EQ(no_linker.message(), "linker file empty.o is shorter than the 256 bytes of its header");
  const Status no_image = load_image_bytes(none, image);
  EXPECT_EQ(no_image.message(), "object file is 0 bytes long; an object file needs at least 5");
  // 700 bytes are enough for the 256-byte header, so this input gets past the length check and is
  // refused for how it begins.
  std::vector<std::byte> garbage(700, std::byte{0x5A});
  EXPECT_EQ(load_symbols_bytes(garbage, symbols).message(),
            "linker file does not begin with \"Saturn3\"");
  EXPECT_EQ(load_symbols("no/such/file.o", symbols).message(),
            "linker file no/such/file.o is not found");
  EXPECT_EQ(load_image(TINDREL_EXAMPLES_DIR, image).message(),
            std::string("object file ") + TINDREL_EXAMPLES_DIR + " is a folder");

  // A decoder over nothing, or with a generation out of range, refuses every call.
  Object object;
  std::string out;
  // None of the loads above succeeded, so both inputs are still empty here, and the decoder says
  // so before it looks at the address.
  EXPECT_EQ(Decoder(symbols, image, 3).decode(0, object).message(),
            "the image is empty: none was loaded");
  Inputs loaded(ImageBuilder().bint(1).bint(2));
  // The values lie just outside the range of 1 to 5 at both ends, and far outside it. Constructing
  // such a decoder does not fail by itself; listing, walk and decode each return the refusal.
  for (const int generation : {0, 6, -1, 1 << 30}) {
    Decoder decoder(loaded.symbols, loaded.image, generation);
    const Status status = decoder.listing(0, std::nullopt, out);
    EXPECT_EQ(status.code(), StatusCode::kInvalidArgument);
    EXPECT_EQ(status.message(), "the generation must be 1 to 5, not " + std::to_string(generation));
    EXPECT_EQ(decoder.walk(0, 10, [](const Entry&) { return true; }).code(),
              StatusCode::kInvalidArgument);
    EXPECT_EQ(decoder.decode(0, object).code(), StatusCode::kInvalidArgument);
  }

  Decoder decoder(loaded.symbols, loaded.image, 3);
  // Two BINTs make 20 nibbles, 14 in the messages. Address 16 leaves 4 nibbles, one too few for an
  // object; 20 is the first address past the end.
  const struct {
    std::uint32_t address;
    const char* message;
  } addresses[] = {
      {16, "address 10 leaves fewer than 5 nibbles of the image (14 nibbles) for an object"},
      {20, "address 14 is past the end of the image (14 nibbles)"},
      {0xFFFFFFFF, "address FFFFFFFF is past the end of the image (14 nibbles)"},
  };
  for (const auto& c : addresses) {
    const Status status = decoder.decode(c.address, object);
    EXPECT_EQ(status.code(), StatusCode::kInvalidArgument);
    EXPECT_EQ(status.message(), c.message);
    // listing() gives the same reason as decode() with "start " put before it, which is why the
    // expected texts begin in lower case.
    EXPECT_EQ(decoder.listing(c.address, 5, out).message(), "start " + std::string(c.message));
  }
  // The second BINT fills the last ten nibbles exactly, so an object may reach the image's end.
  EXPECT_TRUE(decoder.decode(10, object).ok());
  EXPECT_EQ(object.text(), "# 2");
}

TEST(Library, LimitsAreSetPerDecoderAndSayWhereTheyStopped) {
  // Lists that never close, each read again from every prolog.
  ImageBuilder image;
  for (int i = 0; i < 40; ++i) image.prolog("DOLIST");
  image.zeros(5);
  Inputs inputs(image);
  Decoder decoder(inputs.symbols, inputs.image, 3);
  // With nothing allowed per nibble, the read limit is the base alone: 0 times the image's size
  // plus 2000. The text limit is generous enough for the read limit to be met first.
  decoder.set_limits(Limits{.reads_per_nibble = 0, .reads_base = 2000, .text_bytes = 1 << 20});
  std::string out;
  const Status costly = decoder.listing(0, 0xFFFF, out);
  EXPECT_EQ(costly.code(), StatusCode::kReadLimit);
  EXPECT_TRUE(costly.message().starts_with(
      "the listing read its limit of 2000 nibbles (0 per image nibble and 2000) at address "))
      << costly.message();
  // The status carries the address where reading stopped as a value of its own besides the
  // message. It must lie within the built image, and the output stays empty, with no half listing
  // in it.
  ASSERT_TRUE(costly.address().has_value());
  EXPECT_LT(*costly.address(), image.here());
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(decoder.walk(0, 0xFFFF, [](const Entry&) { return true; }).code(),
            StatusCode::kReadLimit);

  // The other way round: reads are plentiful and 300 bytes of text run out first. decode() answers
  // to the same text limit.
  decoder.set_limits(Limits{.reads_per_nibble = 1024, .reads_base = 0, .text_bytes = 300});
  const Status large = decoder.listing(0, 0xFFFF, out);
  EXPECT_EQ(large.code(), StatusCode::kTextLimit);
  EXPECT_TRUE(large.message().starts_with("the listing passed its limit of 300 bytes of text"))
      << large.message();
  Object object;
  EXPECT_EQ(decoder.decode(0, object).code(), StatusCode::kTextLimit);

  // Another decoder over the same inputs keeps the defaults.
  Decoder other(inputs.symbols, inputs.image, 3);
  // Limits belong to the decoder they were set on, so this one lists the same range to its end.
  EXPECT_TRUE(other.listing(0, 0xFFFF, out).ok());
}

TEST(Library, LongListingsTellOfTheirProgress) {
  ImageBuilder image;
  // Each BINT is one entry of 10 nibbles, so the number of entries done times 10 is the address
  // reached.
  for (std::uint32_t i = 0; i < 10000; ++i) image.bint(i);
  image.zeros(5);
  Inputs inputs(image);
  Decoder decoder(inputs.symbols, inputs.image, 3);
  std::vector<std::uint32_t> reached;
  decoder.set_progress([&](std::uint32_t address) { reached.push_back(address); });
  std::string out;
  // On one thread, every 4096 entries; on several, as ranges of entries are
  // done, the same bytes either way.
  decoder.set_threads(1);
  ASSERT_TRUE(decoder.listing(0, 0xFFFFFFFF, out).ok());
  // The calls come after entries 4096 and 8192, at addresses 40960 and 81920. A third would need
  // 12288 entries, more than the image has.
  EXPECT_EQ(reached, (std::vector<std::uint32_t>{4096 * 10, 8192 * 10}));
  reached.clear();
  std::string parallel;
  decoder.set_threads(4);
  ASSERT_TRUE(decoder.listing(0, 0xFFFFFFFF, parallel).ok());
  EXPECT_EQ(parallel, out);
  ASSERT_FALSE(reached.empty());
  // How the range is divided among threads is left open, so only what must hold for any division
  // is checked: progress was told, the addresses do not go back, and none lies past the image.
  EXPECT_TRUE(std::is_sorted(reached.begin(), reached.end()));
  EXPECT_LE(reached.back(), image.here());
}

TEST(Library, InputsAreSharedBetweenThreads) {
  ImageBuilder image;
  // Two hundred short lists, enough to give each thread a listing of some length.
  for (std::uint32_t i = 0; i < 200; ++i) image.prolog("DOLIST").bint(i).semi();
  image.zeros(5);
  const Inputs inputs(image);
  std::string expected;
  ASSERT_TRUE(Decoder(inputs.symbols, inputs.image, 3).listing(0, 0xFFFFF, expected).ok());
  // The strings are made before any thread starts, and the vector does not grow afterwards, so the
  // references the threads hold stay valid. Each thread writes to its own string.
  std::vector<std::string> outs(4);
  std::vector<std::thread> threads;
  for (std::string& out : outs) {
    threads.emplace_back([&inputs, &out] {
      // Every thread has its own decoder; only the const symbols and image are shared, with find()
      // also called on them at the same time.
      Decoder decoder(inputs.symbols, inputs.image, 3);
      (void)decoder.listing(0, 0xFFFFF, out);
      (void)inputs.symbols.find("DOLIST");
    });
  }
  // All threads are joined before their strings are read, so the comparisons run on this thread
  // alone.
  for (std::thread& thread : threads) thread.join();
  for (const std::string& out : outs) EXPECT_EQ(out, expected);
}

// Threads started ahead, for any count, change nothing but when they start.
TEST(Library, ListingThreadsStartedAheadListTheSame) {
  ImageBuilder image;
  for (std::uint32_t i = 0; i < 3000; ++i) image.prolog("DOLIST").bint(i).semi();
  image.zeros(5);
  const Inputs inputs(image);
  Decoder decoder(inputs.symbols, inputs.image, 3);
  decoder.set_threads(1);
  std::string expected;
  ASSERT_TRUE(decoder.listing(0, 0xFFFFFFFF, expected).ok());
  // The same count is prepared and then set on the decoder. The reference listing was made on one
  // thread before any were started ahead.
  for (const unsigned threads : {0u, 1u, 3u, 6u}) {
    prepare_listing_threads(threads);
    decoder.set_threads(threads);
    std::string out;
    ASSERT_TRUE(decoder.listing(0, 0xFFFFFFFF, out).ok());
    // Comparing with == inside EXPECT_TRUE makes a failure print the thread count and not two long
    // listings.
    EXPECT_TRUE(out == expected) << threads;
  }
}

// Hostile shapes that drive the limits: every walk of a range ends where
// the listing of that range ends, with the same code, address and reason.
TEST(Library, WalksEndWhereTheListingEnds) {
  // 400 prologs in a row that are never closed, so each one nests in the one before it.
  const auto repeated = [](const char* prolog) {
    ImageBuilder image;
    for (int i = 0; i < 400; ++i) image.prolog(prolog);
    return image.zeros(5);
  };
  ImageBuilder strings;
  for (int i = 0; i < 60; ++i)
    strings.prolog("DOCSTR").field(45, 5).nibbles("4142434445464748494A");
  // Mostly plain pointers, which a walk without text steps over at once.
  ImageBuilder pointers;
  for (std::uint32_t i = 0; i < 400; ++i) {
    pointers.field(0x20000 + i, 5);
    if (i % 7 == 0) pointers.bint(i);
  }
  // The rows are built from top to bottom. zeros(5) changes strings and pointers themselves, so
  // the "all" rows that follow them copy images that already end in zeros; put in another order,
  // the two rows of a pair would hold different images.
  const struct {
    const char* name;
    ImageBuilder image;
    Limits limits;
  } cases[] = {
      {"secondaries, text", repeated("DOCOL"), Limits{.text_bytes = 4096}},
      {"lists, text", repeated("DOLIST"), Limits{.text_bytes = 20000}},
      {"lists, reads", repeated("DOLIST"), Limits{.reads_per_nibble = 0, .reads_base = 30000}},
      {"strings, text", strings.zeros(5), Limits{.text_bytes = 1000}},
      {"strings, all", strings, Limits{}},
      {"pointers, reads", pointers.zeros(5), Limits{.reads_per_nibble = 0, .reads_base = 1500}},
      {"pointers, all", pointers, Limits{}},
  };
  int bounded = 0;  // walks without text that met their bound of objects
  for (const auto& c : cases) {
    Inputs inputs(c.image);
    Decoder decoder(inputs.symbols, inputs.image, 5);
    decoder.set_limits(c.limits);
    // Four ranges: everything, the one object at 0, 700 nibbles from 25, and a length of 0.
    for (const auto& [start, length] :
         std::vector<std::pair<std::uint32_t, std::optional<std::uint32_t>>>{
             {0, 0xFFFFFFFF}, {0, std::nullopt}, {25, 700}, {5, 0}}) {
      std::string out;
      const Status listed = decoder.listing(start, length, out);
      std::size_t entries = 0;
      const Status walked = decoder.walk(start, length, [&](const Entry&) {
        ++entries;
        return true;
      });
      // Names the case and start in each failure below, until this round of the loop ends.
      SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(start));
      EXPECT_EQ(walked.code(), listed.code()) << walked.message() << " / " << listed.message();
      // Where a limit stops both, the walk must name the same address as the listing, and below
      // also the same words.
      EXPECT_EQ(walked.address(), listed.address());
      if (!listed.ok()) {
        EXPECT_EQ(walked.message(), listed.message());
      } else if (length != 0u) {
        // An unset length also compares as unequal to 0, so the one-object range must give entries
        // too; just the range of length 0 may give none.
        EXPECT_GT(entries, 0u);
      }
      // Without text less is read, and the text limit counts 16 bytes an
      // object recorded: such a walk ends where the walk does, later at the
      // read limit, or at that bound; pulled or visited alike.
      decoder.set_text(false);
      std::size_t bare_entries = 0;
      std::uint64_t objects = 0;
      const Status bare = decoder.walk(start, length, [&](const Entry& entry) {
        ++bare_entries;
        // subtree_size() counts the object itself with all it holds, so the sum is the number of
        // objects recorded over the whole walk.
        objects += entry.object.subtree_size();
        return true;
      });
      // The pulled walk has to be made and read while text is still off. Text is put back on
      // straight after it, since the next range starts with a listing and a walk that need it.
      Walk pulled = std::as_const(decoder).walk(start, length);
      std::size_t pulled_entries = 0;
      for (Entry entry; pulled.next(entry);) ++pulled_entries;
      decoder.set_text(true);
      EXPECT_EQ(pulled.status().code(), bare.code());
      EXPECT_EQ(pulled.status().address(), bare.address());
      EXPECT_EQ(pulled.status().message(), bare.message());
      EXPECT_EQ(pulled_entries, bare_entries);
      // At 16 bytes an object, a text limit of 4096 lets a walk hand out at most 256 objects.
      EXPECT_LE(objects * 16, c.limits.text_bytes);
      // Three ends are possible. The bound of objects has its own wording; where the walk with
      // text finished, this one finishes with as many entries; where it was stopped, this one gets
      // at least as far, to the end or to the read limit.
      if (bare.code() == StatusCode::kTextLimit) {
        ++bounded;
        EXPECT_TRUE(bare.message().starts_with("the walk without text passed its limit of "))
            << bare.message();
      } else if (walked.ok()) {
        EXPECT_TRUE(bare.ok()) << bare.message();
        EXPECT_EQ(bare_entries, entries);
      } else {
        EXPECT_TRUE(bare.ok() || bare.code() == StatusCode::kReadLimit) << bare.message();
        EXPECT_GE(bare_entries, entries);
      }
    }
  }
  // Makes sure that at least one case really ran into the bound of objects, so the branch that
  // checks its message was taken.
  EXPECT_GT(bounded, 0);
}

// A walk with text takes plain pointers and bints a shorter way: labelled or
// not, named or not, nested or not, each shows what decode shows, and the
// limits meet the walk where they meet the listing at every size.
TEST(Library, PointersAndBintsWalkedWithTextAreTheListings) {
  ImageBuilder image;
  testing::LinkerFile linker = testing::standard_linker();
  image.prolog("DOCOL");
  for (std::uint32_t i = 0; i < 120; ++i) {
    // Each step writes 15 nibbles, so the pointer of step k stands at 5 + 15k. The labels are 30
    // apart and so fall on every second pointer: i = 3 gives 35, where the pointer of step 2
    // stands. That yields 40 labels, all within the secondary.
    const std::uint32_t address = 5 + 10 * i;
    if (i % 3 == 0) linker.record("L" + std::string(i % 11, 'x'), address);
    image.field(0x20000 + i, 5);
    // Every fourth pointer's target has a name, so the pointer shows that name and not its number.
    // The changing lengths of names and labels make the entries differ in size.
    if (i % 4 == 0) linker.record("NAME" + std::string(i % 13, 'y'), 0x20000 + i);
    if (i % 10 == 9) {
      image.prolog("DOCOL").semi();  // a secondary inside, one level deeper
    } else {
      image.bint(i);
    }
  }
  image.semi().zeros(5);
  const Inputs inputs(image, linker);
  Decoder decoder(inputs.symbols, inputs.image, 5);
  std::size_t pointers = 0;
  std::size_t bints = 0;
  std::size_t labelled = 0;
  ASSERT_TRUE(decoder
                  .walk(0, 0xFFFFFFFF,
                        [&](const Entry& entry) {
                          labelled += entry.label ? 1u : 0u;
                          // A secondary's entries are its "::" and ";" alone.
                          if (entry.object.kind_id() == Kind::DOBINT) {
                            ++bints;
                          } else if (entry.object.kind_id() == Kind::PTR) {
                            ++pointers;
                          } else {
                            return true;
                          }
                          // Decoding the entry's address alone is the yardstick: text, target and
                          // size must agree, whichever way the walk took to reach them.
                          Object alone;
                          EXPECT_TRUE(decoder.decode(entry.address, alone).ok());
                          EXPECT_EQ(entry.object.text(), alone.text()) << entry.address;
                          EXPECT_EQ(entry.object.target(), alone.target()) << entry.address;
                          EXPECT_EQ(entry.object.size(), alone.size());
                          return true;
                        })
                  .ok());
  // Lower bounds that show each kind was met: 120 pointers, 108 BINTs since one step in ten writes
  // a secondary in its place, and 40 labels.
  EXPECT_GE(pointers, 120u);
  EXPECT_GE(bints, 100u);
  EXPECT_GE(labelled, 40u);
  std::string whole;
  ASSERT_TRUE(decoder.listing(0, 0xFFFFFFFF, whole).ok());
  std::vector<Limits> limits;
  // The text limits run from 256 to beyond the whole listing in steps of 97, so they fall at many
  // different points inside entries, and the last ones let the listing finish.
  for (std::uint32_t bytes = 256; bytes < whole.size() + 300; bytes += 97)
    limits.push_back(Limits{.text_bytes = bytes});
  // The read limits start at 0, where the first read is already too much, and rise by 7, out of
  // step with fields of 5 nibbles.
  for (std::uint32_t reads = 0; reads < 4000; reads += 7)
    limits.push_back(Limits{.reads_per_nibble = 0, .reads_base = reads});
  for (const Limits& limit : limits) {
    decoder.set_limits(limit);
    std::string out;
    const Status listed = decoder.listing(0, 0xFFFFFFFF, out);
    const Status walked = decoder.walk(0, 0xFFFFFFFF, [](const Entry&) { return true; });
    SCOPED_TRACE("limits " + std::to_string(limit.text_bytes) + ", " +
                 std::to_string(limit.reads_base));
    EXPECT_EQ(walked.code(), listed.code());
    EXPECT_EQ(walked.address(), listed.address());
    EXPECT_EQ(walked.message(), listed.message());
  }
}

// A walk's visit may throw: what it throws reaches the caller as it was,
// even what the walk itself would turn into a status, and the decoder works on.
TEST(Library, WhatAVisitThrowsPassesOn) {
  ExampleInputs example;
  Decoder decoder(example.symbols, example.image, 5);
  for (const bool text : {true, false}) {
    decoder.set_text(text);
    std::size_t visits = 0;
    EXPECT_THROW((void)decoder.walk(0, 0xFFFFFFFF,
                                    [&](const Entry&) -> bool {
                                      // Thrown on the third visit, after two that went well, so
                                      // the walk is already under way. The count is checked
                                      // further down: no visit may follow the throw.
                                      if (++visits == 3) throw std::bad_alloc();
                                      return true;
                                    }),
                 std::bad_alloc);
    // The object at the range's start stands there: a hit at once.
    EXPECT_THROW((void)decoder.references(0, 0, 0xFFFFFFFF,
                                          [](const Reference&) -> bool {
                                            throw std::runtime_error("the caller's own");
                                          }),
                 std::runtime_error);
    EXPECT_EQ(visits, 3u);
    // The same decoder must still complete a full walk after both exceptions, with text and
    // without.
    EXPECT_FALSE(walked(decoder, 0, 0xFFFFFFFF).empty());
  }
}

// A tree holds its text once: a child's text lies inside its parent's, and
// any object kept alone keeps what it shows.
TEST(Library, TreesShareOneTextThatOutlivesTheDecoder) {
  ImageBuilder image;
  // Each list holds a BINT and then the next list, so the tree is a chain of a hundred levels, all
  // closed by the SEMIs of the second loop.
  for (int i = 0; i < 100; ++i) image.prolog("DOLIST").bint(static_cast<std::uint32_t>(i));
  for (int i = 0; i < 100; ++i) image.semi();
  image.zeros(5);
  Object innermost;
  std::string expected;
  {
    Inputs inputs(image);
    Decoder decoder(inputs.symbols, inputs.image, 5);
    // A hundred levels of copies would pass this limit; the text once does not.
    std::string listed;
    decoder.set_limits(Limits{.text_bytes = 16384});
    ASSERT_TRUE(decoder.listing(0, std::nullopt, listed).ok());
    const Object root = decoded(decoder, 0);
    // The expected end is taken modulo the image's size. Each level takes 20 nibbles, so the root
    // ends at 2000 of 2005 and does not wrap here.
    EXPECT_EQ(root.end(), (root.address() + root.size()) % inputs.image.size());
    Object at = root;
    // Goes down through the last child of each level until it meets the BINT of the deepest list,
    // which has no children.
    while (!at.children().empty()) {
      Object last;
      for (Object c : at.children()) last = c;
      const std::string_view outer = at.text();
      const std::string_view inner = last.text();
      // These compare addresses and not characters: the child's view must begin and end within the
      // parent's, which a separate copy of the text would not satisfy.
      ASSERT_GE(inner.data(), outer.data());
      ASSERT_LE(inner.data() + inner.size(), outer.data() + outer.size());
      at = last;
    }
    EXPECT_EQ(root.subtree_size(), 200u);  // a hundred lists and their BINTs
    // Child 1 of the root is the second list with the 98 below it. It is kept beyond this scope,
    // while root, decoder and inputs are destroyed.
    innermost = child(root, 1);
    // Copied into a string of its own, so the comparison after the scope does not lean on the
    // tree's text.
    expected = std::string(innermost.text());
    decoder.set_limits(Limits{.text_bytes = 256});
    Object refused;
    const Status limited = decoder.decode(0, refused);
    EXPECT_EQ(limited.code(), StatusCode::kTextLimit);
    EXPECT_EQ(limited.code(), decoder.listing(0, std::nullopt, listed).code());
    // A refused decode leaves the object empty: it counts 0 objects, not even itself.
    EXPECT_EQ(refused.subtree_size(), 0u);
  }
  EXPECT_EQ(innermost.text(), expected);
  EXPECT_EQ(innermost.kind_id(), Kind::DOLIST);
  EXPECT_EQ(kind_name(Kind::DOLIST), "DOLIST");
  EXPECT_EQ(kind_name(Kind::PTR), "PTR");
  // A default Object still answers safely to its accessors: its kind reads as PTR and its text is
  // empty.
  EXPECT_EQ(Object().kind(), "PTR");
  EXPECT_EQ(Object().text(), "");
}

TEST(Library, MisuseGivesStatusesThatSaySo) {
  Decoder empty;
  EXPECT_EQ(empty.status().code(), StatusCode::kInvalidState);
  Inputs inputs(ImageBuilder().bint(1).bint(2));
  Decoder decoder(inputs.symbols, inputs.image, 3);
  EXPECT_TRUE(decoder.status().ok());
  // Moving hands the working state to the new decoder. The old one then behaves as a decoder that
  // was given nothing, and the loop below checks both alike.
  Decoder moved = std::move(decoder);
  EXPECT_TRUE(moved.status().ok());
  std::string out;
  Object object;
  for (Decoder* unusable : {&empty, &decoder}) {
    EXPECT_EQ(unusable->status().code(), StatusCode::kInvalidState);
    EXPECT_EQ(unusable->listing(0, 5, out).code(), StatusCode::kInvalidState);
    EXPECT_EQ(unusable->decode(0, object).code(), StatusCode::kInvalidState);
    // Making a walk from an unusable decoder is allowed; it yields no entry and carries the
    // decoder's status.
    Walk walk = std::as_const(*unusable).walk(0, 5);
    Entry entry;
    EXPECT_FALSE(walk.next(entry));
    EXPECT_EQ(walk.status().code(), StatusCode::kInvalidState);
  }
  Walk none;
  EXPECT_EQ(none.status().code(), StatusCode::kInvalidState);
  // status() tells of bad construction arguments before any call is made: a generation out of
  // range, or an image with nothing in it.
  EXPECT_EQ(Decoder(inputs.symbols, inputs.image, 9).status().code(), StatusCode::kInvalidArgument);
  EXPECT_EQ(Decoder(inputs.symbols, Image(), 3).status().message(),
            "the image is empty: none was loaded");
  const std::pair<StatusCode, const char*> words[] = {
      {StatusCode::kOk, "ok"},
      {StatusCode::kInvalidArgument, "invalid argument"},
      {StatusCode::kLoadFailed, "load failed"},
      {StatusCode::kReadLimit, "read limit"},
      {StatusCode::kTextLimit, "text limit"},
      {StatusCode::kOutOfMemory, "out of memory"},
      {StatusCode::kInvalidState, "invalid state"},
  };
  for (const auto& [code, word] : words) EXPECT_EQ(to_string(code), word);
}

TEST(Library, ReferencesAreUsesAndDefinitions) {
  // A labelled list that a secondary points at twice, and an unlabelled
  // BINT that one pointer reaches.
  const testing::LinkerFile linker = testing::standard_linker({{"LIST", 0x14}});
  ImageBuilder image;
  // One pointer to LIST lies in the secondary at 5, the other stands by itself at 28. The pointer
  // at A leads to 2D, where the last BINT starts.
  image.prolog("DOCOL").field(0x14, 5).field(0x2D, 5).semi();  // 0, 5, A, F
  image.prolog("DOLIST").bint(1).semi();                       // 14
  image.field(0x14, 5).bint(2);                                // 28, 2D
  image.zeros(5);
  Inputs inputs(image, linker);
  Decoder decoder(inputs.symbols, inputs.image, 3);
  std::vector<std::string> hits;
  // Writes a hit as the object's address, its role, the address of the entry it was found in, and
  // its text. The entry is reached through a pointer, so the line is put together during the
  // visit.
  const auto record = [&](const Reference& hit) {
    hits.push_back(api_hex_for_test(hit.object.address()) + " " + std::string(to_string(hit.role)) +
                   " in " + api_hex_for_test(hit.entry->address) + ": " +
                   std::string(hit.object.text()));
    return true;
  };
  // Asked for by name, the library finds the address 14 itself. The list there is the definition,
  // the pointers to it are uses, and they come in address order.
  ASSERT_TRUE(decoder.references("LIST", 0, 0xFFFF, record).ok());
  EXPECT_EQ(hits, (std::vector<std::string>{"5 use in 5: LIST", "14 definition in 14: { # 1 }",
                                            "28 use in 28: LIST"}));
  hits.clear();
  // An address works without any symbol; the pointer then shows as PTR 2D.
  ASSERT_TRUE(decoder.references(0x2D, 0, 0xFFFF, record).ok());
  EXPECT_EQ(hits, (std::vector<std::string>{"A use in A: PTR 2D", "2D definition in 2D: # 2"}));
  // An unknown name is refused as a bad argument, so it cannot be mistaken for a name without
  // hits.
  EXPECT_EQ(decoder.references("NOSUCH", 0, 0xFFFF, record).code(), StatusCode::kInvalidArgument);
}

// In a code view, instructions that call a subroutine use it, and the
// block that reached code opens with stands where it is defined.
TEST(Library, ReferencesInCodeViewsSeeInstructions) {
  ExampleInputs example;
  for (const CodeView view : {CodeView::kHex, CodeView::kAsm, CodeView::kFlow}) {
    Decoder decoder(example.symbols, example.image, 5);
    decoder.set_code(view);
    std::vector<std::string> hits;
    ASSERT_TRUE(decoder
                    .references("SUBR", 0, 0xFFFFFFFF,
                                [&](const Reference& hit) {
                                  hits.push_back(api_hex_for_test(hit.entry->address) + " " +
                                                 std::string(to_string(hit.role)));
                                  return true;
                                })
                    .ok());
    // SUBR is at 3F7. The calls at 3CF and 3E3 are instructions inside code blocks, which the hex
    // view does not take apart, so there the definition is the only hit.
    const std::vector<std::string> code_hits = {"3CF use", "3E3 use", "3F7 definition"};
    EXPECT_EQ(hits, view == CodeView::kHex ? std::vector<std::string>{"3F7 definition"} : code_hits)
        << static_cast<int>(view);
  }
}

// A walk without text gives each entry the same objects as a walk with it.
void expect_shapes_without_text(const Symbols& symbols, const Image& image, int generation) {
  Decoder decoder(symbols, image, generation);
  // The entries with text are collected first, as the reference for the walk made after text is
  // switched off on the same decoder.
  const std::vector<Entry> full = walked(decoder, 0, 0xFFFFFFFF);
  decoder.set_text(false);
  std::size_t i = 0;
  ASSERT_TRUE(decoder
                  .walk(0, 0xFFFFFFFF,
                        [&](const Entry& e) {
                          EXPECT_LT(i, full.size());
                          // An entry too many is reported by the check above and then ends the
                          // walk, before full is read past its end.
                          if (i >= full.size()) return false;
                          const Entry& with = full[i++];
                          EXPECT_EQ(e.address, with.address);
                          EXPECT_EQ(e.level, with.level);
                          EXPECT_EQ(e.label, with.label);
                          EXPECT_EQ(e.object.text(), "");
                          EXPECT_EQ(e.object.subtree_size(), with.object.subtree_size());
                          // Both subtrees are gone through by the same index, so the objects must
                          // also come in the same order, with equal address, size, kind, target
                          // and failure mark.
                          for (std::size_t k = 0; k < with.object.subtree_size(); ++k) {
                            const Object a = e.object.subtree_at(k);
                            const Object b = with.object.subtree_at(k);
                            EXPECT_EQ(a.address(), b.address());
                            EXPECT_EQ(a.size(), b.size());
                            EXPECT_EQ(a.kind_id(), b.kind_id());
                            EXPECT_EQ(a.target(), b.target());
                            EXPECT_EQ(a.failed(), b.failed());
                          }
                          return true;
                        })
                  .ok());
  // Finds a walk that ended too early, which the visit itself cannot notice.
  EXPECT_EQ(i, full.size());
  Object tree;
  ASSERT_TRUE(decoder.decode(0, tree).ok());
  EXPECT_EQ(tree.text(), "");
  // Text goes back on for the reference decode, which must cover as many nibbles as the tree
  // without text.
  decoder.set_text(true);
  EXPECT_EQ(tree.size(), decoded(decoder, 0).size());
}

TEST(Library, WalksWithoutTextKeepTheListingsShape) {
  ExampleInputs example;
  for (const int generation : {2, 5}) {
    SCOPED_TRACE(generation);
    expect_shapes_without_text(example.symbols, example.image, generation);
  }
  // Symbols that a walk without text must still tell apart: a name that
  // shapes the layout, a prolog's value named again last by a plain name, a
  // plain name's value named again last as a prolog.
  const testing::LinkerFile linker = testing::standard_linker(
      {{"::", 0x00050}, {"SHADOW", 0x0A550}, {"PLAIN", 0x01234}, {"DOLIST", 0x01234}});
  ImageBuilder image;
  // The values of the added records stand in the image as five-nibble fields, so the walk meets
  // each of them: 00050 twice, 0A550 and 01234 once each.
  image.field(0x00050, 5).prolog("DOLIST").field(0x0A550, 5).bint(7).semi();
  image.field(0x01234, 5).bint(1).field(0x00050, 5).semi().prolog("DOEXT").semi().zeros(5);
  Inputs inputs(image, linker);
  for (const int generation : {1, 5}) {
    SCOPED_TRACE(generation);
    expect_shapes_without_text(inputs.symbols, inputs.image, generation);
  }
}

TEST(Library, SymbolsAndImageShowWhatWasLoaded) {
  const testing::LinkerFile linker =
      testing::standard_linker({{"TWICE", 0x10}, {"TWICE", 0x20}, {"OVER", 0x10}});
  Inputs inputs(ImageBuilder().nibbles("0123456789ABCDEF"), linker);
  // One name may stand for several addresses, and find() gives them all in the order of their
  // records.
  EXPECT_EQ(inputs.symbols.find("TWICE"), (std::vector<std::uint32_t>{0x10, 0x20}));
  EXPECT_EQ(inputs.symbols.name_at(0x10), "OVER");  // the record read last
  // The added records follow the standard ones, so the last symbol by index is the last one added.
  const Symbol last = inputs.symbols.at(inputs.symbols.size() - 1);
  EXPECT_EQ(last.name, "OVER");
  EXPECT_EQ(last.address, 0x10u);
  EXPECT_EQ(inputs.image.size(), 16u);
  // A nibble is stored as its value and not as its character: index 10 of the sixteen digits holds
  // A.
  EXPECT_EQ(inputs.image.nibbles()[10], 0xA);
  EXPECT_EQ(version(), TINDREL_VERSION_STRING);
  EXPECT_EQ(Symbols().size(), 0u);
  EXPECT_EQ(Image().size(), 0u);
}

// A listing on several threads stops where one on one thread stops, with the
// same status, address and bytes, for text and read limits all round the
// listing's own size and reads; and every view gives the same bytes.
TEST(Library, ListingsOnSeveralThreadsAreListingsOnOne) {
  // Each step mixes nested secondaries and lists, a string, code and a tag, and every seventh adds
  // a string outside any secondary, so the entries vary in kind and size.
  ImageBuilder image;
  for (std::uint32_t i = 0; i < 400; ++i) {
    image.prolog("DOCOL").bint(i);
    image.prolog("DOLIST").bint(1).prolog("DOCSTR").length_body("8496").semi();
    image.prolog("DOCODE").length_body("8F12345678");
    image.prolog("DOTAG").counted_name("T").bint(3);
    image.field(0x0BEEF, 5).semi();
    if (i % 7 == 0) image.prolog("DOCSTR").length_body("0D0A0D0A");
  }
  image.zeros(5);
  const Inputs inputs(image);
  Decoder one(inputs.symbols, inputs.image, 3);
  Decoder several(inputs.symbols, inputs.image, 3);
  one.set_threads(1);
  several.set_threads(5);
  // Taken in the hex view with default limits. Its size is the centre of the text limits below,
  // which is why both decoders return to that view before they are used.
  std::string whole;
  ASSERT_TRUE(one.listing(0, 0xFFFFFFFF, whole).ok());
  const auto size = static_cast<std::uint32_t>(whole.size());
  // Runs both decoders with their present settings, so a caller must change the two alike before
  // each call. The texts are compared even on failure, when they must agree as well.
  const auto same = [&](const std::string& what) {
    std::string a;
    std::string b;
    const Status sa = one.listing(0, 0xFFFFFFFF, a);
    const Status sb = several.listing(0, 0xFFFFFFFF, b);
    EXPECT_EQ(sa.code(), sb.code()) << what;
    EXPECT_EQ(sa.message(), sb.message()) << what;
    EXPECT_EQ(sa.address(), sb.address()) << what;
    EXPECT_TRUE(a == b) << what;
    // The pieces closed up for a single sink call give the same bytes.
    std::string c;
    int calls = 0;
    const Status sc = several.write_listing(0, 0xFFFFFFFF, [&](std::string_view bytes) {
      // Uses assign and not append, since the whole listing is expected in one call. A listing
      // that fails must not reach the sink at all, so the count is then 0.
      c.assign(bytes);
      ++calls;
    });
    EXPECT_EQ(sc.code(), sb.code()) << what;
    EXPECT_EQ(calls, sc.ok() ? 1 : 0) << what;
    EXPECT_TRUE(c == b) << what;
  };
  for (const CodeView view : {CodeView::kHex, CodeView::kAsm, CodeView::kFlow}) {
    one.set_code(view);
    several.set_code(view);
    same("view " + std::string(to_string(view)));
  }
  one.set_code(CodeView::kHex);
  several.set_code(CodeView::kHex);
  // The limits lie far below the listing's size, at it, and a little to either side, where a
  // thread that counts only its own text could most easily disagree about the stop. At size - 1
  // the listing just fails to fit.
  for (const std::uint32_t text : {256u, 300u, size / 3, size - 600, size - 255, size - 1, size,
                                   size + 1, size + 255, size + 256, size + 600}) {
    const Limits limits{.text_bytes = text};
    one.set_limits(limits);
    several.set_limits(limits);
    same("text limit " + std::to_string(text));
  }
  for (const std::uint64_t reads : {std::uint64_t{100}, std::uint64_t{5000}, std::uint64_t{20000},
                                    std::uint64_t{40000}, std::uint64_t{1} << 20}) {
    // A new Limits replaces the old one whole, so the text limit is back at its default and the
    // read limit acts alone.
    const Limits limits{.reads_per_nibble = 0, .reads_base = reads};
    one.set_limits(limits);
    several.set_limits(limits);
    same("read limit " + std::to_string(reads));
  }
}

// A visited walk without text on several threads gives the entries of one
// on one thread (the pulled walk), the same objects and the same end, for
// read and text limits round what the walk reads and records, and for a
// visit that stops it early.
TEST(Library, WalksWithoutTextOnSeveralThreadsAreWalksOnOne) {
  ImageBuilder image;
  for (std::uint32_t i = 0; i < 300; ++i) {
    image.prolog("DOCOL").bint(i);
    image.prolog("DOLIST").bint(1).prolog("DOCSTR").length_body("8496").semi();
    image.field(0x0BEEF, 5).field(0x20000 + i, 5);
    image.prolog("DOTAG").counted_name("T").bint(3);
    if (i % 5 == 0) image.prolog("DOCOL").field(0x0BEEF, 5).semi();
    image.field(0x0BEEF, 5).semi();
    if (i % 7 == 0) image.prolog("DOCSTR").length_body("0D0A0D0A");
  }
  image.zeros(5);
  const Inputs inputs(image);
  // A plain copy of what an entry shows, with a defaulted ==, so entries from different walks can
  // be compared as whole vectors.
  struct Seen {
    std::uint32_t address;
    std::uint32_t level;
    std::optional<std::string> label;
    std::vector<std::array<std::uint32_t, 4>> objects;
    bool operator==(const Seen&) const = default;
  };
  const auto seen = [](const Entry& entry) {
    Seen s{entry.address, entry.level, entry.label, {}};
    for (std::size_t k = 0; k < entry.object.subtree_size(); ++k) {
      const Object o = entry.object.subtree_at(k);
      // One array per object: address, size, kind, and the target with the failure mark in bit 31,
      // a bit that a five-nibble target leaves free.
      s.objects.push_back({o.address(), o.size(), static_cast<std::uint32_t>(o.kind_id()),
                           o.target().value_or(0) | (o.failed() ? 1u << 31 : 0)});
    }
    return s;
  };
  Decoder decoder(inputs.symbols, inputs.image, 3);
  decoder.set_text(false);
  // The reference: a pulled walk, made through a const decoder, whose entries are added to out and
  // whose final status is returned.
  const auto on_one = [&](std::uint32_t start, std::vector<Seen>& out) {
    Walk walk = std::as_const(decoder).walk(start, 0xFFFFFFFF);
    for (Entry entry; walk.next(entry);) out.push_back(seen(entry));
    return walk.status();
  };
  std::vector<Seen> all;
  ASSERT_TRUE(on_one(0, all).ok());
  std::uint64_t objects = 0;
  for (const Seen& s : all) objects += s.objects.size();
  // Walks from start with 2, 5 and 16 threads and compares each with the pulled walk. With
  // stop_after at the largest size_t, the visit does not ask to stop and the end of the walk is
  // compared too.
  const auto same = [&](const std::string& what, std::uint32_t start, std::size_t stop_after) {
    std::vector<Seen> expected;
    const Status one = on_one(start, expected);
    for (const unsigned threads : {2u, 5u, 16u}) {
      decoder.set_threads(threads);
      std::vector<Seen> got;
      const Status several = decoder.walk(start, 0xFFFFFFFF, [&](const Entry& entry) {
        got.push_back(seen(entry));
        return got.size() < stop_after;
      });
      // Back to one thread before anything is compared, so each round and each caller starts from
      // the same setting.
      decoder.set_threads(1);
      SCOPED_TRACE(what + ", " + std::to_string(threads) + " threads");
      // The visit stopped the walk, which counts as success whatever would have come later, so
      // only the first stop_after reference entries are expected. In the other case the status
      // must match in code, address and message.
      if (got.size() == stop_after) {
        EXPECT_TRUE(several.ok()) << several.message();
        expected.resize(std::min(expected.size(), stop_after));
      } else {
        EXPECT_EQ(several.code(), one.code());
        EXPECT_EQ(several.address(), one.address());
        EXPECT_EQ(several.message(), one.message());
      }
      EXPECT_TRUE(got == expected) << got.size() << " entries, not " << expected.size();
    }
  };
  const std::size_t whole = std::numeric_limits<std::size_t>::max();
  same("the whole range", 0, whole);
  // The secondary's prolog takes 0 to 4 and its BINT 5 to 14, so 17 is two nibbles into the prolog
  // of the list. The reading begins out of step with the objects.
  same("from inside a secondary", 17, whole);
  same("stopped", 0, all.size() / 3);
  // references() walks so too: the same hits.
  const auto hits = [&](unsigned threads) {
    decoder.set_threads(threads);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
    EXPECT_TRUE(decoder
                    .references(0x0BEEF, 0, 0xFFFFFFFF,
                                [&](const Reference& hit) {
                                  found.emplace_back(hit.entry->address, hit.object.address());
                                  return true;
                                })
                    .ok());
    decoder.set_threads(1);
    return found;
  };
  // Makes sure that there are hits at all, as two empty results would also be equal.
  EXPECT_FALSE(hits(1).empty());
  EXPECT_EQ(hits(5), hits(1));
  // Twice the image's size serves as a measure for the reads of a walk; the limits run from a bare
  // 40 nibbles to four times that measure.
  const std::uint64_t reads = inputs.image.size() * 2;
  for (const std::uint64_t limit : {std::uint64_t{40}, reads / 3, reads / 2, reads, reads * 4}) {
    decoder.set_limits(Limits{.reads_per_nibble = 0, .reads_base = limit});
    same("read limit " + std::to_string(limit), 0, whole);
  }
  // A walk without text is charged 16 bytes an object, so a limit of objects * 16 is the exact
  // need. One object fewer and one more test both sides of it, and half of it stops the walk
  // midway.
  for (const std::uint64_t bound : {objects / 2, objects - 1, objects, objects + 1}) {
    decoder.set_limits(Limits{.text_bytes = static_cast<std::uint32_t>(bound * 16)});
    same("text limit for " + std::to_string(bound) + " objects", 0, whole);
  }
}

}  // namespace
}  // namespace tindrel
