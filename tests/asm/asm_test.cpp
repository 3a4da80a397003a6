/*
 * Checks a disassembler for code stored one nibble per byte, comparing it with tables of expected
 * results. Hex strings are expanded into images, asm_decode turns the nibbles at one address into
 * an instruction, and asm_text renders that as the text a row names. Size, flow and target are
 * checked beside the text in the shared row helper, so a table row is a complete expected
 * decoding. Separate tables cover defined encodings, undefined ones and images that end too early,
 * and sweeps run a single nibble through its 16 values. The last tests drive asm_disassemble,
 * which walks an address range and hands each instruction to a callback.
 */
#include "asm/asm.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tindrel {
namespace {

using enum AsmFlow;
// These aliases only shorten the table rows. The other flows used in the tables, such as falls,
// jump and stop, come in unqualified through the using-enum declaration above.
constexpr AsmFlow rtn = AsmFlow::ret;
constexpr AsmFlow cb = AsmFlow::cond_branch;
constexpr AsmFlow cr = AsmFlow::cond_return;

// The nibbles of `hex` (blanks ignored) placed at `at` in an image that ends
// right after them.
std::vector<std::uint8_t> image_of(std::string_view hex, std::uint32_t at = 0) {
  // The zero filler makes the vector index equal to the address, so nibble 0 of `hex` is found at
  // index `at`. A row standing at 0x1FFFFC therefore builds an image of about two million
  // elements.
  std::vector<std::uint8_t> nibbles(at, 0);
  for (char c : hex) {
    if (c == ' ') continue;
    // Digits map to 0-9 and capitals to 10-15: '7' gives 7 and 'C' gives 12. Lower-case letters
    // don't work, as 'a' would give 42, which is no nibble.
    nibbles.push_back(static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'A' + 10));
  }
  return nibbles;
}

// One expected decoding. Rows leave out the trailing fields they don't need, and those defaults
// are still checked.
struct Case {
  std::string_view hex;
  // Counted in nibbles, blanks in `hex` excluded. An undefined encoding has size 1, while a
  // truncated one takes what is left of the image.
  std::uint32_t size;
  // A test and the branch or return that follows it form one instruction with two statements,
  // joined here by a newline.
  std::string_view text;
  // For tests the flow depends on the offset: a nonzero one reads GOYES and is a cond_branch, a
  // zero one reads RTNYES and is a cond_return.
  AsmFlow flow;
  // Leaving this out asserts that the instruction has no target, since the helper compares the
  // optionals themselves. Returns and computed jumps such as PC=A rely on that.
  std::optional<std::uint32_t> target = std::nullopt;
  std::uint32_t at = 0;  // where the nibbles stand; the image ends after them
};

// Decodes one row and compares every property the row states. The limit passed is the largest
// 32-bit value, so it is the end of the image that bounds the read. Without `names`, targets and
// constants are expected as numbers.
void expect_case(const Case& c, const AsmNames& names = {}) {
  const std::vector<std::uint8_t> image = image_of(c.hex, c.at);
  const AsmInstruction got = asm_decode(image, c.at, 0xFFFFFFFFu, names);
  // The rows of a table share the same checks, so a failure's source line alone would not tell
  // which row broke. The trace adds its nibbles and its address, the latter in decimal.
  SCOPED_TRACE(std::string(c.hex) + " at " + std::to_string(c.at));
  EXPECT_EQ(got.address, c.at);
  EXPECT_EQ(got.size, c.size);
  EXPECT_EQ(asm_text(got), c.text);
  // Comparing the names makes a failure print a word. It is as strict as comparing the enumerators
  // as long as the names differ, which the AsmFlow test at the end pins down.
  EXPECT_EQ(asm_flow_name(got.flow), asm_flow_name(c.flow));
  EXPECT_EQ(got.target, c.target);
}

