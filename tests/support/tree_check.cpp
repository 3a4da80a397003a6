#include "support/tree_check.h"

#include <algorithm>
#include <vector>

namespace tindrel::testing {
namespace {

std::string where(const Object& object) {
  return std::string(object.kind()) + " at " + std::to_string(object.address());
}

std::string root_fault(const Object& root, std::uint32_t image_size) {
  if (root.kind().empty()) return "an object without a kind at " + std::to_string(root.address());
  if (root.target().has_value() != (root.kind_id() == Kind::PTR)) {
    return where(root) + (root.target() ? " has a target" : " has no target");
  }
  if (root.address() >= image_size || root.size() > image_size) {
    return where(root) + " lies outside the image";
  }
  if (!root.wraps() && std::uint64_t{root.address()} + root.size() > image_size) {
    return where(root) + " (" + std::to_string(root.size()) + " nibbles of " +
           std::to_string(image_size) + ") runs past the end of the image without wrapping";
  }
  return "";
}

// Each child's text is a slice of its parent's, in order and apart: the
// tree holds one text, and each object's is a view into it.
std::string text_fault(const Object& parent, const std::vector<Object>& children) {
  const std::string_view text = parent.text();
  const char* from = text.data();
  for (const Object& child : children) {
    const std::string_view slice = child.text();
    if (slice.empty()) continue;
    if (slice.data() < from || slice.data() + slice.size() > text.data() + text.size()) {
      return "the text of " + where(child) + " is not in order in its parent " + where(parent);
    }
    from = slice.data() + slice.size();
  }
  return "";
}

std::string nibbles_fault(const Object& parent, const std::vector<Object>& children) {
  const std::uint64_t end = std::uint64_t{parent.address()} + parent.size();
  const auto by_address = [](const Object& a, const Object& b) {
    return a.address() < b.address();
  };
  // Children mostly come in address order already.
  std::vector<Object> sorted;
  if (!std::is_sorted(children.begin(), children.end(), by_address)) {
    sorted = children;
    std::sort(sorted.begin(), sorted.end(), by_address);
  }
  std::uint64_t free_from = parent.address();
  for (const Object& child : sorted.empty() ? children : sorted) {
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

// Checks the subtree at `object` into `fault`, children first, and says
// whether it holds a linked array or a directory. A linked array finds its
// elements by offsets and moves the cursor by its length field; a directory
// finds its variables by links, and a long name puts a variable's object
// where the links never look: the objects in and around either may lie
// anywhere.
bool check(const Object& object, std::uint32_t image_size, std::string& fault) {
  fault = root_fault(object, image_size);
  bool links = object.kind_id() == Kind::DOLNKARRY || object.kind_id() == Kind::DORRP;
  if (!fault.empty()) return links;
  const std::vector<Object> children(object.children().begin(), object.children().end());
  for (const Object& child : children) {
    links = check(child, image_size, fault) || links;
    if (!fault.empty()) return links;
  }
  fault = text_fault(object, children);
  const std::uint64_t end = std::uint64_t{object.address()} + object.size();
  if (fault.empty() && !object.failed() && !object.wraps() && end <= image_size && !links) {
    fault = nibbles_fault(object, children);
  }
  return links;
}

}  // namespace

std::string tree_fault(const Object& root, std::uint32_t image_size) {
  std::string fault;
  (void)check(root, image_size, fault);
  return fault;
}

}  // namespace tindrel::testing
