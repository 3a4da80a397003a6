// The shape every decoded tree must have, checked by the tests and by the
// fuzz target on every input.
#pragma once

#include <cstdint>
#include <string>

#include "tindrel/tindrel.h"

namespace tindrel::testing {

// What is wrong with the tree, or nothing: each child's text lies in its
// parent's text, in order and without overlap; a child of an object that was
// read whole, does not wrap round the image's end and holds no linked array
// or directory (which find their parts by offsets and links) lies inside the
// parent's nibbles, apart from the others; a pointer, and only a pointer,
// has a target.
std::string tree_fault(const Object& root, std::uint32_t image_size);

}  // namespace tindrel::testing
