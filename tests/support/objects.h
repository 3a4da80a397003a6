// Builders for the objects whose fields point at each other: arrays, linked
// arrays and directories. Each appends one whole object, prolog included.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/image_builder.h"

namespace tindrel::testing {

// The 16-nibble body of a real with one digit d at the units position.
std::string real_body(unsigned d);

// `dims` is the dimension count followed by the dimension fields.
// `length` overrides the body length field when given.
ImageBuilder& array_object(ImageBuilder& b, std::string_view element,
                           const std::vector<std::uint32_t>& dims, std::string_view bodies,
                           std::optional<std::uint32_t> length = std::nullopt);

// Elements in table order (nullopt: absent), bodies stored in `storage`
// order (indices into `elements`).
ImageBuilder& linked_array_object(ImageBuilder& b, std::string_view element,
                                  const std::vector<std::uint32_t>& dims,
                                  const std::vector<std::optional<std::string>>& elements,
                                  const std::vector<std::size_t>& storage);

struct Variable {
  std::string name;
  std::function<void(ImageBuilder&)> object;
};

// Variables in memory order, linked as a well-formed directory.
ImageBuilder& directory_object(ImageBuilder& b, const std::vector<Variable>& variables,
                               std::string_view header = "000");

}  // namespace tindrel::testing
