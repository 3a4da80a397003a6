/*
 * Keeps the objects of a rendering as one flat array of nodes over one text and answers queries
 * about them. Nodes gather in a TreeRecorder; tree_build and tree_adopt swap them into a shared
 * TreeData, while tree_start and tree_finish record into that tree directly. An Object is a handle
 * on the shared tree plus a node index, and its accessors decode the packed node on demand. Wide
 * records must be sorted by node before text or subtree ends are read, since their lookup is a
 * binary search.
 */
#include "tree/tree.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace tindrel {

namespace {

// The largest block of nodes freed lately, kept for the next tree as large:
// a hostile image's walk records hundreds of thousands of objects in one
// entry, and a block taken anew is cleared, and copied into as it grows.
constexpr std::size_t kKeptNodes = std::size_t{1} << 16;
// Never destroyed: trees may be freed as the process ends.
KeptBlock& kept_nodes() {
  static KeptBlock* const kept = new KeptBlock;
  return *kept;
}

}  // namespace

// Doubles the room from a start of 64 nodes. Any throw comes before the members change, so the
// nodes held so far survive it.
void TreeNodes::grow() {
  const std::uint64_t wanted = std::max<std::uint64_t>(64, std::uint64_t{capacity_} * 2);
  if (wanted > 0xFFFFFFFFu || wanted > std::numeric_limits<std::size_t>::max() / sizeof(TreeNode))
    throw std::length_error("too many objects");
  const auto bytes = static_cast<std::size_t>(wanted) * sizeof(TreeNode);
  std::size_t got = 0;
  // From 65536 nodes on, a kept block is tried first; when none is had, realloc below does the
  // growing.
  if (void* const kept = wanted >= kKeptNodes ? kept_block_take(kept_nodes(), bytes, got) : nullptr;
      kept != nullptr) {
    if (size_ != 0) std::memcpy(kept, data_, std::size_t{size_} * sizeof(TreeNode));
    std::free(data_);
    data_ = static_cast<TreeNode*>(kept);
    // The block may be larger than asked for, so the capacity follows its real size: 3 MiB got for
    // 2 MiB wanted gives 196608 nodes, not 131072.
    capacity_ = static_cast<std::uint32_t>(
        std::min<std::size_t>(got / sizeof(TreeNode), std::numeric_limits<std::uint32_t>::max()));
    return;
  }
  void* grown = std::realloc(data_, bytes);
  // A failed realloc leaves the old block intact, and data_ still owns it.
  if (grown == nullptr) throw std::bad_alloc();
  data_ = static_cast<TreeNode*>(grown);
  capacity_ = static_cast<std::uint32_t>(wanted);
}

void TreeNodes::release() noexcept {
  TreeNode* const block = std::exchange(data_, nullptr);
  // The capacity decides, not the size, since a cleared tree still owns its full block.
  if (capacity_ >= kKeptNodes) {
    kept_block_free(kept_nodes(), block, std::size_t{capacity_} * sizeof(TreeNode));
  } else {
    std::free(block);
  }
  size_ = 0;
  capacity_ = 0;
}

// Names are pushed as nodes open, so their node numbers rise and cutting from the back is enough.
// With 10 nodes, a cut to 7 drops nodes 7 to 9 with their names and wide records. A kept node
// still open has no wide record yet, as tree_close adds it.
void tree_cut(TreeRecorder& tree, std::uint32_t count) {
  if (count >= tree.nodes.size()) return;
  tree.nodes.shrink_to(count);
  while (!tree.names.empty() && tree.names.back().node >= count) tree.names.pop_back();
  // The nodes dropped closed after every node kept that is closed.
  while (!tree.wide.empty() && tree.wide.back().node >= count) tree.wide.pop_back();
}

void tree_pointer_node(TreeRecorder& tree, std::uint32_t address, std::uint32_t wraps_before,
                       std::uint32_t wraps_after, std::uint32_t text_begin, std::uint32_t text_end,
                       std::uint8_t row, std::uint32_t target) {
  const std::uint32_t node = tree_open(tree, address, wraps_before, text_begin, row, target);
  // The end of 0 is ignored: for a marker row tree_close leaves the target in place. It still
  // compares the wrap counts, and makes the node wide when its text is 8192 characters or longer.
  tree_close(tree, node, 0, wraps_after, text_end, false);
}

// Nodes close children first, so a wide node 3 inside a wide node 0 is recorded before it; sorting
// turns 3, 0 into the 0, 3 that tree_wide needs.
void tree_sort_wide(TreeRecorder& tree) {
  if (tree.wide.size() < 2) return;
  std::sort(tree.wide.begin(), tree.wide.end(),
            [](const TreeWide& a, const TreeWide& b) { return a.node < b.node; });
}

