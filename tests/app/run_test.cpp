/*
 * Drives the command end to end in memory and checks its results together: the text on standard
 * output, the diagnostic on standard error and the exit code. A test builds an image piece by
 * piece, pairs it with a linker file in a RunInputs, and passes both with an argument list to
 * run_args, or to run_capture where the program name is spelled out. Replacing loaders, limits or
 * output callbacks brings about refused loads, small budgets and failed writes. The expected texts
 * also pin the order of a run: the generation first, then the linker file, the object file, and
 * the start address against the image size.
 */
#include "app/run.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>

#include "input/input.h"
#include "support/fixture.h"
#include "text/text.h"

namespace tindrel {
namespace {

using testing::ImageBuilder;
using testing::memory_inputs;
using testing::run_args;
using testing::RunResult;

// Compared byte for byte when the argument count is wrong, and as the beginning of the help text,
// so a change of wording has to be made here too.
constexpr std::string_view kUsage =
    "RPL decoder V0.04\n\nUsage:\n  Tindrel linker-file rpl[1..5] object-file start-address "
    "[length-in-nibbles]\n\n  1 = Clamshell without RRP\n  2 = Pioneer / Clamshell\n  3 = "
    "Charlemagne\n  4 = Alcuin\n  5 = V'ger\n";
constexpr std::string_view kBadGeneration = "Wrong RPL version type!\n";
constexpr std::string_view kBadLinker =
    "Saturn3 Linker file (*.o) syms.o is invalid or not found\n";
constexpr std::string_view kBadObject = "Object file rom.bin is invalid or not found\n";

// 40 nibbles: four binary integers.
ImageBuilder four_bints() {
  // Each integer is a five-nibble prolog, listed as 011A0, and a five-nibble value with its lowest
  // nibble first, so 1 shows as 10000. The objects therefore begin at hexadecimal 0, A, 14 and 1E,
  // which the address tests below count on.
  return ImageBuilder().bint(1).bint(2).bint(3).bint(4);
}

// The names given here must equal the ones in the argument list, because a name that memory_inputs
// was not given is reported as not found.
RunInputs inputs_for(const ImageBuilder& image) {
  return memory_inputs(
      {{"syms.o", testing::standard_linker().bytes()}, {"rom.bin", image.unpacked()}});
}

// Inputs whose loads must never happen.
RunInputs untouchable() {
  // The generic second parameter lets one lambda serve both loaders, whose results have different
  // types. ADD_FAILURE is used because it records the failure and carries on, while a fatal
  // assertion cannot be used in a function that returns a value.
  const auto refuse = [](const std::string& path, auto& /*loaded*/) {
    ADD_FAILURE() << "opened " << path;
    return Status(StatusCode::kLoadFailed, "refused");
  };
  RunInputs inputs;
  inputs.load_symbols = refuse;
  inputs.load_image = refuse;
  return inputs;
}

TEST(Run, WrongArgumentCountPrintsBannerAndUsage) {
  // Counting the program name, a run takes five or six arguments. Four and seven are the nearest
  // counts outside that range, and one is the bare command.
  for (const auto& args : {std::vector<std::string_view>{"tindrel", "a", "3", "b"},
                           std::vector<std::string_view>{"tindrel", "a", "3", "b", "0", "1", "x"},
                           std::vector<std::string_view>{"tindrel"}}) {
    const RunResult r = testing::run_capture(args, untouchable());
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.exit_code, kExitUsage);
    EXPECT_EQ(r.err, "");
  }
}

TEST(Run, GenerationIsCheckedBeforeAnyFile) {
  // 0 and 6 lie just outside the range, the empty string and x hold no digits, and the last value
  // overflows. The diagnostic has to quote the text as typed, not the number made of it.
  for (const char* generation : {"0", "6", "-2", "", "x", "99999999999999999999999"}) {
    const RunResult r = run_args({"syms.o", generation, "rom.bin", "0"}, untouchable());
    EXPECT_EQ(r.out, kBadGeneration) << generation;
    EXPECT_EQ(r.exit_code, kExitFailure);
    EXPECT_EQ(r.err,
              "tindrel: the generation must be 1 to 5, not \"" + std::string(generation) + "\"\n");
  }
}

TEST(Run, GenerationReadsLikeAtol) {
  // Objects that each generation shows differently: DOEXT (name, EXT0, unit),
  // DOEXT1 (EXT1, ACPTR) and DOMATRIX (name, matrix).
  const ImageBuilder image = ImageBuilder()
                                 .prolog("DOEXT")
                                 .semi()
                                 .prolog("DOEXT1")
                                 .length_body("12345")
                                 .prolog("DOMATRIX")
                                 .semi()
                                 .zeros(5);
  std::vector<std::string> listings;
  for (const char* generation : {"1", "2", "3", "4", "5"}) {
    // The length makes the run go on from object to object, where without one it lists only the
    // object at the start address. FFFF is more than the image holds and is clipped to it.
    listings.push_back(
        run_args({"syms.o", generation, "rom.bin", "0", "FFFF"}, inputs_for(image)).out);
    // Compares the newest listing with each earlier one, so after five rounds all pairs are known
    // to differ. Without that, a match in the second half would not prove which generation was
    // used.
    for (std::size_t i = 0; i + 1 < listings.size(); ++i) {
      EXPECT_NE(listings[i], listings.back()) << generation;
    }
  }
  const struct {
    const char* text;
    int generation;
  } cases[] = {{"1", 1},  {"2", 2},    {"03", 3}, {"+3", 3},
               {" 3", 3}, {"3abc", 3}, {"4", 4},  {"5abc", 5}};
  for (const auto& c : cases) {
    // Standard error is not compared here, since texts such as 3abc also draw a warning. For 03
    // the output must equal listings[2], the listing of generation 3.
    const RunResult r = run_args({"syms.o", c.text, "rom.bin", "0", "FFFF"}, inputs_for(image));
    EXPECT_EQ(r.exit_code, kExitListed) << c.text;
    EXPECT_EQ(r.out, listings[static_cast<std::size_t>(c.generation - 1)]) << c.text;
  }
}

TEST(Run, FirstFailingFileIsTheOnlyMessage) {
  // Both files are missing, yet only the linker file is named: its failure ends the run before the
  // object file is reported.
  const RunResult both_missing = run_args({"syms.o", "3", "rom.bin", "0"}, memory_inputs({}));
  EXPECT_EQ(both_missing.out, kBadLinker);
  EXPECT_EQ(both_missing.exit_code, kExitFailure);
  EXPECT_EQ(both_missing.err, "tindrel: linker file syms.o is not found\n");

  const RunResult no_image =
      run_args({"syms.o", "3", "rom.bin", "0"},
               memory_inputs({{"syms.o", testing::standard_linker().bytes()}}));
  EXPECT_EQ(no_image.out, kBadObject);
  EXPECT_EQ(no_image.exit_code, kExitFailure);
  EXPECT_EQ(no_image.err, "tindrel: object file rom.bin is not found\n");

  // Four bytes is one less than the smallest object file accepted.
  const auto tiny = std::vector<std::byte>(4, std::byte{1});
  const RunResult too_small =
      run_args({"syms.o", "3", "rom.bin", "0"},
               memory_inputs({{"syms.o", testing::standard_linker().bytes()}, {"rom.bin", tiny}}));
  EXPECT_EQ(too_small.out, kBadObject);
  EXPECT_EQ(too_small.err,
            "tindrel: object file rom.bin is 4 bytes long; an object file needs at least 5\n");

  auto broken = testing::standard_linker().bytes();
  // The message counts blocks from 1 and bytes from 0, hence block 2 at byte 512. rom.bin is left
  // out of the inputs as well, and the linker message must still stand alone.
  broken[512] = std::byte{'X'};  // the second symbol block's signature
  const RunResult bad_block =
      run_args({"syms.o", "3", "rom.bin", "0"}, memory_inputs({{"syms.o", broken}}));
  EXPECT_EQ(bad_block.out, kBadLinker);
  EXPECT_EQ(bad_block.err,
            "tindrel: linker file syms.o has symbol block 2 (at byte 512) not beginning with "
            "\"Symb\"\n");
}

TEST(Run, MessagesQuoteTheArgumentsAsTyped) {
  // The explicit length keeps the NUL and the c behind it; without it the view would end after "a
  // b".
  const std::string_view odd("a b\0c", 5);
  const RunResult r = run_args({odd, "3", "rom.bin", "0"}, memory_inputs({}));
  // The length is again needed because of the NUL: 26 bytes before the name, 5 for the name and 25
  // after it make 56.
  EXPECT_EQ(r.out, std::string("Saturn3 Linker file (*.o) a b\0c is invalid or not found\n", 56));
}

TEST(Run, StartAddressReadsLikeStrtoulBase16) {
  // The 31 zeros put the integer at hexadecimal 1F, so a start read as decimal, or stopped after
  // the 1, would land among the zeros and give another listing.
  ImageBuilder image = ImageBuilder().zeros(31).bint(0x31).zeros(5);
  for (const char* start : {"1f", "1F", "0x1F", " +1f", "1fzz"}) {
    const RunResult r = run_args({"syms.o", "3", "rom.bin", start}, inputs_for(image));
    EXPECT_EQ(r.out, "0001F 011A0  # 31\r\n      13000\n") << start;
  }
  // With no hexadecimal digit at all the address is read as 0, where the first integer stands.
  const RunResult zero = run_args({"syms.o", "3", "rom.bin", "xyz"}, inputs_for(four_bints()));
  EXPECT_EQ(zero.out, "00000 011A0  # 1\r\n      10000\n");
}

TEST(Run, StartAddressBounds) {
  // 40 nibbles: 35 is the last start with five nibbles behind it.
  const RunResult last = run_args({"syms.o", "3", "rom.bin", "23"}, inputs_for(four_bints()));
  EXPECT_EQ(last.exit_code, kExitListed);
  EXPECT_EQ(last.out, "00023 40000  PTR 4\n");
  // 24 is nibble 36 and leaves four nibbles, while 28 is nibble 40, the image size itself, and so
  // already past the end. The diagnostic prints the number as read, so -1 appears wrapped to 32
  // bits as FFFFFFFF.
  const struct {
    const char* start;
    const char* err;
  } cases[] = {
      {"24", "start address 24 leaves fewer than 5 nibbles of rom.bin (28 nibbles) for an object"},
      {"28", "start address 28 is past the end of rom.bin (28 nibbles)"},
      {"FFFFFFFF", "start address FFFFFFFF is past the end of rom.bin (28 nibbles)"},
      {"-1", "start address FFFFFFFF is past the end of rom.bin (28 nibbles)"},
  };
  for (const auto& c : cases) {
    const RunResult r = run_args({"syms.o", "3", "rom.bin", c.start}, inputs_for(four_bints()));
    EXPECT_EQ(r.out, kBadObject) << c.start;
    EXPECT_EQ(r.exit_code, kExitFailure);
    EXPECT_EQ(r.err, "tindrel: " + std::string(c.err) + "\n");
  }
}

TEST(Run, LengthSelectsARangeClippedToTheImage) {
  // A length of zero is a valid, empty range: the run succeeds and writes just the final newline.
  const RunResult empty = run_args({"syms.o", "3", "rom.bin", "0", "0"}, inputs_for(four_bints()));
  EXPECT_EQ(empty.out, "\n");
  EXPECT_EQ(empty.exit_code, kExitListed);

  // The range covers nibbles 0 to 10. The second integer begins at nibble 10, the last one inside,
  // and is listed whole although it runs on to nibble 19.
  const RunResult two = run_args({"syms.o", "3", "rom.bin", "0", "B"}, inputs_for(four_bints()));
  EXPECT_EQ(two.out, "00000 011A0  # 1\r\n      10000\r\n0000A 011A0  # 2\r\n      20000\n");

  const std::string all =
      run_args({"syms.o", "3", "rom.bin", "A", "24"}, inputs_for(four_bints())).out;
  // From A only 30 nibbles remain, so each of these lengths, like the 24 above, reaches beyond the
  // image and must list the same three objects. FFFFFFFF also guards the sum of start and length:
  // in 32 bits, A plus FFFFFFFF would wrap to 9, an end before the start.
  for (const char* length : {"FFFFFFFF", "25", "-1"}) {
    const RunResult r = run_args({"syms.o", "3", "rom.bin", "A", length}, inputs_for(four_bints()));
    EXPECT_EQ(r.out, all) << length;
  }
  EXPECT_EQ(all,
            "0000A 011A0  # 2\r\n      20000\r\n00014 011A0  # 3\r\n      30000\r\n00"
            "01E 011A0  # 4\r\n      40000\n");
}

TEST(Run, NulInsideTheListingIsWrittenLikeAnyByte) {
  ImageBuilder image;
  // The name's count and characters are stored low nibble first: 3 gives 30, a gives 16, NUL gives
  // 00 and b gives 26. Cut into groups of five after the prolog, and followed by the integer, they
  // make the lines expected below.
  image.prolog("DOTAG").counted_name(std::string("a\0b", 3)).bint(1).zeros(5);
  const RunResult r = run_args({"syms.o", "3", "rom.bin", "0"}, inputs_for(image));
  constexpr char kExpected[] =
      "00000 001B0  TAG a\0b # 1\r\n      30160\r\n      02601\r\n      1A010\r\n      000\n";
  // The array size less one drops only the closing NUL. Building the string from the pointer alone
  // would stop at the NUL inside the tag name.
  EXPECT_EQ(r.out, std::string(kExpected, sizeof kExpected - 1));
}

TEST(Run, ExhaustionEndsInOneClearLine) {
  const struct {
    std::function<void()> fail;
    std::string_view message;
    std::string_view err;
  } cases[] = {
      {[] { throw std::bad_alloc(); }, "Not enough memory to build the listing\n",
       "tindrel: out of memory while loading the files\n"},
      {[] { throw std::length_error("vector"); }, "Not enough memory to build the listing\n",
       "tindrel: out of memory while loading the files\n"},
  };
  for (const auto& c : cases) {
    RunInputs inputs = inputs_for(four_bints());
    // Only the image loader is replaced, so the symbols load normally before the exception is
    // thrown. The return is there for the lambda's type, as both cases throw. The run must turn
    // either exception into a message and an exit code and let none escape.
    inputs.load_image = [&c](const std::string&, Image&) -> Status {
      c.fail();
      return Status();
    };
    const RunResult r = run_args({"syms.o", "3", "rom.bin", "0"}, inputs);
    EXPECT_EQ(r.out, c.message);
    EXPECT_EQ(r.exit_code, kExitFailure);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Run, LimitsSayWhereTheListingStoodAndWhetherTheGenerationLooksWrong) {
  // Lists that never close, each read again from every prolog, with a
  // generation-5 prolog in front that generation 3 shows by name.
  ImageBuilder image;
  image.prolog("DOMATRIX");
  for (int i = 0; i < 40; ++i) image.prolog("DOLIST");
  image.zeros(5);
  RunInputs inputs = inputs_for(image);
  // With nothing allowed per nibble the limit is exactly 2000 whatever the image size. Reading
  // each of the 40 lists to the end takes roughly 200 + 195 + ... + 5 = 4100 nibbles, well beyond
  // it.
  inputs.limits.reads_per_nibble = 0;
  inputs.limits.reads_base = 2000;
  const RunResult costly = run_args({"syms.o", "3", "rom.bin", "0", "FFFF"}, inputs);
  EXPECT_EQ(costly.out, "Listing too costly to build (its objects were read over and over)\n");
  EXPECT_EQ(costly.exit_code, kExitFailure);
  // Only the beginning and the end of the line are compared, which leaves the address where the
  // reading stopped open.
  EXPECT_TRUE(costly.err.starts_with(
      "tindrel: the listing read its limit of 2000 nibbles (0 per image nibble and 2000) at "
      "address "))
      << costly.err;
  EXPECT_TRUE(
      costly.err.ends_with("; prologs that generation 3 does not know were met and shown "
                           "as bare names, so the generation may be wrong\n"))
      << costly.err;
  // Generation 5 knows the leading prolog, so the hint must go while the limit is still hit. The
  // exit code is checked as well because a run that succeeded would lack the hint too.
  const RunResult right = run_args({"syms.o", "5", "rom.bin", "0", "FFFF"}, inputs);
  EXPECT_EQ(right.exit_code, kExitFailure);
  EXPECT_EQ(right.err.find("generation may be wrong"), std::string::npos) << right.err;
}

TEST(Run, FailedWriteIsAFailureSaidOnStandardError) {
  std::string err;
  const RunOutput output{
      .out =
          [](std::string_view, std::string& reason) {
            reason = "No space left on device";
            return false;
          },
      .err = [&err](std::string_view line) { err.append(line); },
  };
  const std::vector<std::string_view> args = {"tindrel", "syms.o", "3", "rom.bin", "0"};
  EXPECT_EQ(run_tindrel(args, inputs_for(four_bints()), output), kExitFailure);
  // The callback receives the line without a newline, so none is expected here.
  EXPECT_EQ(err, "tindrel: cannot write the listing: No space left on device");
  // What could not be written is named.
  for (const auto& [argv, what] :
       {std::pair{std::vector<std::string_view>{"tindrel"}, "the usage text"},
        std::pair{std::vector<std::string_view>{"tindrel", "--help"}, "the help text"},
        std::pair{std::vector<std::string_view>{"tindrel", "-V"}, "the version"},
        std::pair{std::vector<std::string_view>{"tindrel", "s", "9", "r", "0"}, "the message"}}) {
    // The callback appends, so text left from the case before would spoil the starts_with check. A
    // failed write gives kExitFailure in each case, even for the help text, which otherwise ends
    // with kExitListed.
    err.clear();
    EXPECT_EQ(run_tindrel(argv, inputs_for(four_bints()), output), kExitFailure);
    EXPECT_TRUE(
        err.starts_with("tindrel: cannot write " + std::string(what) + ": No space left on device"))
        << err;
  }
}

TEST(Run, HelpAndVersionOnlyAlone) {
  const RunResult help = run_args({"--help"}, untouchable());
  EXPECT_EQ(help.exit_code, kExitListed);
  EXPECT_TRUE(help.out.starts_with(kUsage)) << help.out;
  EXPECT_NE(help.out.find("Exit codes:"), std::string::npos);
  EXPECT_EQ(run_args({"-h"}, untouchable()).out, help.out);
  const RunResult version = run_args({"--version"}, untouchable());
  EXPECT_EQ(version.exit_code, kExitListed);
  // The version macro has to be a string literal, since it is joined to its neighbours at compile
  // time.
  EXPECT_EQ(version.out, "tindrel " TINDREL_VERSION_STRING "\nCopyright 2026 Tindrel developers\n");
  EXPECT_EQ(run_args({"-V"}, untouchable()).out, version.out);
  EXPECT_EQ(help.err + version.err, "");
  // With other arguments they are no options: the usage text as ever.
  for (const auto& args : {std::vector<std::string_view>{"tindrel", "--help", "x"},
                           std::vector<std::string_view>{"tindrel", "--version", "3", "b"}}) {
    const RunResult r = testing::run_capture(args, untouchable());
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.exit_code, kExitUsage);
  }
}

TEST(Run, NumbersReadOnlyInPartAreWarnedOf) {
  // A leading space, a sign, a 0x prefix and leading zeros belong to a number and draw no warning;
  // leftover characters, missing digits and overflow do. Overflow goes by value and not by digit
  // count: 123456789 exceeds 32 bits and becomes FFFFFFFF, while 00000000014 is simply 14.
  const struct {
    std::string_view generation, start, length;
    const char* warning;  // the one line on standard error, or none
  } cases[] = {
      {"3", "0", "14", ""},
      {"+3", " +0x0", "-1", ""},
      {"3x", "0", "14", "the generation \"3x\" is not entirely a decimal number; it was read as 3"},
      {"3", "#0", "14",
       "the start address \"#0\" is not entirely a hexadecimal number; it was read as 0"},
      {"3", "0", "14h",
       "the length \"14h\" is not entirely a hexadecimal number; it was read as 14"},
      {"3", "", "14",
       "the start address \"\" is not entirely a hexadecimal number; it was read as 0"},
      {"3", "0", "0x", "the length \"0x\" is not entirely a hexadecimal number; it was read as 0"},
      {"3", "0", "123456789",
       "the length \"123456789\" is beyond 32 bits; it was read as FFFFFFFF"},
      {"3", "0", "00000000014", ""},
  };
  const RunResult clean = run_args({"syms.o", "3", "rom.bin", "0", "14"}, inputs_for(four_bints()));
  for (const auto& c : cases) {
    const RunResult r =
        run_args({"syms.o", c.generation, "rom.bin", c.start, c.length}, inputs_for(four_bints()));
    EXPECT_EQ(r.exit_code, kExitListed) << c.warning;
    // An empty warning means that standard error must stay empty, not that it goes unchecked.
    EXPECT_EQ(r.err, *c.warning ? "tindrel: warning: " + std::string(c.warning) + "\n" : "");
    // Every row with this length also comes down to generation 3 and start 0, so its listing must
    // equal the clean one: a warning changes nothing on standard output.
    if (c.length == "14") {
      EXPECT_EQ(r.out, clean.out) << c.warning;
    }
  }
}

TEST(Run, AGenerationThatLooksWrongIsWarnedOf) {
  ImageBuilder image = ImageBuilder().prolog("DOMATRIX").bint(1);
  const RunResult early = run_args({"syms.o", "3", "rom.bin", "0"}, inputs_for(image));
  EXPECT_EQ(early.exit_code, kExitListed);
  // Generation 3 lists the unknown prolog as a five-nibble object of its own and stops there, as
  // no length was given. The run still counts as a success, with the doubt voiced only on standard
  // error.
  EXPECT_EQ(early.out, "00000 002B0  DOMATRIX\n");
  EXPECT_EQ(early.err,
            "tindrel: warning: prologs that generation 3 does not know were met and shown as bare "
            "names; the generation may be wrong\n");
  EXPECT_EQ(run_args({"syms.o", "5", "rom.bin", "0"}, inputs_for(image)).err, "");
}

TEST(Run, DiagnosticsAreOneLineWithTheArgumentsBytesEscaped) {
  // Standard output keeps the bytes as typed; standard error escapes them.
  const std::string odd_name = "rom\x1B[31m\n.bin";
  // Each row carries its own inputs, because the last two need an image stored under the odd name
  // and the rejected generation must not open a file. In the first row the leading newline is
  // skipped as white space, and it is the trailing one that draws the warning.
  const struct {
    std::vector<std::string_view> args;
    RunInputs inputs;
    std::string_view err;
  } cases[] = {
      {{"syms.o", "3", "rom.bin", "\n2\n"},
       inputs_for(four_bints()),
       "tindrel: warning: the start address \"\\n2\\n\" is not entirely a hexadecimal number; it "
       "was read as 2\n"},
      {{"syms.o", "\t3\r\\", "rom.bin", "0"},
       inputs_for(four_bints()),
       "tindrel: warning: the generation \"\\t3\\r\\\\\" is not entirely a decimal number; it was "
       "read as 3\n"},
      {{"syms.o", "7\n\x7F\xC3\xA9", "rom.bin", "0"},
       untouchable(),
       "tindrel: the generation must be 1 to 5, not \"7\\n\\x7F\\xC3\\xA9\"\n"},
      {{"syms.o", "3", odd_name, "30"},
       memory_inputs(
           {{"syms.o", testing::standard_linker().bytes()}, {odd_name, four_bints().unpacked()}}),
       "tindrel: start address 30 is past the end of rom\\x1B[31m\\n.bin (28 nibbles)\n"},
      {{"syms.o", "3", odd_name, "0"},
       memory_inputs({{"syms.o", testing::standard_linker().bytes()},
                      {odd_name, std::vector<std::byte>(4, std::byte{1})}}),
       "tindrel: object file rom\\x1B[31m\\n.bin is 4 bytes long; an object file needs at least "
       "5\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string_view> argv = {"tindrel"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = testing::run_capture(argv, c.inputs);
    EXPECT_EQ(r.err, c.err);
    // Index 2 is the object file. Both rows that use the odd name fail on that file, one by its
    // start address (30 is nibble 48 of 40) and one by its size, so both print the raw name.
    if (c.args[2] == odd_name) {
      EXPECT_EQ(r.out, "Object file " + odd_name + " is invalid or not found\n");
    }
  }
}

TEST(Run, TextLimitMessageNamesTheLimitInForce) {
  // Secondaries open inside one another: each line is indented deeper.
  ImageBuilder image;
  for (int i = 0; i < 40; ++i) image.prolog("DOCOL");
  image.zeros(5);
  RunInputs inputs = inputs_for(image);
  // Small enough for the deepening lines to pass it early. Both messages must show 300, which
  // proves that they print the limit set for this run and not a built-in figure.
  inputs.limits.text_bytes = 300;
  const RunResult r = run_args({"syms.o", "3", "rom.bin", "0", "FFFF"}, inputs);
  EXPECT_EQ(r.exit_code, kExitFailure);
  EXPECT_EQ(r.out, "Listing too large to build (over 300 bytes of text)\n");
  EXPECT_TRUE(r.err.starts_with("tindrel: the listing passed its limit of 300 bytes of text"))
      << r.err;
}

}  // namespace
}  // namespace tindrel