// Every row of the instruction set at least once, read at address 0 of an
// image holding just its nibbles.
const Case defined_cases[] = {
    {"00", 2, "RTNSXM", rtn},
    {"01", 2, "RTN", rtn},
    {"02", 2, "RTNSC", rtn},
    {"03", 2, "RTNCC", rtn},
    {"04", 2, "SETHEX", falls},
    {"05", 2, "SETDEC", falls},
    {"06", 2, "RSTK=C", falls},
    {"07", 2, "C=RSTK", falls},
    {"08", 2, "CLRST", falls},
    {"09", 2, "C=ST", falls},
    {"0A", 2, "ST=C", falls},
    {"0B", 2, "CSTEX", falls},
    {"0C", 2, "P=P+1", falls},
    {"0D", 2, "P=P-1", falls},
    {"0F", 2, "RTI", rtn},
    {"0E07", 4, "C=C&D   P", falls},
    {"0EF0", 4, "A=A&B   A", falls},
    {"0E3F", 4, "C=C!D   X", falls},
    {"100", 3, "R0=A", falls},
    {"104", 3, "R4=A", falls},
    {"108", 3, "R0=C", falls},
    {"10C", 3, "R4=C", falls},
    {"111", 3, "A=R1", falls},
    {"11A", 3, "C=R2", falls},
    {"123", 3, "AR3EX", falls},
    {"12B", 3, "CR3EX", falls},
    {"130", 3, "D0=A", falls},
    {"137", 3, "CD1EX", falls},
    {"13A", 3, "AD0XS", falls},
    {"13F", 3, "CD1XS", falls},
    {"140", 3, "DAT0=A  A", falls},
    {"142", 3, "A=DAT0  A", falls},
    {"147", 3, "C=DAT1  A", falls},
    {"148", 3, "DAT0=A  B", falls},
    {"14F", 3, "C=DAT1  B", falls},
    {"1506", 4, "DAT0=A  B", falls},
    {"1527", 4, "A=DAT0  W", falls},
    {"1580", 4, "DAT0=A  1", falls},
    {"15C4", 4, "DAT0=C  5", falls},
    {"15FF", 4, "C=DAT1  16", falls},
    {"160", 3, "D0=D0+  1", falls},
    {"16F", 3, "D0=D0+  16", falls},
    {"174", 3, "D1=D1+  5", falls},
    {"189", 3, "D0=D0-  10", falls},
    {"1C0", 3, "D1=D1-  1", falls},
    {"19 12", 4, "D0=(2)  #21", falls},
    {"1A 0010", 6, "D0=(4)  #0100", falls},
    {"1B 12345", 7, "D0=(5)  #54321", falls},
    {"1D 00", 4, "D1=(2)  #00", falls},
    {"1E ABCD", 6, "D1=(4)  #DCBA", falls},
    {"1F 00000", 7, "D1=(5)  #00000", falls},
    {"20", 2, "P=      0", falls},
    {"2F", 2, "P=      15", falls},
    {"30 5", 3, "LC(1)   #5", falls},
    {"34 12345", 7, "LC(5)   #54321", falls},
    {"3F 0123456789ABCDEF", 18, "LC(16)  #FEDCBA9876543210", falls},
    {"400", 3, "RTNC", cr},
    {"420", 3, "NOP3", falls},
    {"450", 3, "GOC     00006", cb, 6},
    {"4F7", 3, "GOC     00080", cb, 0x80},
    {"4FF", 3, "GOC     00000", cb, 0},
    {"408", 3, "GOC     FFF81", cb, 0xFFF81},
    {"500", 3, "RTNNC", cr},
    {"520", 3, "GONC    00003", cb, 3},
    {"5F7", 3, "GONC    00080", cb, 0x80},
    {"6300", 4, "NOP4", falls},
    {"64000", 5, "NOP5", falls},
    {"64001", 4, "GOTO    00005", jump, 5},
    {"6200", 4, "GOTO    00003", jump, 3},
    {"6FF7", 4, "GOTO    00800", jump, 0x800},
    {"6008", 4, "GOTO    FF801", jump, 0xFF801},
    {"7000", 4, "GOSUB   00004", call, 4},
    {"7FFF", 4, "GOSUB   00003", call, 3},
    {"7FF7", 4, "GOSUB   00803", call, 0x803},
    {"7008", 4, "GOSUB   FF804", call, 0xFF804},
    {"800", 3, "OUT=CS", falls},
    {"801", 3, "OUT=C", falls},
    {"802", 3, "A=IN", falls},
    {"803", 3, "C=IN", falls},
    {"804", 3, "UNCNFG", falls},
    {"805", 3, "CONFIG", falls},
    {"806", 3, "C=ID", falls},
    {"807", 3, "SHUTDN", falls},
    {"809", 3, "C+P+1", falls},
    {"80A", 3, "RESET", falls},
    {"80B", 3, "BUSCC", falls},
    {"80E", 3, "SREQ?", falls},
    {"80C5", 4, "C=P     5", falls},
    {"80DF", 4, "P=C     15", falls},
    {"80F0", 4, "CPEX    0", falls},
    {"8080", 4, "INTON", falls},
    {"80810", 5, "RSI", falls},
    {"8082 0 A", 6, "LA(1)   #A", falls},
    {"8082 4 12345", 10, "LA(5)   #54321", falls},
    {"8082 F 0123456789ABCDEF", 21, "LA(16)  #FEDCBA9876543210", falls},
    {"8083", 4, "BUSCB", falls},
    {"808D", 4, "BUSCD", falls},
    {"808F", 4, "INTOFF", falls},
    {"808C", 4, "PC=(A)", computed},
    {"808E", 4, "PC=(C)", computed},
    {"80845", 5, "ABIT=0  5", falls},
    {"8085F", 5, "ABIT=1  15", falls},
    {"80880", 5, "CBIT=0  0", falls},
    {"80899", 5, "CBIT=1  9", falls},
    {"8086 5 A0", 7, "?ABIT=0 5\nGOYES   0000F", cb, 0xF},
    {"8087 0 00", 7, "?ABIT=1 0\nRTNYES", cr},
    {"808A 3 FF", 7, "?CBIT=0 3\nGOYES   00004", cb, 4},
    {"808B F 08", 7, "?CBIT=1 15\nGOYES   FFF85", cb, 0xFFF85},
    {"810", 3, "ASLC", falls},
    {"811", 3, "BSLC", falls},
    {"812", 3, "CSLC", falls},
    {"813", 3, "DSLC", falls},
    {"814", 3, "ASRC", falls},
    {"815", 3, "BSRC", falls},
    {"816", 3, "CSRC", falls},
    {"817", 3, "DSRC", falls},
    {"81C", 3, "ASRB", falls},
    {"81D", 3, "BSRB", falls},
    {"81E", 3, "CSRB", falls},
    {"81F", 3, "DSRB", falls},
    {"818 F09", 6, "A=A+CON A,10", falls},
    {"818 0B0", 6, "D=D-CON P,1", falls},
    {"818 78F", 6, "A=A-CON W,16", falls},
    {"818 223", 6, "C=C+CON XS,4", falls},
    {"819 F0", 5, "ASRB.F  A", falls},
    {"819 23", 5, "DSRB.F  XS", falls},
    {"81A F00", 6, "R0=A.F  A", falls},
    {"81A 008", 6, "R0=C.F  P", falls},
    {"81A 614", 6, "A=R4.F  B", falls},
    {"81A 72C", 6, "CR4EX.F W", falls},
    {"81A 520", 6, "AR0EX.F M", falls},
    {"81B2", 4, "PC=A", computed},
    {"81B3", 4, "PC=C", computed},
    {"81B6", 4, "APCEX", computed},
    {"81B7", 4, "CPCEX", computed},
    {"81B4", 4, "A=PC", falls},
    {"81B5", 4, "C=PC", falls},
    {"821", 3, "XM=0", falls},
    {"822", 3, "SB=0", falls},
    {"824", 3, "SR=0", falls},
    {"828", 3, "MP=0", falls},
    {"82F", 3, "CLRHST", falls},
    {"820", 3, "HS=0    0", falls},
    {"823", 3, "HS=0    3", falls},
    {"82E", 3, "HS=0    14", falls},
    {"831 50", 5, "?XM=0\nGOYES   00008", cb, 8},
    {"832 00", 5, "?SB=0\nRTNYES", cr},
    {"834 10", 5, "?SR=0\nGOYES   00004", cb, 4},
    {"838 10", 5, "?MP=0\nGOYES   00004", cb, 4},
    {"833 10", 5, "?HS=0   3\nGOYES   00004", cb, 4},
    {"83F 10", 5, "?HS=0   15\nGOYES   00004", cb, 4},
    {"843", 3, "ST=0    3", falls},
    {"85F", 3, "ST=1    15", falls},
    {"865 10", 5, "?ST=0   5\nGOYES   00004", cb, 4},
    {"870 00", 5, "?ST=1   0\nRTNYES", cr},
    {"882 10", 5, "?P#     2\nGOYES   00004", cb, 4},
    {"89F 10", 5, "?P=     15\nGOYES   00004", cb, 4},
    {"8A0 10", 5, "?A=B    A\nGOYES   00004", cb, 4},
    {"8AF 00", 5, "?D#0    A\nRTNYES", cr},
    {"8B8 10", 5, "?A>=B   A\nGOYES   00004", cb, 4},
    {"8BF F7", 5, "?D<=C   A\nGOYES   00082", cb, 0x82},
    {"8C 0000", 6, "GOLONG  00002", jump, 2},
    {"8C FFF7", 6, "GOLONG  08001", jump, 0x8001},
    {"8C 0008", 6, "GOLONG  F8002", jump, 0xF8002},
    {"8D B9760", 7, "GOVLNG  0679B", jump, 0x0679B},
    {"8D FFFFF", 7, "GOVLNG  FFFFF", jump, 0xFFFFF},
    {"8E 0000", 6, "GOSUBL  00006", call, 6},
    {"8E FFFF", 6, "GOSUBL  00005", call, 5},
    {"8E 0008", 6, "GOSUBL  F8006", call, 0xF8006},
    {"8F B9760", 7, "GOSBVL  0679B", call, 0x0679B},
    {"962 50", 5, "?A=C    B\nGOYES   00008", cb, 8},
    {"908 10", 5, "?A=0    P\nGOYES   00004", cb, 4},
    {"9F0 00", 5, "?A>B    W\nRTNYES", cr},
    {"9EF 10", 5, "?D<=C   B\nGOYES   00004", cb, 4},
    {"A00", 3, "A=A+B   P", falls},
    {"A3C", 3, "A=A-1   X", falls},
    {"A7F", 3, "D=D-1   W", falls},
    {"A80", 3, "A=0     P", falls},
    {"AFE", 3, "ACEX    W", falls},
    {"B10", 3, "A=A-B   WP", falls},
    {"B9F", 3, "D=-D-1  WP", falls},
    {"BE4", 3, "ASR     B", falls},
    {"C0", 2, "A=A+B   A", falls},
    {"CF", 2, "D=D-1   A", falls},
    {"D0", 2, "A=0     A", falls},
    {"DE", 2, "ACEX    A", falls},
    {"E8", 2, "B=B-A   A", falls},
    {"EC", 2, "A=B-A   A", falls},
    {"F0", 2, "ASL     A", falls},
    {"FC", 2, "A=-A-1  A", falls},
};

