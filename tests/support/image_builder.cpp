/*
 * Gathers an image as a vector with one nibble per element and turns it into bytes on request. The
 * appending calls come down to nibble(), field() or a vector insert and return the builder, so an
 * object is written as a chain in memory order. Prolog names are resolved through a fixed table
 * that the test linker files also use, which is what makes the image and the symbols agree.
 */
#include "support/image_builder.h"

#include <stdexcept>

namespace tindrel::testing {

const std::vector<Symbol>& standard_prologs() {
  static const std::vector<Symbol> prologs = [] {
    std::vector<Symbol> list = {
        {"DOBINT", 0x0A110}, {"DOCOL", 0x0A220}, {"SEMI", 0x0A330},
        {"DOLIST", 0x0A440}, {"DOEXT", 0x0A550}, {"DOCODE", 0x02DCC},
    };
    const char* others[] = {"DOREAL",     "DOEREL",  "DOCMP",     "DOECMP",   "DOCHAR",   "DOARRY",
                            "DOLNKARRY",  "DOCSTR",  "DOHSTR",    "DOHXS",    "DOSYMB",   "DOIDNT",
                            "DOLAM",      "DOROMP",  "DORRP",     "DOTAG",    "DOGROB",   "DOLIB",
                            "DOBAK",      "DOEXT0",  "DOEXT1",    "DOACPTR",  "DOEXT2",   "DOEXT3",
                            "DOEXT4",     "DOINT",   "DOLNGREAL", "DOLNGCMP", "DOFLASHP", "DOAPLET",
                            "DOMINIFONT", "DOMATRIX"};
    // Values follow from the position in the list: DOREAL is 0x0B010, and DOCSTR, seven places on,
    // is 0x0B080. Tests spell out such values as raw nibbles (080B0), so a new name belongs at the
    // end, where it shifts none of the others.
    std::uint32_t value = 0x0B010;
    for (const char* name : others) {
      list.push_back({name, value});
      value += 0x10;
    }
    return list;
  }();
  return prologs;
}

std::uint32_t prolog_value(std::string_view name) {
  for (const Symbol& s : standard_prologs()) {
    if (s.name == name) return s.value;
  }
  // A misspelt name throws here instead of putting a wrong address into the image.
  throw std::invalid_argument("no such prolog: " + std::string(name));
}

ImageBuilder& ImageBuilder::nibbles(std::string_view digits) {
  for (const char c : digits) {
    if (c == ' ' || c == ',') continue;
    if (c >= '0' && c <= '9') {
      nibble(static_cast<unsigned>(c - '0'));
    } else if (c >= 'A' && c <= 'F') {
      nibble(static_cast<unsigned>(c - 'A' + 10));
    } else if (c >= 'a' && c <= 'f') {
      nibble(static_cast<unsigned>(c - 'a' + 10));
    } else {
      // Digits before the bad character have already been appended when this throws.
      throw std::invalid_argument("not a hexadecimal digit");
    }
  }
  return *this;
}

ImageBuilder& ImageBuilder::nibble(unsigned value) {
  nibbles_.push_back(static_cast<std::uint8_t>(value & 15));
  return *this;
}

ImageBuilder& ImageBuilder::field(std::uint32_t value, unsigned width) {
  // Shifting a 32-bit value by 32 or more is undefined, so nibbles from the ninth on are written
  // as 0. For example, field(0x0BEEF, 5) appends F, E, E, B, 0.
  for (unsigned i = 0; i < width; ++i) nibble(i < 8 ? (value >> (4 * i)) & 15 : 0);
  return *this;
}

ImageBuilder& ImageBuilder::prolog(std::string_view name) {
  return field(prolog_value(name), 5);
}

ImageBuilder& ImageBuilder::byte(unsigned char code) {
  return field(code, 2);
}

ImageBuilder& ImageBuilder::chars(std::string_view text) {
  for (const char c : text) byte(static_cast<unsigned char>(c));
  return *this;
}

ImageBuilder& ImageBuilder::counted_name(std::string_view text) {
  // The count has two nibbles, so the text may have at most 255 characters. "A" becomes 10 14:
  // count 1, then code 0x41, each low nibble first.
  field(static_cast<std::uint32_t>(text.size()), 2);
  return chars(text);
}

ImageBuilder& ImageBuilder::length_body(std::string_view digits) {
  // The digits go through a builder of their own so that the length counts nibbles and not the
  // blanks in the string. Fourteen digits give 14 + 5 = 19 = 0x13, stored as 31000.
  ImageBuilder body;
  body.nibbles(digits);
  return field(body.here() + 5, 5).append(body);
}

ImageBuilder& ImageBuilder::bint(std::uint32_t value) {
  return prolog("DOBINT").field(value, 5);
}

ImageBuilder& ImageBuilder::semi() {
  return prolog("SEMI");
}

ImageBuilder& ImageBuilder::zeros(std::uint32_t count) {
  nibbles_.insert(nibbles_.end(), count, 0);
  return *this;
}

ImageBuilder& ImageBuilder::set_field(std::uint32_t position, std::uint32_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) {
    // Only existing nibbles can be replaced: at() throws past the end, so the image does not grow.
    nibbles_.at(position + i) = static_cast<std::uint8_t>(i < 8 ? (value >> (4 * i)) & 15 : 0);
  }
  return *this;
}

ImageBuilder& ImageBuilder::append(const ImageBuilder& other) {
  nibbles_.insert(nibbles_.end(), other.nibbles_.begin(), other.nibbles_.end());
  return *this;
}

std::vector<std::byte> ImageBuilder::packed() const {
  std::vector<std::byte> bytes((nibbles_.size() + 1) / 2);
  for (std::size_t i = 0; i < nibbles_.size(); ++i) {
    // The bytes start at zero, so each nibble can simply be ORed into its half: 1, 2, 3 become
    // 0x21, 0x03.
    bytes[i / 2] |= std::byte{static_cast<unsigned char>(nibbles_[i] << (i % 2 ? 4 : 0))};
  }
  return bytes;
}

std::vector<std::byte> ImageBuilder::unpacked() const {
  std::vector<std::byte> bytes(nibbles_.size());
  for (std::size_t i = 0; i < nibbles_.size(); ++i) bytes[i] = std::byte{nibbles_[i]};
  return bytes;
}

}  // namespace tindrel::testing
