// The listing of a stretch of the image: label lines, object lines with their
// address and first nibbles, directory continuation lines and raw nibble lines.
#pragma once

#include <cstdint>
#include <string>

namespace tindrel {

// Lists the objects that begin at `start` and after it, below `end`. With
// `single` set, stops after one object, a top-level secondary together with
// its body and ";". Lines end in "\r\n" except the last, which has none.
std::string build_listing(std::uint32_t start, std::uint32_t end, bool single);

}  // namespace tindrel
