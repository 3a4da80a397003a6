// Builds memory images nibble by nibble for tests, examples and fuzz seeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tindrel::testing {

struct Symbol {
  std::string name;
  std::uint32_t value;
};

// Every prolog name with the address that test linker files give it.
const std::vector<Symbol>& standard_prologs();
std::uint32_t prolog_value(std::string_view name);

class ImageBuilder {
 public:
  // Hexadecimal digits in memory order; blanks and commas are ignored.
  ImageBuilder& nibbles(std::string_view digits);
  ImageBuilder& nibble(unsigned value);
  // `width` nibbles of `value`, least significant first.
  ImageBuilder& field(std::uint32_t value, unsigned width);
  ImageBuilder& prolog(std::string_view name);
  // One character code as two nibbles, low half first.
  ImageBuilder& byte(unsigned char code);
  ImageBuilder& chars(std::string_view text);
  // A two-nibble count and the characters.
  ImageBuilder& counted_name(std::string_view text);
  // A length field counting itself, then the digits.
  ImageBuilder& length_body(std::string_view digits);
  ImageBuilder& bint(std::uint32_t value);
  ImageBuilder& semi();
  ImageBuilder& zeros(std::uint32_t count);

  // Overwrites `width` nibbles at `position` with `value`.
  ImageBuilder& set_field(std::uint32_t position, std::uint32_t value, unsigned width);
  // Everything `other` holds, appended.
  ImageBuilder& append(const ImageBuilder& other);

  std::uint32_t here() const { return static_cast<std::uint32_t>(nibbles_.size()); }
  const std::vector<std::uint8_t>& image() const { return nibbles_; }
  // Two nibbles a byte, low nibble first; an odd count is padded with a 0.
  std::vector<std::byte> packed() const;
  // One nibble a byte.
  std::vector<std::byte> unpacked() const;

 private:
  std::vector<std::uint8_t> nibbles_;
};

}  // namespace tindrel::testing