// Multi-nibble values are stored lowest nibble first, so "1B 12345" loads #54321. Offsets are
// signed: "408" holds 0x80, or -128, and counts from address 1, giving FFF81. For jumps and
// branches the base is the address of the offset's first nibble (1 for GOTO, 2 for GOLONG, 5 for
// "8086 5 A0", hence 5 + 0xA = 0xF). For GOSUB and GOSUBL it is the address after the instruction,
// so "7FF7" reaches 4 + 0x7FF = 0x803.
TEST(AsmDecode, EveryRow) {
  // Some offsets change the instruction itself. Zero after 4 or 5 gives RTNC or RTNNC, "420" is
  // NOP3 and "6300" is NOP4, while "520" stays an ordinary GONC. "64000" becomes the five-nibble
  // NOP5, but "64001" is a four-nibble GOTO because its fifth nibble isn't 0.
  for (const Case& c : defined_cases) expect_case(c);
}

// A nibble that selects a register, a table entry, a field or a number, run
// through all 16 values: the text for each, "" where the encoding is undefined
// there (one nibble, "NIBHEX  " and the first). The suffix ends every defined
// text.
struct Sweep {
  // Holds exactly one '?' and no blanks, because the test replaces that character in place and
  // takes the string's length as the instruction's size.
  std::string_view pattern;  // '?' stands for the nibble run through
  // Patterns ending in a zero branch offset use "\nRTNYES" here, so the 16 texts need to name only
  // the test itself.
  std::string_view suffix;
  // Indexed by the nibble's value. An entry left off the end would be an empty view and so be read
  // as "undefined here", which is why the tables spell out all 16.
  std::array<std::string_view, 16> texts;
};
// Where one nibble changes the meaning of another, two patterns are needed. In "15?3" the values
// 0-7 read the last 3 as field X, while 8-15 read it as a count of 3 + 1 = 4. In "15?9" the same
// lower half is undefined, as 9 is no field there, and the upper half gives 10. In "A?5" the upper
// half keeps the field order but switches the operation from B=B+B to B=C.
const Sweep sweeps[] = {
    {"C?",
     "",
     {"A=A+B   A", "B=B+C   A", "C=C+A   A", "D=D+C   A", "A=A+A   A", "B=B+B   A", "C=C+C   A",
      "D=D+D   A", "B=B+A   A", "C=C+B   A", "A=A+C   A", "C=C+D   A", "A=A-1   A", "B=B-1   A",
      "C=C-1   A", "D=D-1   A"}},
    {"D?",
     "",
     {"A=0     A", "B=0     A", "C=0     A", "D=0     A", "A=B     A", "B=C     A", "C=A     A",
      "D=C     A", "B=A     A", "C=B     A", "A=C     A", "C=D     A", "ABEX    A", "BCEX    A",
      "ACEX    A", "CDEX    A"}},
    {"E?",
     "",
     {"A=A-B   A", "B=B-C   A", "C=C-A   A", "D=D-C   A", "A=A+1   A", "B=B+1   A", "C=C+1   A",
      "D=D+1   A", "B=B-A   A", "C=C-B   A", "A=A-C   A", "C=C-D   A", "A=B-A   A", "B=C-B   A",
      "C=A-C   A", "D=C-D   A"}},
    {"F?",
     "",
     {"ASL     A", "BSL     A", "CSL     A", "DSL     A", "ASR     A", "BSR     A", "CSR     A",
      "DSR     A", "A=-A    A", "B=-B    A", "C=-C    A", "D=-D    A", "A=-A-1  A", "B=-B-1  A",
      "C=-C-1  A", "D=-D-1  A"}},
    {"8A?00",
     "\nRTNYES",
     {"?A=B    A", "?B=C    A", "?A=C    A", "?C=D    A", "?A#B    A", "?B#C    A", "?A#C    A",
      "?C#D    A", "?A=0    A", "?B=0    A", "?C=0    A", "?D=0    A", "?A#0    A", "?B#0    A",
      "?C#0    A", "?D#0    A"}},
    {"8B?00",
     "\nRTNYES",
     {"?A>B    A", "?B>C    A", "?C>A    A", "?D>C    A", "?A<B    A", "?B<C    A", "?C<A    A",
      "?D<C    A", "?A>=B   A", "?B>=C   A", "?C>=A   A", "?D>=C   A", "?A<=B   A", "?B<=C   A",
      "?C<=A   A", "?D<=C   A"}},
    {"0E0?",
     "",
     {"A=A&B   P", "B=B&C   P", "C=C&A   P", "D=D&C   P", "B=B&A   P", "C=C&B   P", "A=A&C   P",
      "C=C&D   P", "A=A!B   P", "B=B!C   P", "C=C!A   P", "D=D!C   P", "B=B!A   P", "C=C!B   P",
      "A=A!C   P", "C=C!D   P"}},
    {"13?",
     "",
     {"D0=A", "D1=A", "AD0EX", "AD1EX", "D0=C", "D1=C", "CD0EX", "CD1EX", "D0=AS", "D1=AS", "AD0XS",
      "AD1XS", "D0=CS", "D1=CS", "CD0XS", "CD1XS"}},
    {"14?",
     "",
     {"DAT0=A  A", "DAT1=A  A", "A=DAT0  A", "A=DAT1  A", "DAT0=C  A", "DAT1=C  A", "C=DAT0  A",
      "C=DAT1  A", "DAT0=A  B", "DAT1=A  B", "A=DAT0  B", "A=DAT1  B", "DAT0=C  B", "DAT1=C  B",
      "C=DAT0  B", "C=DAT1  B"}},
    {"15?3",
     "",
     {"DAT0=A  X", "DAT1=A  X", "A=DAT0  X", "A=DAT1  X", "DAT0=C  X", "DAT1=C  X", "C=DAT0  X",
      "C=DAT1  X", "DAT0=A  4", "DAT1=A  4", "A=DAT0  4", "A=DAT1  4", "DAT0=C  4", "DAT1=C  4",
      "C=DAT0  4", "C=DAT1  4"}},
    {"15?9",
     "",
     {"", "", "", "", "", "", "", "", "DAT0=A  10", "DAT1=A  10", "A=DAT0  10", "A=DAT1  10",
      "DAT0=C  10", "DAT1=C  10", "C=DAT0  10", "C=DAT1  10"}},
    {"0E?0",
     "",
     {"A=A&B   P", "A=A&B   WP", "A=A&B   XS", "A=A&B   X", "A=A&B   S", "A=A&B   M", "A=A&B   B",
      "A=A&B   W", "", "", "", "", "", "", "", "A=A&B   A"}},
    {"9?000",
     "\nRTNYES",
     {"?A=B    P", "?A=B    WP", "?A=B    XS", "?A=B    X", "?A=B    S", "?A=B    M", "?A=B    B",
      "?A=B    W", "?A>B    P", "?A>B    WP", "?A>B    XS", "?A>B    X", "?A>B    S", "?A>B    M",
      "?A>B    B", "?A>B    W"}},
    {"A?5",
     "",
     {"B=B+B   P", "B=B+B   WP", "B=B+B   XS", "B=B+B   X", "B=B+B   S", "B=B+B   M", "B=B+B   B",
      "B=B+B   W", "B=C     P", "B=C     WP", "B=C     XS", "B=C     X", "B=C     S", "B=C     M",
      "B=C     B", "B=C     W"}},
    {"B?5",
     "",
     {"B=B+1   P", "B=B+1   WP", "B=B+1   XS", "B=B+1   X", "B=B+1   S", "B=B+1   M", "B=B+1   B",
      "B=B+1   W", "BSR     P", "BSR     WP", "BSR     XS", "BSR     X", "BSR     S", "BSR     M",
      "BSR     B", "BSR     W"}},
    {"10?",
     "",
     {"R0=A", "R1=A", "R2=A", "R3=A", "R4=A", "", "", "", "R0=C", "R1=C", "R2=C", "R3=C", "R4=C",
      "", "", ""}},
    {"11?",
     "",
     {"A=R0", "A=R1", "A=R2", "A=R3", "A=R4", "", "", "", "C=R0", "C=R1", "C=R2", "C=R3", "C=R4",
      "", "", ""}},
    {"12?",
     "",
     {"AR0EX", "AR1EX", "AR2EX", "AR3EX", "AR4EX", "", "", "", "CR0EX", "CR1EX", "CR2EX", "CR3EX",
      "CR4EX", "", "", ""}},
    {"81A?00",
     "",
     {"R0=A.F  P", "R0=A.F  WP", "R0=A.F  XS", "R0=A.F  X", "R0=A.F  S", "R0=A.F  M", "R0=A.F  B",
      "R0=A.F  W", "", "", "", "", "", "", "", "R0=A.F  A"}},
    {"81AF?0",
     "",
     {"R0=A.F  A", "A=R0.F  A", "AR0EX.F A", "", "", "", "", "", "", "", "", "", "", "", "", ""}},
    {"81A21?",
     "",
     {"A=R0.F  XS", "A=R1.F  XS", "A=R2.F  XS", "A=R3.F  XS", "A=R4.F  XS", "", "", "",
      "C=R0.F  XS", "C=R1.F  XS", "C=R2.F  XS", "C=R3.F  XS", "C=R4.F  XS", "", "", ""}},
    {"818?00",
     "",
     {"A=A+CON P,1", "A=A+CON WP,1", "A=A+CON XS,1", "A=A+CON X,1", "A=A+CON S,1", "A=A+CON M,1",
      "A=A+CON B,1", "A=A+CON W,1", "", "", "", "", "", "", "", "A=A+CON A,1"}},
    {"818F?0",
     "",
     {"A=A+CON A,1", "B=B+CON A,1", "C=C+CON A,1", "D=D+CON A,1", "", "", "", "", "A=A-CON A,1",
      "B=B-CON A,1", "C=C-CON A,1", "D=D-CON A,1", "", "", "", ""}},
    {"818F0?",
     "",
     {"A=A+CON A,1", "A=A+CON A,2", "A=A+CON A,3", "A=A+CON A,4", "A=A+CON A,5", "A=A+CON A,6",
      "A=A+CON A,7", "A=A+CON A,8", "A=A+CON A,9", "A=A+CON A,10", "A=A+CON A,11", "A=A+CON A,12",
      "A=A+CON A,13", "A=A+CON A,14", "A=A+CON A,15", "A=A+CON A,16"}},
    {"819?0",
     "",
     {"ASRB.F  P", "ASRB.F  WP", "ASRB.F  XS", "ASRB.F  X", "ASRB.F  S", "ASRB.F  M", "ASRB.F  B",
      "ASRB.F  W", "", "", "", "", "", "", "", "ASRB.F  A"}},
    {"819F?",
     "",
     {"ASRB.F  A", "BSRB.F  A", "CSRB.F  A", "DSRB.F  A", "", "", "", "", "", "", "", "", "", "",
      "", ""}},
    {"82?",
     "",
     {"HS=0    0", "XM=0", "SB=0", "HS=0    3", "SR=0", "HS=0    5", "HS=0    6", "HS=0    7",
      "MP=0", "HS=0    9", "HS=0    10", "HS=0    11", "HS=0    12", "HS=0    13", "HS=0    14",
      "CLRHST"}},
    {"83?00",
     "\nRTNYES",
     {"?HS=0   0", "?XM=0", "?SB=0", "?HS=0   3", "?SR=0", "?HS=0   5", "?HS=0   6", "?HS=0   7",
      "?MP=0", "?HS=0   9", "?HS=0   10", "?HS=0   11", "?HS=0   12", "?HS=0   13", "?HS=0   14",
      "?HS=0   15"}},
    {"2?",
     "",
     {"P=      0", "P=      1", "P=      2", "P=      3", "P=      4", "P=      5", "P=      6",
      "P=      7", "P=      8", "P=      9", "P=      10", "P=      11", "P=      12", "P=      13",
      "P=      14", "P=      15"}},
    {"16?",
     "",
     {"D0=D0+  1", "D0=D0+  2", "D0=D0+  3", "D0=D0+  4", "D0=D0+  5", "D0=D0+  6", "D0=D0+  7",
      "D0=D0+  8", "D0=D0+  9", "D0=D0+  10", "D0=D0+  11", "D0=D0+  12", "D0=D0+  13",
      "D0=D0+  14", "D0=D0+  15", "D0=D0+  16"}},
    {"8086?00",
     "\nRTNYES",
     {"?ABIT=0 0", "?ABIT=0 1", "?ABIT=0 2", "?ABIT=0 3", "?ABIT=0 4", "?ABIT=0 5", "?ABIT=0 6",
      "?ABIT=0 7", "?ABIT=0 8", "?ABIT=0 9", "?ABIT=0 10", "?ABIT=0 11", "?ABIT=0 12", "?ABIT=0 13",
      "?ABIT=0 14", "?ABIT=0 15"}},
};

