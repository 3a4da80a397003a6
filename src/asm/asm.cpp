#include "asm/asm.h"

namespace tindrel {
namespace {

// How a row reads the nibbles after its prefix and what it prints of them.
enum class AsmForm : std::uint8_t {
  fixed,        // the opcode alone
  decimal,      // a nibble n, printed in decimal
  count,        // a nibble k, printed as k+1
  constant,     // the rest of the row, printed as "#" and its digits reversed
  load,         // LC / LA: k, then k+1 digits
  table,        // table[x], the row's text as the modifier
  field_table,  // f, then table[x], modifier the field
  pair,         // a, then (a<8 ? table : table_high)[x], modifier FIELD[a&7]
  regs,         // r, filling the row's template
  field_regs,   // f, x choosing a template of the table, r
  mem_ab,       // x: MEM[x&7], modifier A or B
  mem_fk,       // x, then a field (x<8) or a count (x>=8)
  hs,           // n: a named status bit from the table, else the row's text and n
  con,          // f, x from the table, k: modifier "field,k+1"
  relative,     // a signed offset ending the row
  absolute,     // a 5-nibble address ending the row
};

enum class AsmTableId : std::uint8_t {
  none,
  add,
  move,
  sub,
  shift,
  teq,
  tord,
  logic,
  mem,
  ptr,
  con_ops,
  srb_field,
  regs_field,
  hs_clear,
  hs_test,
  tables,  // how many there are
};
using AsmTable = std::array<std::string_view, 16>;

// Register tables, indexed by the selecting nibble; an empty entry is
// undefined there. In templates '@' is the register number and '*' A or C.
constexpr std::array<AsmTable, static_cast<std::size_t>(AsmTableId::tables)> asm_tables{{
    AsmTable{},
    {"A=A+B", "B=B+C", "C=C+A", "D=D+C", "A=A+A", "B=B+B", "C=C+C", "D=D+D", "B=B+A", "C=C+B",
     "A=A+C", "C=C+D", "A=A-1", "B=B-1", "C=C-1", "D=D-1"},
    {"A=0", "B=0", "C=0", "D=0", "A=B", "B=C", "C=A", "D=C", "B=A", "C=B", "A=C", "C=D", "ABEX",
     "BCEX", "ACEX", "CDEX"},
    {"A=A-B", "B=B-C", "C=C-A", "D=D-C", "A=A+1", "B=B+1", "C=C+1", "D=D+1", "B=B-A", "C=C-B",
     "A=A-C", "C=C-D", "A=B-A", "B=C-B", "C=A-C", "D=C-D"},
    {"ASL", "BSL", "CSL", "DSL", "ASR", "BSR", "CSR", "DSR", "A=-A", "B=-B", "C=-C", "D=-D",
     "A=-A-1", "B=-B-1", "C=-C-1", "D=-D-1"},
    {"?A=B", "?B=C", "?A=C", "?C=D", "?A#B", "?B#C", "?A#C", "?C#D", "?A=0", "?B=0", "?C=0", "?D=0",
     "?A#0", "?B#0", "?C#0", "?D#0"},
    {"?A>B", "?B>C", "?C>A", "?D>C", "?A<B", "?B<C", "?C<A", "?D<C", "?A>=B", "?B>=C", "?C>=A",
     "?D>=C", "?A<=B", "?B<=C", "?C<=A", "?D<=C"},
    {"A=A&B", "B=B&C", "C=C&A", "D=D&C", "B=B&A", "C=C&B", "A=A&C", "C=C&D", "A=A!B", "B=B!C",
     "C=C!A", "D=D!C", "B=B!A", "C=C!B", "A=A!C", "C=C!D"},
    {"DAT0=A", "DAT1=A", "A=DAT0", "A=DAT1", "DAT0=C", "DAT1=C", "C=DAT0", "C=DAT1"},
    {"D0=A", "D1=A", "AD0EX", "AD1EX", "D0=C", "D1=C", "CD0EX", "CD1EX", "D0=AS", "D1=AS", "AD0XS",
     "AD1XS", "D0=CS", "D1=CS", "CD0XS", "CD1XS"},
    {"A=A+CON", "B=B+CON", "C=C+CON", "D=D+CON", "", "", "", "", "A=A-CON", "B=B-CON", "C=C-CON",
     "D=D-CON"},
    {"ASRB.F", "BSRB.F", "CSRB.F", "DSRB.F"},
    {"R@=*.F", "*=R@.F", "*R@EX.F"},
    {"", "XM=0", "SB=0", "", "SR=0", "", "", "", "MP=0", "", "", "", "", "", "", "CLRHST"},
    {"", "?XM=0", "?SB=0", "", "?SR=0", "", "", "", "?MP=0"},
}};

constexpr std::array<std::string_view, 8> asm_fields = {"P", "WP", "XS", "X", "S", "M", "B", "W"};

// Offsets that make a branch row another instruction: a return when the
// carry test holds, or a NOP that jumps over itself.
struct AsmSpecial {
  std::uint32_t offset;
  std::string_view text;
  AsmFlow flow;
  bool zero_after;  // only when the nibble after the row is 0, which it then takes
};
constexpr auto asm_specials = std::to_array<AsmSpecial>({
    {0x00, "RTNC", AsmFlow::cond_return, false},
    {0x02, "NOP3", AsmFlow::falls, false},
    {0x00, "RTNNC", AsmFlow::cond_return, false},
    {0x003, "NOP4", AsmFlow::falls, false},
    {0x004, "NOP5", AsmFlow::falls, true},
});

struct AsmRow {
  std::string_view prefix;  // the fixed nibbles, in hex: the row's path in the trie
  AsmForm form = AsmForm::fixed;
  std::uint8_t length = 0;  // nibbles; for a load, before its digits
  AsmFlow flow = AsmFlow::falls;
  std::string_view text;  // the opcode, a template, or a table row's modifier
  AsmTableId table = AsmTableId::none;
  AsmTableId table_high = AsmTableId::none;
  bool test = false;         // two offset nibbles follow: GOYES or RTNYES
  bool base_at_end = false;  // a relative offset counts from the row's end, not from itself
  std::uint8_t special_at = 0;
  std::uint8_t special_count = 0;
};

using enum AsmForm;
using enum AsmTableId;

constexpr AsmRow op(std::string_view prefix, std::uint8_t length, std::string_view text,
                    AsmFlow flow = AsmFlow::falls) {
  return {.prefix = prefix, .form = fixed, .length = length, .flow = flow, .text = text};
}
constexpr AsmRow with(std::string_view prefix, AsmForm form, std::uint8_t length,
                      std::string_view text, AsmTableId table = none,
                      AsmTableId table_high = none) {
  return {.prefix = prefix,
          .form = form,
          .length = length,
          .text = text,
          .table = table,
          .table_high = table_high};
}
constexpr AsmRow test(AsmRow row) {
  row.test = true;
  row.flow = AsmFlow::cond_branch;
  return row;
}
constexpr AsmRow branch(std::string_view prefix, AsmForm form, std::uint8_t length,
                        std::string_view text, AsmFlow flow, bool base_at_end = false,
                        std::uint8_t special_at = 0, std::uint8_t special_count = 0) {
  return {.prefix = prefix,
          .form = form,
          .length = length,
          .flow = flow,
          .text = text,
          .base_at_end = base_at_end,
          .special_at = special_at,
          .special_count = special_count};
}

constexpr AsmFlow R = AsmFlow::ret;
constexpr AsmFlow CO = AsmFlow::computed;

// The instruction set, one row per encoding, in the order of its reference.
constexpr auto asm_rows = std::to_array<AsmRow>({
    op("00", 2, "RTNSXM", R),
    op("01", 2, "RTN", R),
    op("02", 2, "RTNSC", R),
    op("03", 2, "RTNCC", R),
    op("04", 2, "SETHEX"),
    op("05", 2, "SETDEC"),
    op("06", 2, "RSTK=C"),
    op("07", 2, "C=RSTK"),
    op("08", 2, "CLRST"),
    op("09", 2, "C=ST"),
    op("0A", 2, "ST=C"),
    op("0B", 2, "CSTEX"),
    op("0C", 2, "P=P+1"),
    op("0D", 2, "P=P-1"),
    op("0F", 2, "RTI", R),
    with("0E", field_table, 4, "", logic),
    with("10", regs, 3, "R@=*"),
    with("11", regs, 3, "*=R@"),
    with("12", regs, 3, "*R@EX"),
    with("13", table, 3, "", ptr),
    with("14", mem_ab, 3, "", mem),
    with("15", mem_fk, 4, "", mem),
    with("16", count, 3, "D0=D0+"),
    with("17", count, 3, "D1=D1+"),
    with("18", count, 3, "D0=D0-"),
    with("1C", count, 3, "D1=D1-"),
    with("19", constant, 4, "D0=(2)"),
    with("1A", constant, 6, "D0=(4)"),
    with("1B", constant, 7, "D0=(5)"),
    with("1D", constant, 4, "D1=(2)"),
    with("1E", constant, 6, "D1=(4)"),
    with("1F", constant, 7, "D1=(5)"),
    with("2", decimal, 2, "P="),
    with("3", load, 2, "LC"),
    branch("4", relative, 3, "GOC", AsmFlow::cond_branch, false, 0, 2),
    branch("5", relative, 3, "GONC", AsmFlow::cond_branch, false, 2, 1),
    branch("6", relative, 4, "GOTO", AsmFlow::jump, false, 3, 2),
    branch("7", relative, 4, "GOSUB", AsmFlow::call, true),
    op("800", 3, "OUT=CS"),
    op("801", 3, "OUT=C"),
    op("802", 3, "A=IN"),
    op("803", 3, "C=IN"),
    op("804", 3, "UNCNFG"),
    op("805", 3, "CONFIG"),
    op("806", 3, "C=ID"),
    op("807", 3, "SHUTDN"),
    op("809", 3, "C+P+1"),
    op("80A", 3, "RESET"),
    op("80B", 3, "BUSCC"),
    op("80E", 3, "SREQ?"),
    with("80C", decimal, 4, "C=P"),
    with("80D", decimal, 4, "P=C"),
    with("80F", decimal, 4, "CPEX"),
    op("8080", 4, "INTON"),
    op("80810", 5, "RSI"),
    with("8082", load, 5, "LA"),
    op("8083", 4, "BUSCB"),
    op("808D", 4, "BUSCD"),
    op("808F", 4, "INTOFF"),
    op("808C", 4, "PC=(A)", CO),
    op("808E", 4, "PC=(C)", CO),
    with("8084", decimal, 5, "ABIT=0"),
    with("8085", decimal, 5, "ABIT=1"),
    with("8088", decimal, 5, "CBIT=0"),
    with("8089", decimal, 5, "CBIT=1"),
    test(with("8086", decimal, 7, "?ABIT=0")),
    test(with("8087", decimal, 7, "?ABIT=1")),
    test(with("808A", decimal, 7, "?CBIT=0")),
    test(with("808B", decimal, 7, "?CBIT=1")),
    op("810", 3, "ASLC"),
    op("811", 3, "BSLC"),
    op("812", 3, "CSLC"),
    op("813", 3, "DSLC"),
    op("814", 3, "ASRC"),
    op("815", 3, "BSRC"),
    op("816", 3, "CSRC"),
    op("817", 3, "DSRC"),
    op("81C", 3, "ASRB"),
    op("81D", 3, "BSRB"),
    op("81E", 3, "CSRB"),
    op("81F", 3, "DSRB"),
    with("818", con, 6, "", con_ops),
    with("819", field_table, 5, "", srb_field),
    with("81A", field_regs, 6, "", regs_field),
    op("81B2", 4, "PC=A", CO),
    op("81B3", 4, "PC=C", CO),
    op("81B6", 4, "APCEX", CO),
    op("81B7", 4, "CPCEX", CO),
    op("81B4", 4, "A=PC"),
    op("81B5", 4, "C=PC"),
    with("82", hs, 3, "HS=0", hs_clear),
    test(with("83", hs, 5, "?HS=0", hs_test)),
    with("84", decimal, 3, "ST=0"),
    with("85", decimal, 3, "ST=1"),
    test(with("86", decimal, 5, "?ST=0")),
    test(with("87", decimal, 5, "?ST=1")),
    test(with("88", decimal, 5, "?P#")),
    test(with("89", decimal, 5, "?P=")),
    test(with("8A", table, 5, "A", teq)),
    test(with("8B", table, 5, "A", tord)),
    branch("8C", relative, 6, "GOLONG", AsmFlow::jump),
    branch("8D", absolute, 7, "GOVLNG", AsmFlow::jump),
    branch("8E", relative, 6, "GOSUBL", AsmFlow::call, true),
    branch("8F", absolute, 7, "GOSBVL", AsmFlow::call),
    test(with("9", pair, 5, "", teq, tord)),
    with("A", pair, 3, "", add, move),
    with("B", pair, 3, "", sub, shift),
    with("C", table, 2, "A", add),
    with("D", table, 2, "A", move),
    with("E", table, 2, "A", sub),
    with("F", table, 2, "A", shift),
});

// The trie over the prefixes: a slot holds a row (its number + 1), a deeper
// node (kSlotNode | index), or 0 where the nibbles read so far are undefined.
using AsmNode = std::array<std::uint16_t, 16>;
constexpr std::uint16_t kSlotNode = 0x8000;
constexpr std::uint16_t kSlotIndex = 0x7FFF;
constexpr std::size_t kAsmNodes = 9;  // the root, 0, 1, 8, 80, 808, 8081, 81, 81B

constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The trie, and whether every row found a slot of its own: no prefix is
// another's or repeats one, and every prefix is hex.
struct AsmTrie {
  std::array<AsmNode, kAsmNodes + 1> nodes{};
  std::size_t used = 1;
  bool sound = true;
};

consteval AsmTrie asm_build_trie() {
  AsmTrie trie;
  for (std::size_t r = 0; r < asm_rows.size(); ++r) {
    const std::string_view prefix = asm_rows[r].prefix;
    if (prefix.empty()) trie.sound = false;
    std::size_t node = 0;
    for (std::size_t i = 0; i < prefix.size() && trie.sound; ++i) {
      const int nibble = hex_value(prefix[i]);
      if (nibble < 0) {
        trie.sound = false;
        break;
      }
      std::uint16_t& slot = trie.nodes[node][static_cast<std::size_t>(nibble)];
      if (i + 1 == prefix.size()) {
        if (slot != 0) trie.sound = false;
        slot = static_cast<std::uint16_t>(r + 1);
      } else if (slot == 0) {
        if (trie.used == trie.nodes.size()) {
          trie.sound = false;
          break;
        }
        slot = static_cast<std::uint16_t>(kSlotNode | trie.used);
        node = trie.used++;
      } else if ((slot & kSlotNode) == 0) {
        trie.sound = false;
      } else {
        node = slot & kSlotIndex;
      }
    }
  }
  return trie;
}
constexpr AsmTrie asm_trie = asm_build_trie();

consteval std::size_t asm_empty_slots() {
  std::size_t empty = 0;
  for (std::size_t n = 0; n < asm_trie.used; ++n) {
    for (std::uint16_t slot : asm_trie.nodes[n]) empty += slot == 0 ? 1 : 0;
  }
  return empty;
}

// The nibbles a form reads after the prefix, before a test's offset.
constexpr std::size_t asm_operands(const AsmRow& row) {
  switch (row.form) {
    case fixed:
      return 0;
    case decimal:
    case count:
    case load:
    case table:
    case regs:
    case mem_ab:
    case hs:
      return 1;
    case field_table:
    case pair:
    case mem_fk:
      return 2;
    case field_regs:
    case con:
      return 3;
    case constant:
    case relative:
      return row.length - row.prefix.size();
    case absolute:
      return 5;
  }
  return 0;
}

// The operands read one by one before the row's length is checked: those
// that make the row undefined, and a load's count, which makes its length.
constexpr std::uint32_t asm_deciding(AsmForm form) {
  switch (form) {
    case fixed:
    case constant:
    case relative:
    case absolute:
      return 0;
    case field_table:
    case pair:
    case mem_fk:
      return 2;
    case field_regs:
    case con:
      return 3;
    default:
      return 1;
  }
}

consteval bool asm_table_full(AsmTableId id, std::size_t entries) {
  const AsmTable& table = asm_tables[static_cast<std::size_t>(id)];
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].empty() != (i >= entries)) return false;
  }
  return true;
}

