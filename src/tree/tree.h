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
  // The objects being rendered, innermost last, with the reader's wrap count
  // when each began.
  struct Open {
    std::uint32_t node;
    std::uint32_t wraps_began;
  };
  std::vector<Open> open;
  // The name that the next object to begin takes: a tag or a variable name.
  bool name_pending = false;
  std::uint32_t name_begin = 0;
  std::uint32_t name_end = 0;
};

// Empties the recorder, keeping its room.
inline void tree_clear(TreeRecorder& tree) {
  tree.nodes.clear();
  tree.names.clear();
  tree.open.clear();
  tree.name_pending = false;
}
// Records an object as it begins and returns its node; inline, since a walk
// records every object of a ROM.
inline std::uint32_t tree_open(TreeRecorder& tree, std::uint32_t address, std::uint32_t wraps,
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

// Records where the open object `node` ended.
inline void tree_close(TreeRecorder& tree, std::uint32_t node, std::uint32_t end,
                       std::uint32_t wraps, std::uint32_t text_at, bool failed) {
  TreeNode& closed = tree.nodes[node];
  // A pointer keeps its target where others keep their end.
  if (closed.row < kPrologRows) closed.end = end;
  closed.text_end = text_at;
  closed.subtree_end = static_cast<std::uint32_t>(tree.nodes.size());
  if (failed) closed.flags |= kNodeFailed;
  if (wraps != tree.open.back().wraps_began) closed.flags |= kNodeWraps;
  tree.open.pop_back();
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
  std::vector<TreeNode> nodes;
  std::vector<TreeName> names;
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

}  // namespace tindrel
