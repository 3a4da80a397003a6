// The Saturn CPU's instructions: one decoder that reads one instruction from
// a nibble image and gives its size, flow, target and assembler text, and a
// linear sweep over a stretch of the image. It knows nothing of RPL objects;
// names come from the caller through a lookup.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace tindrel {

// What an instruction does to the flow of control.
enum class AsmFlow : std::uint8_t {
  falls,        // on to the next instruction
  cond_branch,  // to the target or on
  jump,         // to the target
  call,         // to the target, coming back after it
  ret,          // back to the caller
  cond_return,  // back to the caller or on
  computed,     // to an address held in a register
  stop,         // undefined or truncated: no instruction to run
};

// The flow's name, as the library's faces spell it ("falls", "cond-branch", ...).
std::string_view asm_flow_name(AsmFlow flow);

// The name the listing shows at an address, if it has one. A name may hold
// any byte; the view must outlive the instructions that carry it.
struct AsmNames {
  using Find = std::optional<std::string_view> (*)(const void* context, std::uint32_t value);
  Find find = nullptr;
  const void* context = nullptr;
};

// A lookup through any callable `std::optional<std::string_view>(std::uint32_t)`,
// which must outlive the AsmNames.
template <class Lookup>
AsmNames asm_names(const Lookup& lookup) {
  return AsmNames{
      .find =
          [](const void* context, std::uint32_t value) {
            return std::optional<std::string_view>((*static_cast<const Lookup*>(context))(value));
          },
      .context = &lookup};
}

// Room for the longest text an instruction has before its name: a truncated
// LA(16) shows 20 nibbles after "NIBHEX  ", a test with a target 27 bytes.
inline constexpr std::size_t kAsmHeadCapacity = 32;

// One instruction. Its text is `head` followed by `name` (a target's or a
// 5-nibble constant's name after its "="), so that decoding copies no name; a
// test's two statements are joined by one "\n" at `split` in head.
struct AsmInstruction {
  std::uint32_t address = 0;
  std::uint32_t size = 0;  // nibbles
  AsmFlow flow = AsmFlow::stop;
  std::optional<std::uint32_t> target;  // absolute, when the instruction names one
  std::uint8_t head_size = 0;
  std::uint8_t split = 0;  // where the second statement's "\n" stands, else head_size
  std::array<char, kAsmHeadCapacity> head{};
  std::string_view name;
};

inline std::string_view asm_head(const AsmInstruction& instruction) {
  return {instruction.head.data(), instruction.head_size};
}
// The first statement: the head up to the split, and the name when the
// instruction has one statement.
inline std::string_view asm_first_head(const AsmInstruction& instruction) {
  return {instruction.head.data(), instruction.split};
}
inline bool asm_has_second(const AsmInstruction& instruction) {
  return instruction.split < instruction.head_size;
}
// The second statement's head, after the "\n" (empty when there is none); the
// name, if any, follows it.
inline std::string_view asm_second_head(const AsmInstruction& instruction) {
  if (!asm_has_second(instruction)) return {};
  return asm_head(instruction).substr(std::size_t{instruction.split} + 1);
}
// Appends the whole text, statements joined by "\n".
inline void asm_append_text(const AsmInstruction& instruction, std::string& out) {
  out.append(asm_head(instruction));
  out.append(instruction.name);
}
inline std::string asm_text(const AsmInstruction& instruction) {
  std::string text;
  asm_append_text(instruction, text);
  return text;
}

// The end of what may be read: min(end, the image's size).
inline std::uint32_t asm_limit(std::span<const std::uint8_t> nibbles, std::uint32_t end) {
  return static_cast<std::uint32_t>(
      std::min<std::size_t>({std::size_t{end}, nibbles.size(), std::size_t{0xFFFFFFFFu}}));
}

// Decodes the instruction at `address`, reading no nibble at or after
// min(end, size): undefined as one nibble, cut short by that end as the
// nibbles left. Nibbles are 0 to 15 (higher bits are ignored). An address at
// or after that end gives a stop of size 0 with no text.
AsmInstruction asm_decode(std::span<const std::uint8_t> nibbles, std::uint32_t address,
                          std::uint32_t end, const AsmNames& names = {});

// A linear sweep from `start`: each instruction starts where the one before
// ended, until min(end, size). `visit(const AsmInstruction&)` may return
// false to stop the sweep.
template <class Visit>
void asm_disassemble(std::span<const std::uint8_t> nibbles, std::uint32_t start, std::uint32_t end,
                     const AsmNames& names, Visit&& visit) {
  const std::uint32_t limit = asm_limit(nibbles, end);
  for (std::uint32_t at = start; at < limit;) {
    const AsmInstruction instruction = asm_decode(nibbles, at, limit, names);
    if constexpr (std::is_same_v<std::invoke_result_t<Visit&, const AsmInstruction&>, bool>) {
      if (!visit(instruction)) return;
    } else {
      visit(instruction);
    }
    at += instruction.size;
  }
}

}  // namespace tindrel
