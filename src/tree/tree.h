// Object trees recorded while objects are rendered: compact nodes in
// depth-first order over one text, shared by every object handle of a tree.
#pragma once

#include <array>
#include <cstdint>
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
// follow it, up to `subtree_end`. Offsets count from the start of the text
// it was rendered into. Kept small: a hostile image holds nearly a million
// objects inside one.
struct TreeNode {
  std::uint32_t address = 0;
  // The cursor just past it; for a pointer (no prolog row), what it points at.
  std::uint32_t end = 0;
  std::uint32_t text_begin = 0;
  std::uint32_t text_end = 0;
  std::uint32_t subtree_end = 0;   // the index past its last descendant
  std::uint8_t row = kPrologNone;  // its row of the prolog table, or a marker
  std::uint8_t flags = 0;
};
inline constexpr std::uint8_t kNodeFailed = 1;
inline constexpr std::uint8_t kNodeWraps = 2;
inline constexpr std::uint8_t kNodeNamed = 4;

// A tag or variable name: the node it names and where it stands in the text.
struct TreeName {
  std::uint32_t node = 0;
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
};

// The objects of one rendering, each after its parent. A cut-back drops the
// nodes begun since its mark with the text.
struct TreeRecorder {
  std::vector<TreeNode> nodes;
  std::vector<TreeName> names;
  // The name that the next object to begin takes: a tag or a variable name.
  bool name_pending = false;
  std::uint32_t name_begin = 0;
  std::uint32_t name_end = 0;
};

// Empties the recorder, keeping its room.
inline void tree_clear(TreeRecorder& tree) {
  tree.nodes.clear();
  tree.names.clear();
  tree.name_pending = false;
}
// Records an object as it begins and returns its node; inline, since a walk
// records every object of a ROM. Until it closes, an open node keeps the
// reader's wrap count from when it began where its subtree's end will go.
inline std::uint32_t tree_open(TreeRecorder& tree, std::uint32_t address, std::uint32_t wraps,
                               std::uint32_t text_at, std::uint8_t row, std::uint32_t target) {
  const auto index = static_cast<std::uint32_t>(tree.nodes.size());
  std::uint8_t flags = 0;
  if (tree.name_pending) [[unlikely]] {
    flags = kNodeNamed;
    tree.names.push_back(TreeName{index, tree.name_begin, tree.name_end});
  }
  // The name goes to the object beginning now, recorded or not.
  tree.name_pending = false;
  tree.nodes.push_back(TreeNode{.address = address,
                                .end = target,
                                .text_begin = text_at,
                                .text_end = 0,
                                .subtree_end = wraps,
                                .row = row,
                                .flags = flags});
  return index;
}

// Records where the open object `node` ended.
inline void tree_close(TreeRecorder& tree, std::uint32_t node, std::uint32_t end,
                       std::uint32_t wraps, std::uint32_t text_at, bool failed) {
  TreeNode& closed = tree.nodes[node];
  // A pointer keeps its target where others keep their end.
  if (closed.row < kPrologRows) closed.end = end;
  closed.text_end = text_at;
  if (failed) closed.flags |= kNodeFailed;
  if (wraps != closed.subtree_end) closed.flags |= kNodeWraps;
  closed.subtree_end = static_cast<std::uint32_t>(tree.nodes.size());
}

// Drops the nodes from `count` on, and their names.
void tree_cut(TreeRecorder& tree, std::uint32_t count);

namespace detail {

// A tree as the public objects share it: its text once, its nodes, and the
// image's size, which sizes and ends are counted round.
struct TreeData {
  std::string copied;
  TextBuf adopted;              // a rendering's whole text, taken over instead of copied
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
// Out of line: a new tree for tree_start.
TreeRecorder& tree_start_fresh(TreeInPlace& place);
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
inline void tree_finish(TreeInPlace& place, bool with_text, std::string_view text,
                        std::uint32_t base, std::uint32_t image_size, Object& out) {
  detail::TreeData& tree = *place.tree;
  if (tree.recorded.nodes.empty()) [[unlikely]] {
    out = Object();
    return;
  }
  if (with_text) {
    tree.copied.assign(text);
  } else {
    tree.copied.clear();
    tree.recorded.names.clear();
  }
  if (tree.adopted.store != nullptr) [[unlikely]]
    tree.adopted = TextBuf{};
  tree.text = tree.copied;
  tree.text_base = base;
  tree.image_size = image_size;
  if (place.fresh != nullptr) [[unlikely]]
    out = detail::TreeAccess::make(std::move(place.fresh), 0);
}

}  // namespace tindrel
