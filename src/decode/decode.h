// Rendering of objects as RPL source text, through the context of one run.
#pragma once

#include <cstdint>
#include <string>

#include "input/input.h"
#include "text/text.h"

namespace tindrel {

// At most this many objects are open inside one another; an object nested
// deeper fails like a failing object, so hostile nesting cannot exhaust the
// stack.
inline constexpr std::uint32_t kMaxNesting = 256;

// The context for decoding `image` with `symbols` in the generation of
// `rpl_mask`: each symbol's prolog row is resolved here, once for the run.
// The context refers to both inputs, which must outlive it. The read budget
// starts unbounded.
DecodeContext decode_context(const NibbleImage& image, const SymbolTable& symbols,
                             std::uint32_t rpl_mask);

// Appends the object at `start`, rendered at depth 0, to `text` and returns
// the address just past it (past the prolog only when the object failed).
std::uint32_t render_object(DecodeContext& ctx, std::uint32_t start, TextBuf& text);

}  // namespace tindrel