consteval bool asm_rows_sound() {
  for (const AsmRow& row : asm_rows) {
    if (row.length != row.prefix.size() + asm_operands(row) + (row.test ? 2 : 0)) return false;
    if (row.text.size() > 7) return false;
    const bool tabled = row.form == table || row.form == field_table || row.form == pair ||
                        row.form == field_regs || row.form == mem_ab || row.form == mem_fk ||
                        row.form == hs || row.form == con;
    if (tabled != (row.table != none)) return false;
    if ((row.form == pair) != (row.table_high != none)) return false;
    if (row.form == constant && row.length - row.prefix.size() != 2 &&
        row.length - row.prefix.size() != 4 && row.length - row.prefix.size() != 5)
      return false;
    if (row.special_at + row.special_count > asm_specials.size()) return false;
    if (row.special_count != 0 && row.form != relative) return false;
  }
  for (const auto& table : asm_tables) {
    for (const auto& name : table) {
      if (name.size() > 7) return false;
    }
  }
  return true;
}

static_assert(asm_rows.size() == 111, "the instruction set has 111 rows");
static_assert(asm_trie.sound, "every row has a prefix of its own");
static_assert(asm_trie.used == kAsmNodes, "the prefixes branch at nine nodes");
// 8081 with 1-F and 81B with 0, 1, 8-F: every other prefix is a row.
static_assert(asm_empty_slots() == 15 + 10, "only the undefined prefixes are left empty");
static_assert(asm_rows_sound(), "each row's length is what its form reads");
static_assert(asm_table_full(add, 16) && asm_table_full(move, 16) && asm_table_full(sub, 16) &&
              asm_table_full(shift, 16) && asm_table_full(teq, 16) && asm_table_full(tord, 16) &&
              asm_table_full(logic, 16) && asm_table_full(ptr, 16) && asm_table_full(mem, 8) &&
              asm_table_full(srb_field, 4) && asm_table_full(regs_field, 3));