namespace {

// The tree that `out` will hold: its old one when nothing else holds that,
// since a tree made here is never shared until handed out, else a new one.
// Null when it is refilled in place.
detail::TreeData* tree_room(Object& out, std::shared_ptr<detail::TreeData>& fresh) {
  // Held by reference, since a copied handle would itself raise the use count to 2 and rule out
  // the refill.
  const std::shared_ptr<const detail::TreeData>& held = detail::TreeAccess::tree(out);
  // The index must be 0 as well: after a refill `out` is left as it is, and has to stand for the
  // root.
  if (held != nullptr && held.use_count() == 1 && detail::TreeAccess::index(out) == 0) {
    return const_cast<detail::TreeData*>(held.get());
  }
  fresh = std::make_shared<detail::TreeData>();
  return fresh.get();
}

void tree_fill(TreeRecorder& recorder, detail::TreeData& tree,
               std::shared_ptr<detail::TreeData> fresh, std::uint32_t base,
               std::uint32_t image_size, Object& out) {
  tree.text_base = base;
  tree.recorded.nodes.swap(recorder.nodes);
  tree.recorded.names.swap(recorder.names);
  tree.recorded.wide.swap(recorder.wide);
  tree_sort_wide(tree.recorded);
  tree.image_size = image_size;
  // After the swaps the recorder holds the tree's former nodes, so it is emptied but keeps their
  // room for the next recording.
  tree_clear(recorder);
  // A tree refilled in place is already held by `out`; a new one is handed over last, once it is
  // filled.
  if (fresh != nullptr) out = detail::TreeAccess::make(std::move(fresh), 0);
}

}  // namespace

void tree_build(TreeRecorder& recorder, std::string_view text, std::uint32_t base,
                std::uint32_t image_size, Object& out) {
  if (recorder.nodes.empty()) {
    out = Object();
    return;
  }
  std::shared_ptr<detail::TreeData> fresh;
  detail::TreeData& tree = *tree_room(out, fresh);
  // Copied before the adopted buffer is let go, so `text` may lie in that buffer.
  tree.copied.assign(text);
  if (tree.adopted.store != nullptr) tree.adopted = TextBuf{};
  tree.text = tree.copied;
  tree_fill(recorder, tree, std::move(fresh), base, image_size, out);
}

void tree_adopt(TreeRecorder& recorder, TextBuf&& rendered, std::string_view text,
                std::uint32_t base, std::uint32_t image_size, Object& out) {
  if (recorder.nodes.empty()) {
    out = Object();
    return;
  }
  std::shared_ptr<detail::TreeData> fresh;
  detail::TreeData& tree = *tree_room(out, fresh);
  tree.copied.clear();
  tree.adopted = std::move(rendered);
  // The view is not worked out again after the move, so it must point into the block that
  // `rendered` handed over.
  tree.text = text;
  tree_fill(recorder, tree, std::move(fresh), base, image_size, out);
}

// tree_finish copies `length` bytes right after this call and relies on the room made here;
// tree_own_text passes 0, just to replace a lent store.
void tree_text_room(TextBuf& store, std::uint32_t length) {
  // A store lent from a larger block, or one too small, gives way to one of its own.
  if (!store.store.get_deleter().owned) store = TextBuf{};
  store.limit = std::numeric_limits<std::uint32_t>::max();
  buf_reserve(store, length);
}

// `place.fresh` keeps the new tree alive until tree_finish_own moves it into `out`. `place.tree`
// stays valid across that move, since only the handle changes hands.
TreeRecorder& tree_start_fresh(TreeInPlace& place) {
  place.fresh = std::make_shared<detail::TreeData>();
  place.tree = place.fresh.get();
  return place.tree->recorded;
}

