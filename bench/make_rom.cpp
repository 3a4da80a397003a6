// Writes a ROM-like benchmark image (packed) and its linker file: secondaries
// full of command pointers with the atoms, numbers and composites of real ROM
// code in about its proportions, some arrays and directories, stretches of
// data that are not objects, and machine code: code objects and primitive
// code objects whose instructions call one another and subroutines that
// follow them. The same arguments always give the same files.
//
//   make_rom output-folder [mebinibbles]     (4 by default; 1 for the small one)
//
// Besides rom.bin and rom.o it writes same.o, the linker file with 65,535
// records of which all but the prologs share one value, and last.o, the same
// file holding only the prologs and the last of those records: both must give
// the same listing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/image_builder.h"
#include "support/linker_file.h"
#include "support/objects.h"

namespace {

using tindrel::testing::ImageBuilder;
using tindrel::testing::Symbol;

constexpr std::uint32_t kExtraSymbols = 20000;

class Rng {
 public:
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<std::uint32_t>(state_ >> 16);
  }
  // A value from 0 to n - 1.
  std::uint32_t below(std::uint32_t n) { return next() % n; }
  std::uint32_t between(std::uint32_t lo, std::uint32_t hi) { return lo + below(hi - lo + 1); }

 private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15u;
};

class RomWriter {
 public:
  explicit RomWriter(std::uint32_t target) : target_(target) {
    for (const Symbol& s : tindrel::testing::standard_prologs()) prolog_values_.insert(s.value);
  }

  void build() {
    while (image_.here() + 4096 < target_) top_level();
    // The rest up to the size as one data stretch, then room for the last prolog.
    data_stretch((target_ - image_.here() - 5) / 5 * 5);
    while (image_.here() < target_ - 5) image_.nibble(0);
    image_.zeros(5);
  }

  // Symbols at most top-level objects, then at interior addresses; pointers
  // are filled in once every address is known.
  std::vector<Symbol> symbols() {
    std::vector<Symbol> list;
    std::set<std::uint32_t> used;
    auto add = [&](std::uint32_t value) {
      if (!used.insert(value).second || prolog_values_.count(value) != 0) return;
      list.push_back({name_for(static_cast<std::uint32_t>(list.size())), value});
    };
    // Code is named as a ROM's entry points are.
    for (const std::uint32_t at : code_addresses_) add(at);
    for (std::size_t i = 0; i < top_addresses_.size() && list.size() < kExtraSymbols; ++i) {
      if (rng_.below(10) < 8) add(top_addresses_[i]);
    }
    while (list.size() < kExtraSymbols) add(rng_.below(image_.here()));
    // A pointer is five nibbles: only symbols below 100000 can be its target.
    std::vector<std::uint32_t> targets;
    for (const Symbol& s : list) {
      if (s.value <= 0xFFFFF) targets.push_back(s.value);
    }
    for (const std::uint32_t at : pointer_slots_) {
      const bool named = rng_.below(309) >= 18;  // about 18,000 of 327,000 unnamed
      const std::uint32_t value =
          named ? targets[rng_.below(static_cast<std::uint32_t>(targets.size()))]
                : 0xF0000 + rng_.below(0x10000);
      image_.set_field(at, value, 5);
    }
    return list;
  }

  const ImageBuilder& image() const { return image_; }

 private:
  std::string name_for(std::uint32_t i) {
    static const char* stems[] = {"DUP", "SWAP", "DROP", "OVER", "ROT",     "PICK",   "CK&DISPATCH",
                                  "EQ",  "ITE",  "CASE", "xSIN", "GETATTN", "PUTLAM", "DOBEEP"};
    std::string name = stems[i % 14];
    name += "_" + std::to_string(i);
    return name;
  }

  void command() {
    pointer_slots_.push_back(image_.here());
    image_.zeros(5);
  }