// Covers gaps that single rows could miss, such as register numbers 5-7 and 13-15 in "10?", by
// requiring a result for each value, defined or not.
TEST(AsmDecode, EveryValueOfAVaryingNibble) {
  for (const Sweep& sweep : sweeps) {
    for (std::uint32_t v = 0; v < 16; ++v) {
      std::string hex(sweep.pattern);
      // With v = 12, "8A?00" becomes "8AC00", whose expected text is entry 12 plus the suffix:
      // "?A#0    A", a newline, then "RTNYES".
      hex[hex.find('?')] = "0123456789ABCDEF"[v];
      const std::string_view text = sweep.texts[v];
      const bool defined = !text.empty();
      // The image is a temporary that is destroyed when this statement ends, so the calls below
      // must get their answers from `got` alone.
      const AsmInstruction got = asm_decode(image_of(hex), 0, 0xFFFFFFFFu);
      SCOPED_TRACE(hex);
      // An undefined encoding shows its first nibble only, whatever the length of the pattern:
      // "105" gives "NIBHEX  1".
      EXPECT_EQ(asm_text(got), defined ? std::string(text) + std::string(sweep.suffix)
                                       : "NIBHEX  " + hex.substr(0, 1));
      // Size 1 for undefined input lets a sweep try again at the very next nibble instead of
      // skipping the whole pattern.
      EXPECT_EQ(got.size, defined ? hex.size() : 1u);
      // Only the split between stop and the other flows is checked here. Which flow a defined
      // encoding has is left to the full rows.
      EXPECT_EQ(got.flow == stop, !defined);
    }
  }
}

