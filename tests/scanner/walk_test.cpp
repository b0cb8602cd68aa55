#include <gtest/gtest.h>

#include "fixture.h"

namespace {

using namespace orv::scanner;
using orv::test::run_scan;
using orv::test::TempDir;

TEST(Walk, CountsFilesBytesAndFoldersOfASmallTree) {
  TempDir t;
  t.dir("a/b");
  t.dir("c");
  t.file("top.bin", 100);
  t.file("a/x", 10);
  t.file("a/b/y", 20);
  t.file("a/b/z", 30);
  const auto r = run_scan(t.path());
  EXPECT_FALSE(r.done.cancelled);
  EXPECT_EQ(r.done.bytes, 160u);
  EXPECT_EQ(r.done.files, 4u);
  // Each recorded folder counts once itself and once in its parent: 4 folders, 3 entries.
  EXPECT_EQ(r.done.dirs, 4u + 3u);
  std::lock_guard lk(r.tree->mutex);
  const ScanTree& tree = r.tree->tree;
  ASSERT_EQ(tree.node_count(), 4u);
  EXPECT_EQ(tree.nodes[0].size, 160u);
  EXPECT_EQ(tree.nodes[0].files, 4u);
  EXPECT_EQ(tree.nodes[0].dirs, 3u);
  for (const auto& n : tree.nodes) EXPECT_TRUE(n.done);
}

}  // namespace
