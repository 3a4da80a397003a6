#include "tree/tree.h"

#include <algorithm>
#include <utility>

namespace tindrel {

void tree_clear(TreeRecorder& tree) {
  tree.nodes.clear();
  tree.names.clear();
  tree.open.clear();
  tree.name_pending = false;
}

std::uint32_t tree_open(TreeRecorder& tree, std::uint32_t address, std::uint32_t wraps,
                        std::uint32_t text_at, std::uint8_t row, std::uint32_t target) {
  const auto index = static_cast<std::uint32_t>(tree.nodes.size());
  TreeNode& node = tree.nodes.emplace_back();
  node.address = address;
  node.end = target;
  node.text_begin = text_at;
  node.row = row;
  if (tree.name_pending) {
    node.flags = kNodeNamed;
    tree.names.push_back(TreeName{index, tree.name_begin, tree.name_end});
  }
  // The name goes to the object beginning now, recorded or not.
  tree.name_pending = false;
  tree.open.push_back(TreeRecorder::Open{index, wraps});
  return index;
}

void tree_close(TreeRecorder& tree, std::uint32_t node, std::uint32_t end, std::uint32_t wraps,
                std::uint32_t text_at, bool failed) {
  TreeNode& closed = tree.nodes[node];
  // A pointer keeps its target where others keep their end.
  if (closed.row < kPrologRows) closed.end = end;
  closed.text_end = text_at;
  closed.subtree_end = static_cast<std::uint32_t>(tree.nodes.size());
  if (failed) closed.flags |= kNodeFailed;
  if (wraps != tree.open.back().wraps_began) closed.flags |= kNodeWraps;
  tree.open.pop_back();
}

void tree_cut(TreeRecorder& tree, std::uint32_t count) {
  if (count >= tree.nodes.size()) return;
  tree.nodes.resize(count);
  while (!tree.names.empty() && tree.names.back().node >= count) tree.names.pop_back();
}

void tree_build(TreeRecorder& recorder, std::string_view text, std::uint32_t base,
                std::uint32_t image_size, Object& out) {
  using detail::TreeAccess;
  using detail::TreeData;
  if (recorder.nodes.empty()) {
    out = Object();
    return;
  }
  const std::shared_ptr<const TreeData>& held = TreeAccess::tree(out);
  std::shared_ptr<TreeData> tree;
  if (held != nullptr && held.use_count() == 1) {
    // Only `out` holds it: made here, never shared, so it may be refilled.
    tree = std::const_pointer_cast<TreeData>(held);
  } else {
    tree = std::make_shared<TreeData>();
  }
  tree->text.assign(text);
  tree->text_base = base;
  tree->nodes.swap(recorder.nodes);
  tree->names.swap(recorder.names);
  tree->image_size = image_size;
  tree_clear(recorder);
  out = TreeAccess::make(std::move(tree), 0);
}

namespace detail {
namespace {

const TreeNode* tree_node(const std::shared_ptr<const TreeData>& tree, std::uint32_t index) {
  return tree != nullptr ? &tree->nodes[index] : nullptr;
}

std::string_view tree_slice(const TreeData& tree, std::uint32_t begin, std::uint32_t end) {
  if (end < begin || begin < tree.text_base) return {};
  const std::size_t from = begin - tree.text_base;
  if (from > tree.text.size()) return {};
  return std::string_view(tree.text).substr(from, end - begin);
}

}  // namespace
}  // namespace detail

std::string_view kind_name(Kind kind) noexcept {
  const auto index = static_cast<std::size_t>(kind);
  return index < kKindNames.size() ? kKindNames[index] : std::string_view();
}

Object::Object() noexcept = default;

std::uint32_t Object::address() const noexcept {
  const TreeNode* node = detail::tree_node(tree_, index_);
  return node != nullptr ? node->address : 0;
}

std::uint32_t Object::size() const noexcept {
  const TreeNode* node = detail::tree_node(tree_, index_);
  if (node == nullptr) return 0;
  const std::uint32_t image = tree_->image_size;
  if (node->row >= kPrologRows) return std::min<std::uint32_t>(5, image);
  const std::uint64_t end = node->end % image;
  const auto size = static_cast<std::uint32_t>((end + image - node->address) % image);
  // An object that went round to where it began spans the whole image.
  if (size == 0 && (node->flags & kNodeWraps) != 0 && (node->flags & kNodeFailed) == 0)
    return image;
  return size;
}

std::uint32_t Object::end() const noexcept {
  if (tree_ == nullptr) return 0;
  return static_cast<std::uint32_t>((std::uint64_t{address()} + size()) % tree_->image_size);
}

std::string_view Object::kind() const noexcept {
  return kind_name(kind_id());
}

Kind Object::kind_id() const noexcept {
  const TreeNode* node = detail::tree_node(tree_, index_);
  return node != nullptr ? tree_kind(node->row) : Kind::PTR;
}

std::string_view Object::text() const noexcept {
  const TreeNode* node = detail::tree_node(tree_, index_);
  return node != nullptr ? detail::tree_slice(*tree_, node->text_begin, node->text_end)
                         : std::string_view();
}

bool Object::failed() const noexcept {
  const TreeNode* node = detail::tree_node(tree_, index_);
  return node != nullptr && (node->flags & kNodeFailed) != 0;
}

bool Object::wraps() const noexcept {
  const TreeNode* node = detail::tree_node(tree_, index_);
  return node != nullptr && (node->flags & kNodeWraps) != 0;
}

std::optional<std::string_view> Object::name() const noexcept {
  const TreeNode* node = detail::tree_node(tree_, index_);
  if (node == nullptr || (node->flags & kNodeNamed) == 0) return std::nullopt;
  const auto& names = tree_->names;
  const auto it =
      std::lower_bound(names.begin(), names.end(), index_,
                       [](const TreeName& name, std::uint32_t i) { return name.node < i; });
  if (it == names.end() || it->node != index_) return std::nullopt;
  return detail::tree_slice(*tree_, it->begin, it->end);
}

std::optional<std::uint32_t> Object::target() const noexcept {
  const TreeNode* node = detail::tree_node(tree_, index_);
  if (node == nullptr || node->row < kPrologRows) return std::nullopt;
  return node->end;
}

Object::Children Object::children() const noexcept {
  Children range;
  const TreeNode* node = detail::tree_node(tree_, index_);
  if (node == nullptr) return range;
  range.tree_ = tree_;
  range.first_ = index_ + 1;
  range.end_ = node->subtree_end;
  return range;
}

std::size_t Object::subtree_size() const noexcept {
  const TreeNode* node = detail::tree_node(tree_, index_);
  return node != nullptr ? node->subtree_end - index_ : 0;
}

Object Object::subtree_at(std::size_t i) const noexcept {
  return Object(tree_, index_ + static_cast<std::uint32_t>(i));
}

Object Object::Children::iterator::operator*() const noexcept {
  return detail::TreeAccess::make(tree_, index_);
}

Object::Children::iterator& Object::Children::iterator::operator++() noexcept {
  // The next sibling stands just past this child's subtree.
  index_ = tree_->nodes[index_].subtree_end;
  return *this;
}

Object::Children::iterator Object::Children::begin() const noexcept {
  return iterator(tree_, first_);
}

Object::Children::iterator Object::Children::end() const noexcept {
  return iterator(tree_, end_);
}

std::size_t Object::Children::size() const noexcept {
  std::size_t count = 0;
  for (std::uint32_t i = first_; i < end_; i = tree_->nodes[i].subtree_end) ++count;
  return count;
}

}  // namespace tindrel
