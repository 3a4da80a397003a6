// Object trees recorded while objects are rendered: compact nodes in
// depth-first order over one text, shared by every object handle of a tree.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"
#include "tindrel/tindrel.h"

namespace tindrel {

inline constexpr std::uint32_t kNoNode = 0xFFFFFFFFu;

// Rows of the prolog table; a row number below it names one, the markers
// below stand for none.
inline constexpr std::size_t kPrologRows = 38;
inline constexpr std::uint8_t kPrologNone = 0xFF;
inline constexpr std::uint8_t kPrologLater = 0xFE;
static_assert(kKindCount == kPrologRows + 1, "one kind for each prolog row, and PTR");

// The kinds' names, in the order of Kind; the prolog table checks its rows
// against them.
inline constexpr std::array<std::string_view, kKindCount> kKindNames = {
    "DOBINT",    "DOREAL",   "DOEREL",   "DOCMP",   "DOECMP",     "DOCHAR",   "DOARRY", "DOLNKARRY",
    "DOCSTR",    "DOHSTR",   "DOHXS",    "DOLIST",  "DOSYMB",     "DOCOL",    "DOCODE", "DOIDNT",
    "DOLAM",     "DOROMP",   "SEMI",     "DORRP",   "DOEXT",      "DOTAG",    "DOGROB", "DOLIB",
    "DOBAK",     "DOEXT0",   "DOEXT1",   "DOACPTR", "DOEXT2",     "DOEXT3",   "DOEXT4", "DOINT",
    "DOLNGREAL", "DOLNGCMP", "DOFLASHP", "DOAPLET", "DOMINIFONT", "DOMATRIX", "PTR",
};

// The kind of a prolog row or marker.
constexpr Kind tree_kind(std::uint8_t row) {
  return row < kPrologRows ? static_cast<Kind>(row) : Kind::PTR;
}

// One object met while rendering, in depth-first order: its descendants
// follow it. Offsets count from the start of the text it was rendered into.
// Sixteen bytes: a hostile image holds nearly a million objects inside one,
// and a tree may take at most about twice the text's memory. The packed word
// holds the prolog row (6 bits), the flags (4) and, for most nodes, the text's
// length (13) and the count of descendants (9); a node too large for those
// is wide, and its text end and subtree end stand in the recorder's `wide`.
struct TreeNode {
  std::uint32_t address = 0;
  // The cursor just past it; for a pointer (no prolog row), what it points at.
  std::uint32_t end = 0;
  std::uint32_t text_begin = 0;
  std::uint32_t packed = 0;
};
inline constexpr std::uint8_t kNodeFailed = 1;
inline constexpr std::uint8_t kNodeWraps = 2;
inline constexpr std::uint8_t kNodeNamed = 4;
inline constexpr std::uint8_t kNodeWide = 8;
inline constexpr std::uint32_t kNodeFlagsShift = 6;
inline constexpr std::uint32_t kNodeLengthShift = 10;
inline constexpr std::uint32_t kNodeLengthBits = 13;
inline constexpr std::uint32_t kNodeDescendantsShift = kNodeLengthShift + kNodeLengthBits;
inline constexpr std::uint32_t kNodeDescendantsBits = 32 - kNodeDescendantsShift;

// The row of the prolog table, or its marker, as a node keeps it in 6 bits:
// the markers' low bits stand apart from every row.
constexpr std::uint32_t tree_row_code(std::uint8_t row) {
  return row & 63u;
}
static_assert(tree_row_code(kPrologNone) == 63u && tree_row_code(kPrologLater) == 62u &&
              kPrologRows <= 62u);
constexpr std::uint8_t tree_node_row(const TreeNode& node) {
  const std::uint32_t code = node.packed & 63u;
  return code < kPrologRows ? static_cast<std::uint8_t>(code)
         : code == 62u      ? kPrologLater
                            : kPrologNone;
}
constexpr std::uint8_t tree_node_flags(const TreeNode& node) {
  return static_cast<std::uint8_t>((node.packed >> kNodeFlagsShift) & 15u);
}

// The text end and subtree end of a wide node.
struct TreeWide {
  std::uint32_t node = 0;
  std::uint32_t text_end = 0;
  std::uint32_t subtree_end = 0;
};

// The nodes of a tree, grown in place: a large block grows by remapping its
// pages rather than copying them, so that a tree of a million nodes never
// holds two copies of them at once.
class TreeNodes {
 public:
  TreeNodes() = default;
  TreeNodes(const TreeNodes&) = delete;
  TreeNodes& operator=(const TreeNodes&) = delete;
  TreeNodes(TreeNodes&& other) noexcept { swap(other); }
  TreeNodes& operator=(TreeNodes&& other) noexcept {
    TreeNodes moved(std::move(other));
    swap(moved);
    return *this;
  }
  ~TreeNodes() { release(); }

