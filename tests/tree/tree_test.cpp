#include "tree/tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tindrel {
namespace {

constexpr std::uint8_t kListRow = static_cast<std::uint8_t>(Kind::DOLIST);
constexpr std::uint8_t kBintRow = static_cast<std::uint8_t>(Kind::DOBINT);

// "{ # 1 X }" at 0 in an image of 40 nibbles: a list holding a BINT and a
// pointer to 0x25, the BINT named "N" by the text at 0..1.
void record_list(TreeRecorder& tree) {
  const std::uint32_t list = tree_open(tree, 0, 0, 0, kListRow, 0);
  tree.name_pending = true;
  tree.name_begin = 0;
  tree.name_end = 1;
  const std::uint32_t bint = tree_open(tree, 5, 0, 2, kBintRow, 0);
  tree_close(tree, bint, 15, 0, 5, false);
  const std::uint32_t pointer = tree_open(tree, 15, 0, 6, kPrologNone, 0x25);
  tree_close(tree, pointer, 20, 0, 7, false);
  tree_close(tree, list, 25, 0, 9, false);
}

TEST(Tree, ObjectsAreSlicesOfOneTextInDepthFirstOrder) {
  TreeRecorder recorder;
  record_list(recorder);
  Object root;
  tree_build(recorder, "{ # 1 X }", 0, 40, root);
  EXPECT_TRUE(recorder.nodes.empty());
  EXPECT_EQ(root.kind(), "DOLIST");
  EXPECT_EQ(root.text(), "{ # 1 X }");
  EXPECT_EQ(root.size(), 25u);
  EXPECT_EQ(root.end(), 25u);
  EXPECT_EQ(root.subtree_size(), 3u);
  std::vector<std::string> texts;
  for (const Object child : root.children()) texts.emplace_back(child.text());
  EXPECT_EQ(texts, (std::vector<std::string>{"# 1", "X"}));
  EXPECT_EQ(root.children().size(), 2u);
  const Object bint = root.subtree_at(1);
  EXPECT_EQ(bint.name(), "{");
  EXPECT_FALSE(bint.target().has_value());
  const Object pointer = root.subtree_at(2);
  EXPECT_EQ(pointer.kind_id(), Kind::PTR);
  EXPECT_EQ(pointer.target(), 0x25u);
  EXPECT_EQ(pointer.size(), 5u);
  EXPECT_FALSE(pointer.name().has_value());
  EXPECT_TRUE(pointer.children().empty());
}

TEST(Tree, CutBacksDropTheirNodesAndNames) {
  TreeRecorder recorder;
  const std::uint32_t list = tree_open(recorder, 0, 0, 0, kListRow, 0);
  recorder.name_pending = true;
  const std::uint32_t named = tree_open(recorder, 5, 0, 2, kBintRow, 0);
  tree_close(recorder, named, 15, 0, 5, false);
  tree_cut(recorder, named);
  tree_close(recorder, list, 20, 1, 6, true);
  Object root;
  tree_build(recorder, "PTR 12", 0, 20, root);
  EXPECT_EQ(root.subtree_size(), 1u);
  EXPECT_TRUE(root.failed());
  EXPECT_TRUE(root.wraps());
  // A failed object that went round to its own start has no size.
  EXPECT_EQ(root.size(), 0u);
}

TEST(Tree, AWalkRefillsOnlyATreeThatNothingElseHolds) {
  TreeRecorder recorder;
  record_list(recorder);
  Object entry;
  tree_build(recorder, "{ # 1 X }", 0, 40, entry);
  const Object kept = entry.subtree_at(1);
  record_list(recorder);
  tree_build(recorder, "[ % 2 Y ]", 0, 40, entry);
  EXPECT_EQ(kept.text(), "# 1");  // its tree lives on apart
  EXPECT_EQ(entry.subtree_at(1).text(), "% 2");
  const Object* const before = &entry;
  record_list(recorder);
  tree_build(recorder, "< & 3 Z >", 0, 40, entry);
  EXPECT_EQ(before->text(), "< & 3 Z >");
  EXPECT_FALSE(entry.same(kept));
}

// Nodes with more descendants or text than their packed word holds keep
// them apart; a cut-back drops those too.
TEST(Tree, LargeObjectsKeepTheirSubtreeAndTextEnds) {
  constexpr std::uint32_t kChildren = 1000;  // beyond what a packed node counts
  TreeRecorder recorder;
  std::string text = "{";
  const std::uint32_t list = tree_open(recorder, 0, 0, 0, kListRow, 0);
  const std::uint32_t inner = tree_open(recorder, 5, 0, 2, kListRow, 0);
  for (std::uint32_t i = 0; i < kChildren; ++i) {
    const auto at = static_cast<std::uint32_t>(text.size()) + 1;
    text += " # " + std::to_string(i);
    const std::uint32_t bint = tree_open(recorder, 10 + 10 * i, 0, at, kBintRow, 0);
    tree_close(recorder, bint, 20 + 10 * i, 0, static_cast<std::uint32_t>(text.size()), false);
  }
  const std::uint32_t dropped = tree_open(recorder, 9000, 0, 0, kListRow, 0);
  tree_close(recorder, dropped, 9100, 0, 1u << 20, false);  // wide by its text
  tree_cut(recorder, dropped);
  text += " }";
  tree_close(recorder, inner, 10030, 0, static_cast<std::uint32_t>(text.size()), false);
  text += " }";
  tree_close(recorder, list, 10040, 1, static_cast<std::uint32_t>(text.size()), false);
  Object root;
  tree_build(recorder, text, 0, 1u << 20, root);
  ASSERT_EQ(root.subtree_size(), kChildren + 2);
  EXPECT_EQ(root.text(), text);
  EXPECT_TRUE(root.wraps());
  const Object big = *root.children().begin();
  EXPECT_EQ(root.children().size(), 1u);
  EXPECT_EQ(big.children().size(), kChildren);
  EXPECT_EQ(big.text().size(), text.size() - 4);
  EXPECT_EQ(big.size(), 10025u);
  EXPECT_EQ(root.subtree_at(kChildren + 1).text(), "# 999");
  EXPECT_FALSE(big.wraps());
}

// A large block of nodes freed is kept for the next tree that grows as
// large, which takes it with the nodes it holds so far; both keep their own.
TEST(Tree, LargeBlocksOfNodesServeTheNextTree) {
  constexpr std::uint32_t kNodes = 300000;
  const auto fill = [](TreeNodes& nodes, std::uint32_t from, std::uint32_t salt) {
    for (std::uint32_t i = from; i < kNodes; ++i) nodes.push_back(TreeNode{.address = i ^ salt});
  };
  const auto holds = [](const TreeNodes& nodes, std::uint32_t salt) {
    if (nodes.size() != kNodes) return false;
    for (std::uint32_t i = 0; i < kNodes; ++i) {
      if (nodes[i].address != (i ^ salt)) return false;
    }
    return true;
  };
  {
    TreeNodes first;
    fill(first, 0, 1);
    EXPECT_TRUE(holds(first, 1));
  }
  TreeNodes second;
  TreeNodes third;
  fill(second, 0, 2);  // takes the first's block as it grows
  fill(third, 0, 3);   // finds none kept, and grows its own
  EXPECT_TRUE(holds(second, 2));
  EXPECT_TRUE(holds(third, 3));
  TreeNodes moved(std::move(second));
  EXPECT_TRUE(holds(moved, 2));
}

}  // namespace
}  // namespace tindrel