static_assert(asm_specials[0].text == "RTNC" && asm_specials[2].text == "RTNNC" &&
              asm_specials[3].text == "NOP4");

constexpr char hex_digit(std::uint32_t value) {
  return "0123456789ABCDEF"[value & 15];
}

// The text being written into an instruction's head.
struct AsmWriter {
  AsmInstruction& out;
  std::uint32_t statement = 0;  // where the current statement began

  void put(char c) { out.head[out.head_size++] = c; }
  void put(std::string_view text) {
    for (char c : text) put(c);
  }
  // The modifier's column: 8 from the statement's start, or one blank past a
  // longer opcode.
  void column() {
    const std::uint32_t width = std::uint32_t{out.head_size} - statement;
    if (width >= 8) {
      put(' ');
      return;
    }
    for (std::uint32_t i = width; i < 8; ++i) put(' ');
  }
  void decimal(std::uint32_t value) {
    if (value >= 10) put(static_cast<char>('0' + value / 10));
    put(static_cast<char>('0' + value % 10));
  }
  void next_statement() {
    out.split = out.head_size;
    put('\n');
    statement = out.head_size;
  }
};

struct AsmCursor {
  const std::uint8_t* nibbles;
  std::uint32_t available;  // nibbles that may be read from the instruction's address on
  std::uint8_t at(std::uint32_t i) const { return nibbles[i] & 15; }
  // The little-endian field of `width` nibbles at i.
  std::uint32_t field(std::uint32_t i, std::uint32_t width) const {
    std::uint32_t value = 0;
    for (std::uint32_t k = width; k-- > 0;) value = (value << 4) | at(i + k);
    return value;
  }
};