// Each undefined pattern: one nibble, known as soon as the deciding nibble is
// read, even when the instruction would run past the image's end.
const Case undefined_cases[] = {
    {"0E8", 1, "NIBHEX  0", stop},    {"0EE0", 1, "NIBHEX  0", stop},
    {"105", 1, "NIBHEX  1", stop},    {"107", 1, "NIBHEX  1", stop},
    {"10D", 1, "NIBHEX  1", stop},    {"10F", 1, "NIBHEX  1", stop},
    {"116", 1, "NIBHEX  1", stop},    {"11E", 1, "NIBHEX  1", stop},
    {"125", 1, "NIBHEX  1", stop},    {"12F", 1, "NIBHEX  1", stop},
    {"1508", 1, "NIBHEX  1", stop},   {"157F", 1, "NIBHEX  1", stop},
    {"80811", 1, "NIBHEX  8", stop},  {"8081F", 1, "NIBHEX  8", stop},
    {"8188", 1, "NIBHEX  8", stop},   {"818E", 1, "NIBHEX  8", stop},
    {"81804", 1, "NIBHEX  8", stop},  {"81807", 1, "NIBHEX  8", stop},
    {"8180C", 1, "NIBHEX  8", stop},  {"8180F", 1, "NIBHEX  8", stop},
    {"8198", 1, "NIBHEX  8", stop},   {"819E", 1, "NIBHEX  8", stop},
    {"81904", 1, "NIBHEX  8", stop},  {"8190F", 1, "NIBHEX  8", stop},
    {"81A9", 1, "NIBHEX  8", stop},   {"81AE", 1, "NIBHEX  8", stop},
    {"81A03", 1, "NIBHEX  8", stop},  {"81A0F", 1, "NIBHEX  8", stop},
    {"81A005", 1, "NIBHEX  8", stop}, {"81A017", 1, "NIBHEX  8", stop},
    {"81A02D", 1, "NIBHEX  8", stop}, {"81A00F", 1, "NIBHEX  8", stop},
    {"81B0", 1, "NIBHEX  8", stop},   {"81B1", 1, "NIBHEX  8", stop},
    {"81B8", 1, "NIBHEX  8", stop},   {"81BF", 1, "NIBHEX  8", stop},
};

