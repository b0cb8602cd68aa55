/*
 * Exercises the scan tree alone, on folder records built by hand, with no directory listed. Nodes
 * live in one vector and name each other by index, with the root at 0. Recording a folder marks it
 * done, adds its own figures to itself and its ancestors, and creates nodes for the named
 * subfolders. The indices it returns are what the tests record next, so a parent is recorded
 * before its children.
 */
#include <gtest/gtest.h>

#include "scanner/children_page.h"
#include "scanner/scan_tree.h"

namespace {

using namespace orv::scanner;

// Argument order matters: bytes, files, dirs. They are the folder's own figures, with nothing from
// below its subfolders.
FolderRecord figures(uint64_t bytes, uint64_t files, uint64_t dirs, bool denied = false, bool timed_out = false) {
  FolderRecord r;
  r.own_bytes = bytes;
  r.own_files = files;
  r.own_dirs = dirs;
  r.denied = denied;
  r.timed_out = timed_out;
  return r;
}

TEST(ScanTree, NewTreeHoldsOnlyTheRootVerbatim) {
  ScanTree t("/data//x/");
  ASSERT_EQ(t.node_count(), 1u);
  EXPECT_EQ(t.nodes[0].name, "/data//x/");
  EXPECT_EQ(t.nodes[0].parent, NO_PARENT);
  EXPECT_EQ(NO_PARENT, 4294967295u);
  EXPECT_EQ(t.path_of(0), "/data//x/");
  EXPECT_TRUE(t.children_meta(0).empty());
  EXPECT_FALSE(t.nodes[0].done);
}

TEST(ScanTree, PathOfAddsOneSeparatorUnlessTheTextEndsWithOne) {
  struct Case {
    std::string root;
    std::vector<std::string> names;
    std::string path;
  };
  const Case cases[] = {
      {"/", {"home"}, "/home"},
      {"/data/", {"x"}, "/data/x"},
      {"/data", {"x", "y"}, "/data/x/y"},
      {"", {"x"}, "/x"},
      {"rel", {"a\\b", "c"}, "rel/a\\b/c"},  // a backslash is an ordinary name byte here
      {"/m", {"bad\xFFname", "line\nbreak"}, "/m/bad\xFFname/line\nbreak"},
  };
  for (const auto& c : cases) {
    ScanTree t(c.root);
    NodeIndex at = 0;
    // Each new node becomes the parent of the next name, so `at` ends on the deepest one; with no
    // names it would stay the root.
    for (const auto& n : c.names) at = t.create(n, at);
    EXPECT_EQ(t.path_of(at), c.path) << c.root;
  }
}

TEST(ScanTree, RecordRollsOwnFiguresUpToTheRootOnce) {
  ScanTree t("/r");
  const std::vector<std::string> one = {"a"};
  const auto a = t.record(0, figures(5, 1, 1), one);
  ASSERT_EQ(a.size(), 1u);
  const std::vector<std::string> two = {"b", "c"};
  // Two real subfolders and one reparse-point folder: 3 own dirs, 2 nodes.
  const auto bc = t.record(a[0], figures(0, 0, 3), two);
  ASSERT_EQ(bc.size(), 2u);
  EXPECT_EQ(t.nodes[a[0]].children, bc);
  EXPECT_EQ(t.nodes[bc[0]].name, "b");
  EXPECT_EQ(t.nodes[bc[1]].parent, a[0]);
  t.record(bc[0], figures(30, 3, 0), {});

  // 5 own bytes + 0 from a + 30 from b = 35; files are 1 + 0 + 3, dirs 1 + 3 + 0.
  EXPECT_EQ(t.nodes[0].size, 35u);
  EXPECT_EQ(t.nodes[0].files, 4u);
  EXPECT_EQ(t.nodes[0].dirs, 4u);
  EXPECT_EQ(t.nodes[a[0]].size, 30u);
  EXPECT_EQ(t.nodes[a[0]].dirs, 3u);
  EXPECT_EQ(t.nodes[bc[0]].files, 3u);
  EXPECT_FALSE(t.nodes[bc[1]].done);
  EXPECT_EQ(t.node_count(), 4u);
  // A parent's index is below its child's. The loop starts at 1 because the root's parent is
  // NO_PARENT, the largest 32-bit value.
  for (NodeIndex i = 1; i < t.node_count(); ++i) EXPECT_LT(t.nodes[i].parent, i);
}

TEST(ScanTree, RecordingTheSameFolderTwiceAddsAndCreatesNothing) {
  ScanTree t("/r");
  const std::vector<std::string> subs = {"a", "b"};
  t.record(0, figures(10, 2, 2, /*denied=*/true), subs);
  // Both flags are the reverse of the first record's, so overwriting either would show below.
  const auto again = t.record(0, figures(99, 9, 9, false, true), subs);
  EXPECT_TRUE(again.empty());
  EXPECT_EQ(t.node_count(), 3u);
  EXPECT_EQ(t.nodes[0].children.size(), 2u);
  EXPECT_EQ(t.nodes[0].size, 10u);
  EXPECT_EQ(t.nodes[0].files, 2u);
  EXPECT_TRUE(t.nodes[0].denied);
  EXPECT_FALSE(t.nodes[0].timed_out);
}

TEST(ScanTree, ChildrenMetaCarriesEachSubfolderInCreationOrder) {
  ScanTree t("/r");
  // Not in alphabetical order, so a sorted result would fail.
  const std::vector<std::string> subs = {"z", "a"};
  const auto k = t.record(0, figures(0, 0, 2), subs);
  t.record(k[0], figures(7, 1, 0, true), {});
  const auto m = t.children_meta(0);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].n, "z");
  EXPECT_TRUE(m[0].d);
  EXPECT_EQ(m[0].s, 7u);
  EXPECT_EQ(m[0].idx, k[0]);
  EXPECT_EQ(m[0].files, 1u);
  EXPECT_EQ(m[0].denied, true);
  // A flag that is not set is left out, not sent as false.
  EXPECT_FALSE(m[0].timed_out.has_value());
  EXPECT_EQ(m[0].done, true);
  EXPECT_EQ(m[1].n, "a");
  EXPECT_EQ(m[1].done, false);
  EXPECT_FALSE(m[1].denied.has_value());
}

TEST(ScanTree, UnknownIndexIsRefused) {
  ScanTree t("/r");
  EXPECT_THROW(t.path_of(1), std::out_of_range);
  EXPECT_THROW(t.create("x", 5), std::out_of_range);
  // The root's parent value is no usable index either.
  EXPECT_THROW(t.children_meta(NO_PARENT), std::out_of_range);
  EXPECT_EQ(t.node_count(), 1u);
}

}  // namespace