  void digits(std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) image_.nibble(rng_.below(16));
  }

  void chars(std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i)
      image_.byte(static_cast<unsigned char>(rng_.between(0x20, 0x7E)));
  }

  void real() {
    image_.prolog("DOREAL").field(
        rng_.below(1000) < 900 ? rng_.below(13) : 1000 - rng_.between(1, 20), 3);
    for (int i = 0; i < 12; ++i) image_.nibble(i < 9 && rng_.below(3) != 0 ? 0 : rng_.below(10));
    image_.nibble(rng_.below(4) == 0 ? 9 : 0);
  }

  void atom() {
    // Weights per 1,000 atoms of a secondary's body, from ROM code.
    const std::uint32_t pick = rng_.below(1000);
    if (pick < 72) {
      image_.prolog("DOBINT").field(rng_.below(4096), 5);
    } else if (pick < 106) {
      real();
    } else if (pick < 129) {
      const std::uint32_t n = rng_.between(0, 24);
      image_.prolog("DOCSTR").field(5 + 2 * n, 5);
      chars(n);
    } else if (pick < 149) {
      image_.prolog("DOCHAR").byte(static_cast<unsigned char>(rng_.between(0x20, 0x7E)));
    } else if (pick < 169) {
      const std::uint32_t n = rng_.between(1, 10);
      image_.prolog("DOIDNT").field(n, 2);
      chars(n);
    } else if (pick < 186) {
      const std::uint32_t n = rng_.between(1, 32);
      image_.prolog("DOHXS").field(5 + n, 5);
      digits(n);
    } else if (pick < 201) {
      image_.prolog("DOROMP").field(rng_.below(0x1000), 3).field(rng_.below(0x1000), 3);
    } else if (pick < 208) {
      const std::uint32_t n = rng_.between(1, 8);
      image_.prolog("DOTAG").field(n, 2);
      chars(n);
      image_.prolog("DOBINT").field(rng_.below(256), 5);
    } else if (pick < 214) {
      code_object();
    } else if (pick < 220) {
      const std::uint32_t n = rng_.between(1, 20);
      image_.prolog("DOINT").field(6 + n, 5);
      for (std::uint32_t i = 0; i < n; ++i) image_.nibble(rng_.below(10));
      image_.nibble(rng_.below(3) == 0 ? 9 : 0);
    } else if (pick < 240) {
      image_.prolog("DOLIST");
      for (std::uint32_t i = rng_.between(1, 4); i > 0; --i) command();
      image_.semi();
    } else if (pick < 252 && nesting_ < 3) {
      secondary(rng_.between(3, 12));
    } else {
      command();
    }
  }

  void secondary(std::uint32_t body) {
    ++nesting_;
    image_.prolog("DOCOL");
    for (std::uint32_t i = 0; i < body; ++i) atom();
    image_.semi();
    --nesting_;
  }

  void array() {
    const std::uint32_t n = rng_.between(2, 12);
    std::string bodies;
    for (std::uint32_t i = 0; i < n; ++i) bodies += tindrel::testing::real_body(rng_.below(10));
    tindrel::testing::array_object(image_, "DOREAL", {1, n}, bodies);
  }

  void linked_array() {
    const std::uint32_t n = rng_.between(2, 10);
    std::vector<std::optional<std::string>> elements;
    std::vector<std::size_t> storage;
    for (std::uint32_t i = 0; i < n; ++i) {
      if (rng_.below(4) == 0) {
        elements.emplace_back(std::nullopt);
      } else {
        elements.emplace_back(tindrel::testing::real_body(rng_.below(10)));
        storage.push_back(i);
      }
    }
    tindrel::testing::linked_array_object(image_, "DOREAL", {1, n}, elements, storage);
  }

  void directory() {
    std::vector<tindrel::testing::Variable> variables;
    for (std::uint32_t i = rng_.between(1, 5); i > 0; --i) {
      const std::uint32_t value = rng_.below(4096);
      variables.push_back({"V" + std::to_string(i), [value](ImageBuilder& b) { b.bint(value); }});
    }
    tindrel::testing::directory_object(image_, variables);
  }

  // Nibbles that are no object: no five of them in a row spell a prolog.
  void data_stretch(std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint32_t v = 0;
      do {
        v = rng_.below(16);
      } while (spells_prolog(v));
      image_.nibble(v);
    }
  }

  bool spells_prolog(std::uint32_t last) const {
    const auto& nibbles = image_.image();
    if (nibbles.size() < 4) return false;
    std::uint32_t value = last << 16;
    for (std::size_t k = 0; k < 4; ++k)
      value |= std::uint32_t{nibbles[nibbles.size() - 4 + k]} << (4 * k);
    return prolog_values_.count(value) != 0;
  }

  // Machine code: instructions of the common families, every one defined,
  // with calls to code written before (absolute, or relative when near),
  // tests that branch over the next instruction, and an end: a return, the
  // inner loop's A=DAT0 A / D0=D0+ 5 / PC=(A), or a jump to earlier code.
  // With `steps`, its length is a multiple of 5 and no five nibbles in a row
  // spell a prolog, so that a view reading it as objects meets the next
  // object in step.
  std::vector<std::uint8_t> machine_code(std::uint32_t at, bool ends_in_return, bool steps) {
    for (;;) {
      std::vector<std::uint8_t> code;
      const auto put = [&](std::string_view hex) {
        for (const char c : hex)
          code.push_back(static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'A' + 10));
      };
      const auto put_field = [&](std::uint32_t value, unsigned width) {
        for (unsigned k = 0; k < width; ++k)
          code.push_back(static_cast<std::uint8_t>((value >> (4 * k)) & 15));
      };
      const auto put_random = [&](unsigned count) {
        for (unsigned k = 0; k < count; ++k)
          code.push_back(static_cast<std::uint8_t>(rng_.below(16)));
      };
      // One instruction that falls through, with random operands.
      const auto plain = [&] {
        switch (rng_.below(10)) {
          case 0:
            put("142");
            break;  // A=DAT0  A
          case 1:
            put("164");
            break;  // D0=D0+  5
          case 2:
            put("A");
            put_random(2);
            break;
          case 3:
            put("B");
            put_random(2);
            break;
          case 4:
            code.push_back(static_cast<std::uint8_t>(0xC + rng_.below(4)));
            put_random(1);
            break;
          case 5:
            put("2");
            put_random(1);
            break;
          case 6:
            put("3");
            code.push_back(static_cast<std::uint8_t>(rng_.below(6)));
            put_random(code.back() + 1u);
            break;
          case 7:
            put("13");
            put_random(1);
            break;
          case 8:
            put("1B");
            put_field(rng_.below(image_.here() + 1), 5);
            break;
          default:
            put("06");
            break;  // RSTK=C
        }
      };
      const std::uint32_t count = rng_.between(3, 16);
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t pick = rng_.below(10);
        if (pick < 2 && !code_starts_.empty()) {
          call(at + static_cast<std::uint32_t>(code.size()), code);
        } else if (pick < 4) {
          // A test that branches over the instruction after it.
          std::vector<std::uint8_t> saved;
          saved.swap(code);
          plain();
          std::vector<std::uint8_t> next;
          next.swap(code);
          code.swap(saved);
          put(rng_.below(2) == 0 ? "8A" : "9");
          if (code.back() == 9) put_random(1);
          put_random(1);
          put_field(static_cast<std::uint32_t>(2 + next.size()), 2);
          code.insert(code.end(), next.begin(), next.end());
        } else {
          plain();
        }
      }
      std::vector<std::uint8_t> end;
      const std::uint32_t ending = rng_.below(4);
      if (ends_in_return || ending == 0) {
        end = {0, rng_.below(3) == 0 ? std::uint8_t{3} : std::uint8_t{1}};  // RTNCC or RTN
      } else if (ending == 3 && !code_starts_.empty() && code_starts_.front() <= 0xFFFFF) {
        end = {8, 0xD};  // GOVLNG, to code in the first 2^20 nibbles
        std::uint32_t target = 0;
        do {
          target = code_starts_[rng_.below(static_cast<std::uint32_t>(code_starts_.size()))];
        } while (target > 0xFFFFF);
        for (unsigned k = 0; k < 5; ++k)
          end.push_back(static_cast<std::uint8_t>((target >> (4 * k)) & 15));
      } else {
        end = {1, 4, 2, 1, 6, 4, 8, 0, 8, 0xC};  // A=DAT0 A, D0=D0+ 5, PC=(A)
      }
      if (steps) {
        // P= n (n not 0) pads, two nibbles at a time, to a multiple of five.
        while ((code.size() + end.size()) % 5 != 0) {
          code.push_back(2);
          code.push_back(static_cast<std::uint8_t>(rng_.between(1, 15)));
        }
      }
      code.insert(code.end(), end.begin(), end.end());
      if (!steps || !code_spells_prolog(code)) return code;
    }
  }

  // A call from `here` to code written before: a subroutine mostly, often a
  // recent one; GOSUB or GOSUBL when near enough, else GOSBVL, whose five
  // nibbles reach the first 2^20 nibbles alone.
  void call(std::uint32_t here, std::vector<std::uint8_t>& code) {
    const std::vector<std::uint32_t>& from =
        !subroutines_.empty() && rng_.below(10) < 7 ? subroutines_ : code_starts_;
    const auto count = static_cast<std::uint32_t>(from.size());
    const std::uint32_t target = rng_.below(2) == 0
                                     ? from[count - 1 - rng_.below(std::min(count, 16u))]
                                     : from[rng_.below(count)];
    const auto put = [&](std::uint32_t value, unsigned width) {
      for (unsigned k = 0; k < width; ++k)
        code.push_back(static_cast<std::uint8_t>((value >> (4 * k)) & 15));
    };
    const bool same_bank = (here & ~0xFFFFFu) == (target & ~0xFFFFFu);
    if (same_bank && here + 4 - target <= 2048) {
      code.push_back(7);
      put(target - (here + 4), 3);
    } else if (same_bank && here + 6 - target <= 32768) {
      code.push_back(8);
      code.push_back(0xE);
      put(target - (here + 6), 4);
    } else if (target <= 0xFFFFF) {
      code.push_back(8);
      code.push_back(0xF);
      put(target, 5);
    } else {
      code.push_back(6);  // NOP4: no call reaches that far
      put(3, 3);
    }
  }

  bool code_spells_prolog(const std::vector<std::uint8_t>& code) const {
    const auto& nibbles = image_.image();
    std::vector<std::uint8_t> all(
        nibbles.end() - static_cast<std::ptrdiff_t>(std::min<std::size_t>(4, nibbles.size())),
        nibbles.end());
    all.insert(all.end(), code.begin(), code.end());
    for (std::size_t i = 4; i < all.size(); ++i) {
      std::uint32_t value = 0;
      for (std::size_t k = 0; k < 5; ++k) value |= std::uint32_t{all[i - 4 + k]} << (4 * k);
      if (prolog_values_.count(value) != 0) return true;
    }
    return false;
  }

  void put_code(const std::vector<std::uint8_t>& code) {
    for (const std::uint8_t nibble : code) image_.nibble(nibble);
  }

  // A code object whose body is machine code; its body is a code start for
  // the code after it.
  void code_object() {
    const std::uint32_t body = image_.here() + 10;
    const std::vector<std::uint8_t> code = machine_code(body, false, false);
    image_.prolog("DOCODE").field(static_cast<std::uint32_t>(5 + code.size()), 5);
    put_code(code);
    code_starts_.push_back(body);
  }

  // A subroutine that the code after it may call, standing where the listing
  // meets an entry after a block.
  void subroutine() {
    const std::uint32_t at = image_.here();
    put_code(machine_code(at, true, true));
    code_starts_.push_back(at);
    subroutines_.push_back(at);
    code_addresses_.push_back(at);
  }

  // A primitive code object: its pointer to its own code, then the code.
  void primitive() {
    const std::uint32_t at = image_.here();
    image_.field((at + 5) & 0xFFFFF, 5);
    put_code(machine_code(at + 5, false, true));
    code_starts_.push_back(at + 5);
    code_addresses_.push_back(at);
  }

  void top_level() {
    top_addresses_.push_back(image_.here());
    const std::uint32_t pick = rng_.below(1000);
    if (pick < 30) {
      primitive();
      if (rng_.below(2) == 0) subroutine();
    } else if (pick < 40) {
      code_object();
      if (rng_.below(2) == 0) subroutine();
    } else if (pick < 68) {
      // Whole 5-nibble steps, so that the listing meets the next object in step.
      data_stretch(5 * rng_.between(4, 80));
    } else if (pick < 82) {
      array();
    } else if (pick < 92) {
      directory();
    } else if (pick < 99) {
      linked_array();
    } else if (pick < 160) {
      atom();
    } else {
      secondary(rng_.between(8, 30));
    }
  }

  std::uint32_t target_;
  ImageBuilder image_;
  Rng rng_;
  std::set<std::uint32_t> prolog_values_;
  std::vector<std::uint32_t> top_addresses_;
  std::vector<std::uint32_t> pointer_slots_;
  std::vector<std::uint32_t> code_starts_;  // where code written so far begins
  std::vector<std::uint32_t> subroutines_;
  std::vector<std::uint32_t> code_addresses_;  // primitives and subroutines, to be named
  int nesting_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: make_rom output-folder [mebinibbles]\n", stderr);
    return 1;
  }
  const std::string dir = std::string(argv[1]) + "/";
  const long mebi = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 4;
  if (mebi < 1 || mebi > 64) {
    std::fputs("make_rom: the size is 1 to 64 Mi nibbles\n", stderr);
    return 1;
  }
  // The folder is made when missing, as a user naming a new one expects.
  std::error_code made;
  std::filesystem::create_directories(argv[1], made);
  if (made) {
    std::fprintf(stderr, "make_rom: cannot make the folder %s: %s\n", argv[1],
                 made.message().c_str());
    return 1;
  }
  RomWriter rom(static_cast<std::uint32_t>(mebi) << 20);
  rom.build();
  const auto symbols = rom.symbols();
  const auto linker = tindrel::testing::standard_linker(symbols).bytes();
  const auto image = rom.image().packed();
  // In the bucket of SEMI's value under value modulo 199, the hash of a
  // simple symbol table: the worst case for it.
  const std::uint32_t shared = tindrel::testing::prolog_value("SEMI") + 199;
  tindrel::testing::LinkerFile same = tindrel::testing::standard_linker();
  const std::size_t count = 65535 - tindrel::testing::standard_prologs().size();
  for (std::size_t i = 0; i < count; ++i) same.record("SAME_" + std::to_string(i), shared);
  const auto same_bytes = same.bytes();
  const auto last_bytes =
      tindrel::testing::standard_linker({{"SAME_" + std::to_string(count - 1), shared}}).bytes();
  if (!tindrel::testing::write_file(dir + "rom.o", linker) ||
      !tindrel::testing::write_file(dir + "rom.bin", image) ||
      !tindrel::testing::write_file(dir + "same.o", same_bytes) ||
      !tindrel::testing::write_file(dir + "last.o", last_bytes)) {
    std::fprintf(stderr, "make_rom: cannot write the files in %s\n", argv[1]);
    return 2;
  }
  return 0;
}
