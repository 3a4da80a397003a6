/*
 * Appends test objects whose fields hold distances between their own parts. Such a distance is
 * known only once the parts are laid down, so a builder either measures a separate body first or
 * writes zeros and patches them with set_field. The distances run from the field that holds them.
 */
#include "support/objects.h"

namespace tindrel::testing {

std::string real_body(unsigned d) {
  return "000 00000000000" + std::string(1, static_cast<char>('0' + d)) + " 0";
}

ImageBuilder& array_object(ImageBuilder& b, std::string_view element,
                           const std::vector<std::uint32_t>& dims, std::string_view bodies,
                           std::optional<std::uint32_t> length) {
  ImageBuilder body;
  body.prolog(element);
  for (std::uint32_t d : dims) body.field(d, 5);
  body.nibbles(bodies);
  // The length counts its own 5 nibbles as well as the body.
  b.prolog("DOARRY").field(length.value_or(body.here() + 5), 5);
  return b.append(body);
}

ImageBuilder& linked_array_object(ImageBuilder& b, std::string_view element,
                                  const std::vector<std::uint32_t>& dims,
                                  const std::vector<std::optional<std::string>>& elements,
                                  const std::vector<std::size_t>& storage) {
  b.prolog("DOLNKARRY");
  const std::uint32_t length_at = b.here();
  b.zeros(5).prolog(element);
  for (std::uint32_t d : dims) b.field(d, 5);
  const std::uint32_t table = b.here();
  b.zeros(5 * static_cast<std::uint32_t>(elements.size()));
  for (std::size_t index : storage) {
    // Index 2 has its field at table + 10. Indices not in `storage` keep their zeros; those listed
    // must have a body.
    const std::uint32_t field = table + 5 * static_cast<std::uint32_t>(index);
    b.set_field(field, b.here() - field, 5);
    b.nibbles(*elements[index]);
  }
  return b.set_field(length_at, b.here() - length_at, 5);
}

ImageBuilder& directory_object(ImageBuilder& b, const std::vector<Variable>& variables,
                               std::string_view header) {
  b.prolog("DORRP").nibbles(header);
  const std::uint32_t offset_field = b.here();
  b.zeros(5);
  std::uint32_t previous_name = 0;
  for (std::size_t i = 0; i < variables.size(); ++i) {
    const std::uint32_t link = b.here();
    // Links run backward to the previous name; 0 ends the chain at the first variable.
    b.field(i == 0 ? 0 : link - previous_name, 5);
    previous_name = b.here();
    b.counted_name(variables[i].name)
        .field(static_cast<std::uint32_t>(variables[i].name.size()), 2);
    variables[i].object(b);
  }
  // The offset leads forward to the last name, where the chain starts; without variables it stays
  // zero.
  if (!variables.empty()) b.set_field(offset_field, previous_name - offset_field, 5);
  return b;
}

}  // namespace tindrel::testing