// Separates "undefined" from "cut short". In "0E8" the third nibble is no valid field, so the
// answer is one nibble of data although a complete instruction of this group has four. "0E0" is
// just as short but still open, so the truncated rows expect all three of its nibbles. Decoding
// must therefore judge each nibble as it is read, before asking whether the rest is there.
TEST(AsmDecode, UndefinedPatterns) {
  for (const Case& c : undefined_cases) expect_case(c);
}

// The image ends before the instruction is complete and before it is known
// to be undefined: every nibble left, in address order.
const Case truncated_cases[] = {
    {"0", 1, "NIBHEX  0", stop},
    {"8", 1, "NIBHEX  8", stop},
    {"0E", 2, "NIBHEX  0E", stop},
    {"0E0", 3, "NIBHEX  0E0", stop},
    {"10", 2, "NIBHEX  10", stop},
    {"15", 2, "NIBHEX  15", stop},
    {"150", 3, "NIBHEX  150", stop},
    {"3", 1, "NIBHEX  3", stop},
    {"341234", 6, "NIBHEX  341234", stop},
    {"640", 3, "NIBHEX  640", stop},
    {"6400", 4, "GOTO    00005", jump, 5},  // complete: no fifth nibble to make a NOP5
    {"8FB976", 6, "NIBHEX  8FB976", stop},
    {"8180", 4, "NIBHEX  8180", stop},
    {"81A00", 5, "NIBHEX  81A00", stop},
    {"8081", 4, "NIBHEX  8081", stop},
    {"8086 5A", 6, "NIBHEX  80865A", stop},
    {"9625", 4, "NIBHEX  9625", stop},
    {"8082 F 0123456789ABCDE", 20, "NIBHEX  8082F0123456789ABCDE", stop},
    {"8082", 4, "NIBHEX  8082", stop},
    {"3F 0123456789ABCDE", 17, "NIBHEX  3F0123456789ABCDE", stop},
    {"7FF", 3, "NIBHEX  7FF", stop},
    {"8C FFF", 5, "NIBHEX  8CFFF", stop},
    {"83F 0", 4, "NIBHEX  83F0", stop},
    {"818 F0", 5, "NIBHEX  818F0", stop},
    {"819 F", 4, "NIBHEX  819F", stop},
    {"81A F2", 5, "NIBHEX  81AF2", stop},
    {"81B", 3, "NIBHEX  81B", stop},
    {"1B 1234", 6, "NIBHEX  1B1234", stop},
};

// Here the size is whatever remains, even when just one nibble is wanting: LA(16) needs 21
// nibbles, and the row with 20 yields all 20 as data. "6400" shows the exception: a missing fifth
// nibble only rules out NOP5, and the four present already make a GOTO to 1 + 4 = 5.
TEST(AsmDecode, TruncatedAtTheImageEnd) {
  for (const Case& c : truncated_cases) expect_case(c);
}

