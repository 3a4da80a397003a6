// Rendering of one top-level object as RPL source text.
#pragma once

#include <cstdint>
#include <string>

namespace tindrel {

// At most this many objects are open inside one another; an object nested
// deeper fails like a failing object, so hostile nesting cannot exhaust the
// stack.
inline constexpr std::uint32_t kMaxNesting = 256;

// Renders the object at `start` at depth 0. `next`, when given, receives the
// address just past it (past the prolog only when the object failed).
std::string render_object(std::uint32_t start, std::uint32_t* next);

}  // namespace tindrel