  [[nodiscard]] std::uint32_t size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  void clear() noexcept { size_ = 0; }
  // REQUIRES: count <= size().
  void shrink_to(std::uint32_t count) noexcept { size_ = count; }
  TreeNode& operator[](std::uint32_t i) noexcept { return data_[i]; }
  const TreeNode& operator[](std::uint32_t i) const noexcept { return data_[i]; }
  void push_back(const TreeNode& node) {
    if (size_ == capacity_) [[unlikely]]
      grow();
    data_[size_++] = node;
  }
  void swap(TreeNodes& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

 private:
  void grow();
  void release() noexcept;
  TreeNode* data_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
};

// A tag or variable name: the node it names and where it stands in the text.
struct TreeName {
  std::uint32_t node = 0;
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
};

// The objects of one rendering, each after its parent. A cut-back drops the
// nodes begun since its mark with the text.
struct TreeRecorder {
  TreeNodes nodes;
  std::vector<TreeName> names;
  // The wide nodes, in the order they closed until the tree is built, then
  // by node.
  std::vector<TreeWide> wide;
  // The name that the next object to begin takes: a tag or a variable name.
  bool name_pending = false;
  std::uint32_t name_begin = 0;
  std::uint32_t name_end = 0;
};

// Empties the recorder, keeping its room.
inline void tree_clear(TreeRecorder& tree) {
  tree.nodes.clear();
  tree.names.clear();
  tree.wide.clear();
  tree.name_pending = false;
}
// Records an object as it begins and returns its node; inline, since a walk
// records every object of a ROM. Until it closes, a node keeps the reader's
// wrap count from when it began: where its end will go, or for a pointer,
// whose end is its target and which reads no more, the low bits in the
// packed word's room for lengths.
inline constexpr std::uint32_t kNodePayloadMask = (1u << (32 - kNodeLengthShift)) - 1;
inline std::uint32_t tree_open(TreeRecorder& tree, std::uint32_t address, std::uint32_t wraps,
                               std::uint32_t text_at, std::uint8_t row, std::uint32_t target) {
  const std::uint32_t index = tree.nodes.size();
  std::uint32_t flags = 0;
  if (tree.name_pending) [[unlikely]] {
    flags = kNodeNamed;
    tree.names.push_back(TreeName{index, tree.name_begin, tree.name_end});
  }
  // The name goes to the object beginning now, recorded or not.
  tree.name_pending = false;
  const bool pointer = row >= kPrologRows;
  tree.nodes.push_back(
      TreeNode{.address = address,
               .end = pointer ? target : wraps,
               .text_begin = text_at,
               .packed = tree_row_code(row) | flags << kNodeFlagsShift |
                         (pointer ? (wraps & kNodePayloadMask) << kNodeLengthShift : 0)});
  return index;
}

// Records where the open object `node` ended.
inline void tree_close(TreeRecorder& tree, std::uint32_t node, std::uint32_t end,
                       std::uint32_t wraps, std::uint32_t text_at, bool failed) {
  TreeNode& closed = tree.nodes[node];
  std::uint32_t flags = failed ? kNodeFailed : 0;
  // A pointer keeps its target where others keep their end.
  if ((closed.packed & 63u) < kPrologRows) {
    if (wraps != closed.end) flags |= kNodeWraps;
    closed.end = end;
  } else if ((wraps & kNodePayloadMask) != closed.packed >> kNodeLengthShift) {
    flags |= kNodeWraps;
  }
  closed.packed &= (1u << kNodeLengthShift) - 1;
  // A text that ends before it began (never, but for a cut-back) wraps the
  // length round to a large value, and the node is wide.
  const std::uint32_t length = text_at - closed.text_begin;
  const std::uint32_t descendants = tree.nodes.size() - node - 1;
  if ((length >> kNodeLengthBits | descendants >> kNodeDescendantsBits) == 0) [[likely]] {
    closed.packed |= flags << kNodeFlagsShift | length << kNodeLengthShift |
                     descendants << kNodeDescendantsShift;
    return;
  }
  closed.packed |= (flags | kNodeWide) << kNodeFlagsShift;
  tree.wide.push_back(TreeWide{node, text_at, tree.nodes.size()});
}

// Records a pointer or a symbol's name (no prolog row: it holds nothing and
// reads no more) once it is rendered, as tree_open and tree_close would
// together: a walk records one for most objects of a ROM.
// Its rare form, a named or wide node, out of line.
void tree_pointer_node(TreeRecorder& tree, std::uint32_t address, std::uint32_t wraps_before,
                       std::uint32_t wraps_after, std::uint32_t text_begin, std::uint32_t text_end,
                       std::uint8_t row, std::uint32_t target);
[[gnu::always_inline]] inline void tree_pointer(TreeRecorder& tree, std::uint32_t address,
                                                std::uint32_t wraps_before,
                                                std::uint32_t wraps_after, std::uint32_t text_begin,
                                                std::uint32_t text_end, std::uint8_t row,
                                                std::uint32_t target) {
  const std::uint32_t length = text_end - text_begin;
  if (tree.name_pending || (length >> kNodeLengthBits) != 0) [[unlikely]] {
    tree_pointer_node(tree, address, wraps_before, wraps_after, text_begin, text_end, row, target);
    return;
  }
  const std::uint32_t flags =
      ((wraps_before ^ wraps_after) & kNodePayloadMask) != 0 ? kNodeWraps : 0;
  tree.nodes.push_back(TreeNode{
      .address = address,
      .end = target,
      .text_begin = text_begin,
      .packed = tree_row_code(row) | flags << kNodeFlagsShift | length << kNodeLengthShift});
}

// The wide record of node `index`. REQUIRES: the node is wide and the tree
// built (its wide records sorted by node).
inline const TreeWide& tree_wide(const TreeRecorder& tree, std::uint32_t index) {
  const auto it =
      std::lower_bound(tree.wide.begin(), tree.wide.end(), index,
                       [](const TreeWide& wide, std::uint32_t i) { return wide.node < i; });
  return *it;
}
// The index past the last descendant of node `index`, and where its text
// ends, in a built tree.
inline std::uint32_t tree_subtree_end(const TreeRecorder& tree, std::uint32_t index) {
  const TreeNode& node = tree.nodes[index];
  if ((tree_node_flags(node) & kNodeWide) != 0) [[unlikely]]
    return tree_wide(tree, index).subtree_end;
  return index + 1 + (node.packed >> kNodeDescendantsShift);
}
inline std::uint32_t tree_text_end(const TreeRecorder& tree, std::uint32_t index) {
  const TreeNode& node = tree.nodes[index];
  if ((tree_node_flags(node) & kNodeWide) != 0) [[unlikely]]
    return tree_wide(tree, index).text_end;
  return node.text_begin + ((node.packed >> kNodeLengthShift) & ((1u << kNodeLengthBits) - 1));
}
// Puts the wide records in node order, once the tree is recorded.
void tree_sort_wide(TreeRecorder& tree);

// Drops the nodes from `count` on, and their names.
void tree_cut(TreeRecorder& tree, std::uint32_t count);

namespace detail {

// A tree as the public objects share it: its text once, its nodes, and the
// image's size, which sizes and ends are counted round.
struct TreeData {
  std::string copied;
  // A rendering's whole text, taken over instead of copied, or a walk's entry text
  // copied into room kept from entry to entry.
  TextBuf adopted;
  std::string_view text;        // in one of the two
  std::uint32_t text_base = 0;  // where `text` began in the rendering's text
  // Its nodes and names; a walk records each entry's objects straight into
  // the tree that the entry's object will hold (see tree_start).
  TreeRecorder recorded;
  std::uint32_t image_size = 0;
};

struct TreeAccess {
  static Object make(std::shared_ptr<const TreeData> tree, std::uint32_t index) {
    return Object(std::move(tree), index);
  }
  static const std::shared_ptr<const TreeData>& tree(const Object& object) { return object.tree_; }
  static std::uint32_t index(const Object& object) { return object.index_; }
  // Another node of the tree `object` holds, with no new handle on it.
  static void move_to(Object& object, std::uint32_t index) { object.index_ = index; }
};

}  // namespace detail

// Makes `out` the tree of what `recorder` holds, with `text` the rendered
// text from offset `base` of the rendering's text (where the first node
// begins); an empty recorder gives a default object. The recorder's room is
// traded with the old tree's when `out` held the only handle on it, so that a
// walk builds one tree an entry without allocating. Without text, objects
// have none.
void tree_build(TreeRecorder& recorder, std::string_view text, std::uint32_t base,
                std::uint32_t image_size, Object& out);
// The same, taking over `rendered`, the rendering's text, of which `text`
// is a part: a large tree's text is then never copied.
void tree_adopt(TreeRecorder& recorder, TextBuf&& rendered, std::string_view text,
                std::uint32_t base, std::uint32_t image_size, Object& out);

// A tree recorded in place: objects go straight into the tree that `out`
// will hold, with no copy of the nodes. tree_start gives the recorder to
// record into: that of the tree `out` holds when nothing else holds it, else
// a new tree's; tree_finish makes `out` that tree, with `text` from offset
// `base` (copied), or a default object when nothing was recorded. Without
// text (`with_text` false) the objects have no text and no names. Between
// the two, `out` may hold a tree emptied for reuse.
struct TreeInPlace {
  std::shared_ptr<detail::TreeData> fresh;  // the new tree, when one was needed
  detail::TreeData* tree = nullptr;
};
// Out of line: a new tree for tree_start, and room for tree_finish's copy.
TreeRecorder& tree_start_fresh(TreeInPlace& place);
void tree_text_room(TextBuf& store, std::uint32_t length);
// Inline, with tree_finish: a walk starts and finishes a tree for every entry.
inline TreeRecorder& tree_start(Object& out, TreeInPlace& place) {
  const std::shared_ptr<const detail::TreeData>& held = detail::TreeAccess::tree(out);
  if (held == nullptr || held.use_count() != 1 || detail::TreeAccess::index(out) != 0) [[unlikely]]
    return tree_start_fresh(place);
  // Nothing else holds it, and a tree made here is never shared until handed out.
  place.tree = const_cast<detail::TreeData*>(held.get());
  tree_clear(place.tree->recorded);
  return place.tree->recorded;
}
// The text store of the tree that tree_start gave, emptied, for an entry
// whose text is written straight into it; tree_finish_own then finishes the
// tree over it, with no copy.
inline TextBuf& tree_own_text(TreeInPlace& place) {
  TextBuf& store = place.tree->adopted;
  if (!store.store.get_deleter().owned) [[unlikely]]
    tree_text_room(store, 0);
  store.length = 0;
  return store;
}
[[gnu::always_inline]] inline void tree_finish_own(TreeInPlace& place, std::uint32_t image_size,
                                                   Object& out) {
  detail::TreeData& tree = *place.tree;
  if (tree.recorded.nodes.empty()) [[unlikely]] {
    out = Object();
    return;
  }
  if (tree.recorded.wide.size() > 1) [[unlikely]]
    tree_sort_wide(tree.recorded);
  if (!tree.copied.empty()) [[unlikely]]
    tree.copied.clear();
  tree.text = buf_view(tree.adopted);
  tree.text_base = 0;
  tree.image_size = image_size;
  if (place.fresh != nullptr) [[unlikely]]
    out = detail::TreeAccess::make(std::move(place.fresh), 0);
}
[[gnu::always_inline]] inline void tree_finish(TreeInPlace& place, bool with_text,
                                               std::string_view text, std::uint32_t base,
                                               std::uint32_t image_size, Object& out) {
  detail::TreeData& tree = *place.tree;
  if (tree.recorded.nodes.empty()) [[unlikely]] {
    out = Object();
    return;
  }
  // The text is copied into the tree's own store, whose room a walk reuses
  // from entry to entry.
  TextBuf& store = tree.adopted;
  store.length = 0;
  if (with_text && !text.empty()) {
    const auto length = static_cast<std::uint32_t>(text.size());
    if (store.store_size < length || !store.store.get_deleter().owned) [[unlikely]]
      tree_text_room(store, length);
    std::memcpy(store.store.get(), text.data(), length);
    store.length = length;
  }
  if (!with_text) tree.recorded.names.clear();
  tree_finish_own(place, image_size, out);
  // Offsets count in the rendering's text, from `base`.
  tree.text_base = base;
}

}  // namespace tindrel
