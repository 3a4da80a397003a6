#include "support/tree_check.h"

#include <algorithm>
#include <vector>

namespace tindrel::testing {
namespace {

std::string where(const Object& object) {
  return std::string(object.kind()) + " at " + std::to_string(object.address());
}

// A linked array finds its elements by offsets and moves the cursor by its
// length field; a directory finds its variables by links, and a long name
// puts a variable's object where the links never look. The objects in and
// around either may lie anywhere.
bool holds_links(const Object& object) {
  if (object.kind() == "DOLNKARRY" || object.kind() == "DORRP") return true;
  return std::any_of(object.children().begin(), object.children().end(), holds_links);
}

std::string children_fault(const Object& parent, std::uint32_t image_size) {
  std::size_t text_at = 0;
  for (const Object& child : parent.children()) {
    const std::size_t found = parent.text().find(child.text(), text_at);
    if (found == std::string::npos) {
      return "the text of " + where(child) + " is not in order in its parent " + where(parent);
    }
    text_at = found + child.text().size();
  }
  const std::uint64_t end = std::uint64_t{parent.address()} + parent.size();
  if (parent.failed() || parent.wraps() || end > image_size || holds_links(parent)) return "";
  std::vector<Object> by_address(parent.children().begin(), parent.children().end());
  std::sort(by_address.begin(), by_address.end(),
            [](const Object& a, const Object& b) { return a.address() < b.address(); });
  std::uint64_t free_from = parent.address();
  for (const Object& child : by_address) {
    const std::uint64_t child_end = std::uint64_t{child.address()} + child.size();
    if (child.address() < free_from || child_end > end) {
      return where(child) + " (" + std::to_string(child.size()) +
             " nibbles) lies outside its parent " + where(parent) + " (" +
             std::to_string(parent.size()) + " nibbles) or over a sibling";
    }
    free_from = child_end;
  }
  return "";
}

}  // namespace

std::string tree_fault(const Object& root, std::uint32_t image_size) {
  if (root.kind().empty()) return "an object without a kind at " + std::to_string(root.address());
  if (root.target().has_value() != (root.kind() == "PTR")) {
    return where(root) + (root.target() ? " has a target" : " has no target");
  }
  if (root.address() >= image_size || root.size() > image_size) {
    return where(root) + " lies outside the image";
  }
  if (!root.wraps() && std::uint64_t{root.address()} + root.size() > image_size) {
    return where(root) + " (" + std::to_string(root.size()) + " nibbles of " +
           std::to_string(image_size) + ") runs past the end of the image without wrapping";
  }
  if (std::string fault = children_fault(root, image_size); !fault.empty()) return fault;
  for (const Object& child : root.children()) {
    if (std::string fault = tree_fault(child, image_size); !fault.empty()) return fault;
  }
  return "";
}

}  // namespace tindrel::testing