void asm_undefined(AsmInstruction& out, const AsmCursor& cursor) {
  out.size = 1;
  out.flow = AsmFlow::stop;
  out.target.reset();
  out.name = {};
  out.head_size = 0;
  AsmWriter w{out};
  w.put("NIBHEX  ");
  w.put(hex_digit(cursor.at(0)));
  out.split = out.head_size;
}

void asm_truncated(AsmInstruction& out, const AsmCursor& cursor) {
  // The longest instruction, LA(16), is 21 nibbles: at most 20 are left over.
  static_assert(8 + 20 <= kAsmHeadCapacity);
  out.size = cursor.available;
  out.flow = AsmFlow::stop;
  out.target.reset();
  out.name = {};
  out.head_size = 0;
  AsmWriter w{out};
  w.put("NIBHEX  ");
  for (std::uint32_t i = 0; i < cursor.available; ++i) w.put(hex_digit(cursor.at(i)));
  out.split = out.head_size;
}

// A target or a 5-nibble constant: "=NAME" when the lookup names it.
bool asm_put_name(AsmWriter& w, const AsmNames& names, std::uint32_t value) {
  if (names.find == nullptr) return false;
  const std::optional<std::string_view> name = names.find(names.context, value);
  if (!name) return false;
  w.put('=');
  w.out.name = *name;
  return true;
}

