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

}  // namespace
}  // namespace tindrel