// The third argument of asm_decode is an exclusive end address, not a length.
TEST(AsmDecode, EndLimitTruncatesLikeTheImageEnd) {
  // The three instructions start at addresses 0, 7 and 12, and the image is 19 nibbles long.
  const std::vector<std::uint8_t> image = image_of("8FB9760 64000 3412345");
  // Limit 4 leaves nibbles 0-3 of a seven-nibble GOSBVL, so they come back as data just as if the
  // image stopped there.
  const AsmInstruction cut = asm_decode(image, 0, 4);
  EXPECT_EQ(asm_text(cut), "NIBHEX  8FB9");
  EXPECT_EQ(cut.size, 4u);
  EXPECT_EQ(cut.flow, stop);
  // The nibble at the limit is not read: no NOP5 without it.
  const AsmInstruction go = asm_decode(image, 7, 11);
  // The offset 4 counts from address 8, after the opcode nibble at 7, so the target is 8 + 4 =
  // 0xC.
  EXPECT_EQ(asm_text(go), "GOTO    0000C");
  EXPECT_EQ(go.size, 4u);
  // Raising the limit by one lets the 0 at address 11 be read, and the same start now gives the
  // five-nibble NOP5.
  EXPECT_EQ(asm_text(asm_decode(image, 7, 12)), "NOP5");
  // A limit past the image is the image's end.
  EXPECT_EQ(asm_text(asm_decode(image, 12, 100)), "LC(5)   #54321");
  // Addresses 12-17 hold six of the seven nibbles of LC(5), one short of complete.
  EXPECT_EQ(asm_text(asm_decode(image, 12, 18)), "NIBHEX  341234");
  // Address 19 is just past the last nibble. Starting there is allowed and gives an empty
  // instruction of size 0. A loop that advances by size must therefore test for the end itself, as
  // it would not move on from here.
  const AsmInstruction none = asm_decode(image, 19, 100);
  EXPECT_EQ(none.size, 0u);
  EXPECT_EQ(none.flow, stop);
  EXPECT_EQ(asm_text(none), "");
}

// Relative targets wrap within the 2^20-nibble bank of their base; absolute
// ones are the value as it stands, in any bank.
TEST(AsmDecode, TargetsWrapWithinTheirBank) {
  // The last value is the address of the row. "6F70" at 0xFFFF0 has offset 0x7F and base 0xFFFF1;
  // the sum 0x100070 leaves bank 0 and wraps to 00070. At 0x1FFFFC the same nibbles stay in bank 1
  // and give 10007C. Hex targets have at least five digits and grow to six outside bank 0.
  const Case cases[] = {
      {"6F70", 4, "GOTO    00070", jump, 0x70, 0xFFFF0},
      {"6FFF", 4, "GOTO    100000", jump, 0x100000, 0x100000},
      {"6008", 4, "GOTO    1FF801", jump, 0x1FF801, 0x100000},
      {"6F70", 4, "GOTO    10007C", jump, 0x10007C, 0x1FFFFC},
      {"4FF", 3, "GOC     100000", cb, 0x100000, 0x100000},
      {"8C 0008", 6, "GOLONG  1F8002", jump, 0x1F8002, 0x100000},
      {"8E FFFF", 6, "GOSUBL  100005", call, 0x100005, 0x100000},
      {"8A0 FF", 5, "?A=B    A\nGOYES   100002", cb, 0x100002, 0x100000},
      {"8D 00000", 7, "GOVLNG  00000", jump, 0, 0x100000},
      {"8F FFFFF", 7, "GOSBVL  FFFFF", call, 0xFFFFF, 0x200000},
      // A base past the instruction wraps within the instruction's bank too:
      // an image of one bank never has a target beyond it.
      {"7000", 4, "GOSUB   00000", call, 0, 0xFFFFC},
      {"7FF7", 4, "GOSUB   007FF", call, 0x7FF, 0xFFFFC},
      {"8E 0001", 6, "GOSUBL  01000", call, 0x1000, 0xFFFFA},
      {"7000 00", 4, "GOSUB   00000", call, 0, 0xFFFFC},
      {"7000", 4, "GOSUB   100000", call, 0x100000, 0x1FFFFC},
      {"8E FFFF", 6, "GOSUBL  1FFFFF", call, 0x1FFFFF, 0x1FFFFA},
  };
  // For calls at the end of a bank the instruction's own address decides the bank, not the base.
  // "7000" at 0xFFFFC has base 0x100000, yet its target is 0. The "7000 00" row repeats this with
  // nibbles beyond the bank, showing that the length of the image plays no part.
  for (const Case& c : cases) expect_case(c);
}

// Names from the caller's lookup for targets of every kind and 5-nibble
// constants; names may hold any byte, and a test's statements stay split
// where the text put them.
TEST(AsmDecode, NamesForTargetsAndConstants) {
  using namespace std::string_view_literals;
  // 0x04321 and 0x00021 are in the table so that the LC(4), D0=(4) and D0=(2) rows prove
  // something: without these entries they would pass even if narrower constants were looked up.
  // 0x00800 is absent to show a target falling back to its number. The sv suffix keeps the zero
  // byte in "L\0X"; a plain literal would end at it and leave just "L".
  const std::map<std::uint32_t, std::string_view> table = {
      {0x0679B, "SAVPTR"}, {0x00004, "L\0X"sv}, {0x54321, "CONST"}, {0x0000F, "odd\nname"},
      {0x04321, "FOUR"},   {0x00006, "G"},      {0x00021, "TWO"},   {0x00080, "LOW"},
  };
  // The return type must be written out, because the two return statements have different types
  // and none could be deduced. An empty result means "no name", and the number is printed instead.
  const auto lookup = [&](std::uint32_t value) -> std::optional<std::string_view> {
    const auto it = table.find(value);
    if (it == table.end()) return std::nullopt;
    return it->second;
  };
  // `lookup` refers to `table`, and both are locals that last until the test ends, which covers
  // each use of `names` below.
  const AsmNames names = asm_names(lookup);
  // A name is written after '=' and replaces the whole number, including the '#' of a constant:
  // "#54321" becomes "=CONST".
  const Case cases[] = {
      {"8F B9760", 7, "GOSBVL  =SAVPTR", call, 0x0679B},
      {"8D B9760", 7, "GOVLNG  =SAVPTR", jump, 0x0679B},
      {"7000", 4, "GOSUB   =L\0X"sv, call, 4},
      {"450", 3, "GOC     =G", cb, 6},
      {"6FF7", 4, "GOTO    00800", jump, 0x800},
      {"5F7", 3, "GONC    =LOW", cb, 0x80},
      {"8E 0000", 6, "GOSUBL  =G", call, 6},
      {"8A0 10", 5, "?A=B    A\nGOYES   =L\0X"sv, cb, 4},
      {"8086 5 A0", 7, "?ABIT=0 5\nGOYES   =odd\nname", cb, 0xF},
      {"34 12345", 7, "LC(5)   =CONST", falls},
      {"8082 4 12345", 10, "LA(5)   =CONST", falls},
      {"1B 12345", 7, "D0=(5)  =CONST", falls},
      {"1F 12345", 7, "D1=(5)  =CONST", falls},
      // Constants of other widths are never names.
      {"33 1234", 6, "LC(4)   #4321", falls},
      {"1A 1234", 6, "D0=(4)  #4321", falls},
      {"19 12", 4, "D0=(2)  #21", falls},
  };
  for (const Case& c : cases) expect_case(c, names);

  // The name for target 0xF contains a newline, so splitting asm_text at newlines would give three
  // pieces for two statements. The checks below read the parts separately instead.
  const std::vector<std::uint8_t> image = image_of("8086 5 A0");
  const AsmInstruction test = asm_decode(image, 0, 7, names);
  EXPECT_EQ(asm_first_head(test), "?ABIT=0 5");
  // The head stops after '=', and the name is kept apart in the instruction. First head, newline,
  // second head and name together give the full text of the matching row above.
  EXPECT_EQ(asm_second_head(test), "GOYES   =");
  EXPECT_EQ(test.name, "odd\nname");
  const AsmInstruction plain = asm_decode(image_of("8F B9760"), 0, 7, names);
  // With a single statement, the '=' that introduces the name ends the first head instead of the
  // second.
  EXPECT_FALSE(asm_has_second(plain));
  EXPECT_EQ(asm_first_head(plain), "GOSBVL  =");
}