namespace detail {
namespace {

// Null stands for a default object, which has no tree; the index itself is not checked against the
// node count.
const TreeNode* tree_node(const std::shared_ptr<const TreeData>& tree, std::uint32_t index) {
  return tree != nullptr ? &tree->recorded.nodes[index] : nullptr;
}

// Turns offsets in the rendering's text into a part of the tree's own: with a text_base of 100,
// offsets 120 to 125 give the 5 characters from 20 on.
std::string_view tree_slice(const TreeData& tree, std::uint32_t begin, std::uint32_t end) {
  if (end < begin || begin < tree.text_base) return {};
  const std::size_t from = begin - tree.text_base;
  // substr would throw past the end, and the accessors that call this are noexcept. An `end` too
  // far on is merely clamped.
  if (from > tree.text.size()) return {};
  return tree.text.substr(from, end - begin);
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
  // A pointer's `end` field holds its target, so its size is fixed at 5, or the image's size if
  // that is smaller.
  if (tree_node_row(*node) >= kPrologRows) return std::min<std::uint32_t>(5, image);
  const std::uint64_t end = node->end % image;
  // In an image of 1000, address 990 and end 10 give (10 + 1000 - 990) % 1000 = 20. The image size
  // must not be zero.
  const auto size = static_cast<std::uint32_t>((end + image - node->address) % image);
  // An object that went round to where it began spans the whole image.
  const std::uint8_t flags = tree_node_flags(*node);
  if (size == 0 && (flags & kNodeWraps) != 0 && (flags & kNodeFailed) == 0) return image;
  return size;
}

std::uint32_t Object::end() const noexcept {
  if (tree_ == nullptr) return 0;
  // Address 998 and size 5 in an image of 1000 give 3; an object that stops at the image's edge
  // ends at 0.
  return static_cast<std::uint32_t>((std::uint64_t{address()} + size()) % tree_->image_size);
}

std::string_view Object::kind() const noexcept {
  return kind_name(kind_id());
}

Kind Object::kind_id() const noexcept {
  const TreeNode* node = detail::tree_node(tree_, index_);
  // A default object reports PTR, as the marker rows do.
  return node != nullptr ? tree_kind(tree_node_row(*node)) : Kind::PTR;
}

std::string_view Object::text() const noexcept {
  const TreeNode* node = detail::tree_node(tree_, index_);
  return node != nullptr
             ? detail::tree_slice(*tree_, node->text_begin, tree_text_end(tree_->recorded, index_))
             : std::string_view();
}

bool Object::failed() const noexcept {
  const TreeNode* node = detail::tree_node(tree_, index_);
  return node != nullptr && (tree_node_flags(*node) & kNodeFailed) != 0;
}

bool Object::wraps() const noexcept {
  const TreeNode* node = detail::tree_node(tree_, index_);
  return node != nullptr && (tree_node_flags(*node) & kNodeWraps) != 0;
}

std::optional<std::string_view> Object::name() const noexcept {
  const TreeNode* node = detail::tree_node(tree_, index_);
  if (node == nullptr || (tree_node_flags(*node) & kNodeNamed) == 0) return std::nullopt;
  const auto& names = tree_->recorded.names;
  const auto it =
      std::lower_bound(names.begin(), names.end(), index_,
                       [](const TreeName& name, std::uint32_t i) { return name.node < i; });
  // The flag can outlast the name: tree_finish clears the names when there is no text, and the
  // search then finds nothing.
  if (it == names.end() || it->node != index_) return std::nullopt;
  return detail::tree_slice(*tree_, it->begin, it->end);
}

std::optional<std::uint32_t> Object::target() const noexcept {
  const TreeNode* node = detail::tree_node(tree_, index_);
  if (node == nullptr || tree_node_row(*node) < kPrologRows) return std::nullopt;
  return node->end;
}

Object::Children Object::children() const noexcept {
  Children range;
  const TreeNode* node = detail::tree_node(tree_, index_);
  if (node == nullptr) return range;
  // The range's own handle raises the use count, so the tree is not refilled while the range
  // lives.
  range.tree_ = tree_;
  range.first_ = index_ + 1;
  // A node without descendants ends at index_ + 1, which makes the range empty.
  range.end_ = tree_subtree_end(tree_->recorded, index_);
  return range;
}

std::size_t Object::subtree_size() const noexcept {
  const TreeNode* node = detail::tree_node(tree_, index_);
  return node != nullptr ? tree_subtree_end(tree_->recorded, index_) - index_ : 0;
}

// Index 0 is the object itself, and `i` must stay below subtree_size(), as it is not checked here.
Object Object::subtree_at(std::size_t i) const noexcept {
  return Object(tree_, index_ + static_cast<std::uint32_t>(i));
}

Object Object::Children::iterator::operator*() const noexcept {
  return detail::TreeAccess::make(tree_, index_);
}

// If node 1 has descendants 2 and 3, the step from 1 goes to 4.
Object::Children::iterator& Object::Children::iterator::operator++() noexcept {
  // The next sibling stands just past this child's subtree.
  index_ = tree_subtree_end(tree_->recorded, index_);
  return *this;
}

Object::Children::iterator Object::Children::begin() const noexcept {
  return iterator(tree_, first_);
}

Object::Children::iterator Object::Children::end() const noexcept {
  return iterator(tree_, end_);
}

// Walks from sibling to sibling, so the cost grows with the number of children, not of all
// descendants.
std::size_t Object::Children::size() const noexcept {
  std::size_t count = 0;
  for (std::uint32_t i = first_; i < end_; i = tree_subtree_end(tree_->recorded, i)) ++count;
  return count;
}

}  // namespace tindrel
