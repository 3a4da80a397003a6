// The listing of a stretch of the image: label lines, object lines with their
// address and first nibbles, directory continuation lines and raw nibble lines.
#pragma once

#include <cstdint>

#include "input/input.h"
#include "text/text.h"

namespace tindrel {

// Appends to `listing` the objects that begin at `start` and after it, below
// `end`. With `single` set, stops after one object, a top-level secondary
// together with its body and ";". Lines end in "\r\n" except the last, which
// has none. Objects are rendered straight into `listing`. REQUIRES: `end` is
// at most the image size minus 4, so that every listed object has its five
// nibbles before the end of the image.
void build_listing(DecodeContext& ctx, std::uint32_t start, std::uint32_t end, bool single,
                   TextBuf& listing);

}  // namespace tindrel