// The examples of the instruction set's text, as one sweep each.
TEST(AsmDisassemble, Examples) {
  // A whole image with the complete list of instructions a sweep should report, so extra or
  // missing ones fail too.
  struct Example {
    std::string_view hex;
    std::vector<std::pair<std::uint32_t, std::string_view>> rows;  // address, text
  };
  // In "0 E 8" the undefined pattern uses up one nibble, and the sweep goes on at address 1, where
  // "E8" is a valid instruction by itself.
  const Example examples[] = {
      {"00 0E 07", {{0, "RTNSXM"}, {2, "C=C&D   P"}}},
      {"3 4 12345", {{0, "LC(5)   #54321"}}},
      {"9 6 2 5 0", {{0, "?A=C    B\nGOYES   00008"}}},
      {"8 F B9760", {{0, "GOSBVL  0679B"}}},
      {"8 0 8 6 5 A 0", {{0, "?ABIT=0 5\nGOYES   0000F"}}},
      {"0 E 8", {{0, "NIBHEX  0"}, {1, "B=B-A   A"}}},
  };
  for (const Example& example : examples) {
    const std::vector<std::uint8_t> image = image_of(example.hex);
    std::vector<std::pair<std::uint32_t, std::string>> got;
    // This callback returns nothing, in which case the sweep runs to the end. Address and text are
    // copied out, as the instruction is only a reference passed to the callback.
    asm_disassemble(image, 0, 0xFFFFFFFFu, {}, [&](const AsmInstruction& instruction) {
      got.emplace_back(instruction.address, asm_text(instruction));
    });
    // Must be ASSERT rather than EXPECT: the loop below indexes `rows` by the length of `got`, and
    // would read past its end if the sweep reported too many.
    ASSERT_EQ(got.size(), example.rows.size()) << example.hex;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, example.rows[i].first) << example.hex;
      EXPECT_EQ(got[i].second, example.rows[i].second) << example.hex;
    }
  }
}

// The instructions start at 0, 2, 4 and 11, and the image ends at 13.
TEST(AsmDisassemble, SweepsFromStartToTheLimitAndMayStop) {
  const std::vector<std::uint8_t> image = image_of("01 20 8FB9760 C0");
  std::vector<std::string> texts;
  // From 2 up to 8 there is room for P= and four nibbles of the GOSBVL at 4. The limit cuts that
  // instruction into data; it isn't dropped or read past the limit.
  asm_disassemble(image, 2, 8, {}, [&](const AsmInstruction& instruction) {
    texts.push_back(asm_text(instruction));
  });
  EXPECT_EQ(texts, (std::vector<std::string>{"P=      0", "NIBHEX  8FB9"}));

  texts.clear();
  asm_disassemble(image, 0, 0xFFFFFFFFu, {}, [&](const AsmInstruction& instruction) {
    texts.push_back(asm_text(instruction));
    // Returning false ends the sweep, but only after this instruction has been handed over. The
    // GOSBVL is therefore in the list, and the "C0" at address 11 is not.
    return instruction.flow != call;
  });
  EXPECT_EQ(texts, (std::vector<std::string>{"RTN", "P=      0", "GOSBVL  0679B"}));

  int visits = 0;
  // Starting at the image's end, like the empty range 5 to 5 below, must make no callback at all,
  // not even one with an empty instruction of size 0 like the one asm_decode returns there.
  asm_disassemble(image, 13, 0xFFFFFFFFu, {}, [&](const AsmInstruction&) { ++visits; });
  asm_disassemble(image, 5, 5, {}, [&](const AsmInstruction&) { ++visits; });
  EXPECT_EQ(visits, 0);
}

// These words are also what expect_case compares, so two flows sharing a name would weaken the
// table tests without making them fail. Here each of the eight is held to its own word.
TEST(AsmFlow, Names) {
  EXPECT_EQ(asm_flow_name(falls), "falls");
  EXPECT_EQ(asm_flow_name(cb), "cond-branch");
  EXPECT_EQ(asm_flow_name(jump), "jump");
  EXPECT_EQ(asm_flow_name(call), "call");
  EXPECT_EQ(asm_flow_name(rtn), "return");
  EXPECT_EQ(asm_flow_name(cr), "cond-return");
  EXPECT_EQ(asm_flow_name(computed), "computed");
  EXPECT_EQ(asm_flow_name(stop), "stop");
}

}  // namespace
}  // namespace tindrel