void asm_put_target(AsmWriter& w, const AsmNames& names, std::uint32_t target) {
  w.out.target = target;
  if (asm_put_name(w, names, target)) return;
  std::uint32_t digits = 5;
  while (digits < 8 && (target >> (4 * digits)) != 0) ++digits;
  for (std::uint32_t i = digits; i-- > 0;) w.put(hex_digit(target >> (4 * i)));
}

// A relative target wraps within the 2^20-nibble bank that holds its base,
// and the base, `ahead` nibbles on from the instruction, is itself an address
// of the CPU's: it wraps within the instruction's bank. So a GOSUB ending a
// bank counts from that bank's first nibble, and an image of one bank never
// has a target beyond it.
std::uint32_t asm_relative(std::uint32_t address, std::uint32_t ahead, std::uint32_t offset,
                           std::uint32_t width) {
  const std::uint32_t sign = 1u << (4 * width - 1);
  const std::uint32_t signed_offset = (offset ^ sign) - sign;  // two's complement, mod 2^32
  return (address & ~0xFFFFFu) | ((address + ahead + signed_offset) & 0xFFFFFu);
}

// "f or F": a field 0-7, or A for F; other values are undefined.
bool asm_field_or_a(std::uint8_t f, std::string_view& name) {
  if (f < 8) {
    name = asm_fields[f];
    return true;
  }
  if (f == 15) {
    name = "A";
    return true;
  }
  return false;
}

void asm_put_template(AsmWriter& w, std::string_view text, std::uint8_t r) {
  for (char c : text) {
    if (c == '@') {
      w.put(static_cast<char>('0' + (r & 7)));
    } else if (c == '*') {
      w.put(r < 8 ? 'A' : 'C');
    } else {
      w.put(c);
    }
  }
}

bool asm_register(std::uint8_t r) {
  return (r & 7) <= 4;
}

const AsmTable& table_of(AsmTableId id) {
  return asm_tables[static_cast<std::size_t>(id)];
}

}  // namespace

std::string_view asm_flow_name(AsmFlow flow) {
  static constexpr std::array<std::string_view, 8> names = {
      "falls", "cond-branch", "jump", "call", "return", "cond-return", "computed", "stop"};
  return names[static_cast<std::size_t>(flow) & 7];
}

AsmInstruction asm_decode(std::span<const std::uint8_t> nibbles, std::uint32_t address,
                          std::uint32_t end, const AsmNames& names) {
  AsmInstruction out;
  out.address = address;
  const std::uint32_t limit = asm_limit(nibbles, end);
  if (address >= limit) return out;
  const AsmCursor c{nibbles.data() + address, limit - address};

  // The prefix, nibble by nibble, through the trie.
  std::uint32_t slot = kSlotNode;
  std::uint32_t i = 0;
  do {
    if (i >= c.available) {
      asm_truncated(out, c);
      return out;
    }
    slot = asm_trie.nodes[slot & kSlotIndex][c.at(i++)];
    if (slot == 0) {
      asm_undefined(out, c);
      return out;
    }
  } while ((slot & kSlotNode) != 0);
  const AsmRow& row = asm_rows[slot - 1];

  // The nibbles that decide whether the row is defined, in address order:
  // a later one is read only once the earlier ones are known good.
  std::uint8_t operand[3] = {0, 0, 0};
  const std::uint32_t deciding = asm_deciding(row.form);
  std::string_view field;
  std::string_view opcode = row.text;
  for (std::uint32_t k = 0; k < deciding; ++k) {
    if (i + k >= c.available) {
      asm_truncated(out, c);
      return out;
    }
    const std::uint8_t v = operand[k] = c.at(i + k);
    bool defined = true;
    switch (row.form) {
      case field_table:
        if (k == 0) defined = asm_field_or_a(v, field);
        if (k == 1) defined = !(opcode = table_of(row.table)[v]).empty();
        break;
      case regs:
        defined = asm_register(v);
        break;
      case field_regs:
        if (k == 0) defined = asm_field_or_a(v, field);
        if (k == 1) defined = !(opcode = table_of(row.table)[v]).empty();
        if (k == 2) defined = asm_register(v);
        break;
      case mem_fk:
        if (k == 1 && operand[0] < 8) defined = v < 8;
        break;
      case con:
        if (k == 0) defined = asm_field_or_a(v, field);
        if (k == 1) defined = !(opcode = table_of(row.table)[v]).empty();
        break;
      default:
        break;
    }
    if (!defined) {
      asm_undefined(out, c);
      return out;
    }
  }

  std::uint32_t length = row.length;
  if (row.form == load) length += operand[0] + 1u;
  if (length > c.available) {
    asm_truncated(out, c);
    return out;
  }
  out.size = length;
  out.flow = row.flow;
  AsmWriter w{out};
  const std::uint32_t after = static_cast<std::uint32_t>(row.prefix.size());  // first operand

  switch (row.form) {
    case fixed:
      w.put(opcode);
      break;
    case decimal:
      w.put(opcode);
      w.column();
      w.decimal(operand[0]);
      break;
    case count:
      w.put(opcode);
      w.column();
      w.decimal(operand[0] + 1u);
      break;
    case constant:
    case load: {
      const std::uint32_t first = row.form == load ? after + 1 : after;
      const std::uint32_t width = length - first;
      w.put(opcode);
      if (row.form == load) {
        w.put('(');
        w.decimal(width);
        w.put(')');
      }
      w.column();
      if (width == 5 && asm_put_name(w, names, c.field(first, 5))) break;
      w.put('#');
      for (std::uint32_t k = width; k-- > 0;) w.put(hex_digit(c.at(first + k)));
      break;
    }
    case table:
      w.put(table_of(row.table)[operand[0]]);
      if (!row.text.empty()) {
        w.column();
        w.put(row.text);
      }
      break;
    case field_table:
      w.put(opcode);
      w.column();
      w.put(field);
      break;
    case pair: {
      const std::uint8_t a = operand[0];
      w.put(table_of(a < 8 ? row.table : row.table_high)[operand[1]]);
      w.column();
      w.put(asm_fields[a & 7]);
      break;
    }
    case regs:
      asm_put_template(w, opcode, operand[0]);
      break;
    case field_regs:
      asm_put_template(w, opcode, operand[2]);
      w.column();
      w.put(field);
      break;
    case mem_ab:
      w.put(table_of(row.table)[operand[0] & 7]);
      w.column();
      w.put(operand[0] < 8 ? 'A' : 'B');
      break;
    case mem_fk:
      w.put(table_of(row.table)[operand[0] & 7]);
      w.column();
      if (operand[0] < 8) {
        w.put(asm_fields[operand[1]]);
      } else {
        w.decimal(operand[1] + 1u);
      }
      break;
    case hs: {
      const std::string_view named = table_of(row.table)[operand[0]];
      if (!named.empty()) {
        w.put(named);
      } else {
        w.put(opcode);
        w.column();
        w.decimal(operand[0]);
      }
      break;
    }
    case con:
      w.put(opcode);
      w.column();
      w.put(field);
      w.put(',');
      w.decimal(c.at(after + 2) + 1u);
      break;
    case relative: {
      const std::uint32_t width = length - after;
      const std::uint32_t offset = c.field(after, width);
      for (std::uint32_t s = row.special_at; s < row.special_at + row.special_count; ++s) {
        const AsmSpecial& special = asm_specials[s];
        if (offset != special.offset) continue;
        if (special.zero_after) {
          if (length >= c.available || c.at(length) != 0) continue;
          ++out.size;
        }
        out.flow = special.flow;
        w.put(special.text);
        out.split = out.head_size;
        return out;
      }
      w.put(opcode);
      w.column();
      asm_put_target(w, names,
                     asm_relative(address, row.base_at_end ? length : after, offset, width));
      break;
    }
    case absolute:
      w.put(opcode);
      w.column();
      asm_put_target(w, names, c.field(after, 5));
      break;
  }

  if (row.test) {
    const std::uint32_t at = length - 2;
    const std::uint32_t offset = c.field(at, 2);
    w.next_statement();
    if (offset == 0) {
      out.flow = AsmFlow::cond_return;
      w.put("RTNYES");
      return out;
    }
    w.put("GOYES");
    w.column();
    asm_put_target(w, names, asm_relative(address, at, offset, 2));
    return out;
  }
  out.split = out.head_size;
  return out;
}

}  // namespace tindrel
