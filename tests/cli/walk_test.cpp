#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli_fixture.h"
#include "walk.h"

namespace orv::cli {
namespace {

using testing::TempTree;

const Node* child(const Node& n, const std::string& name) {
  for (const Node& c : n.children) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

std::vector<std::string> names(const std::vector<Node>& nodes) {
  std::vector<std::string> out;
  for (const Node& n : nodes) out.push_back(n.name);
  return out;
}

std::vector<std::string> names(const GreenList& greens) {
  std::vector<std::string> out;
  for (size_t i = 0; i < greens.size(); ++i) out.push_back(greens[i].name);
  return out;
}

struct Walked {
  Node tree;
  uint64_t denied = 0;
  GreenList greens;
};

Walked walk_it(const std::string& path, uint32_t budget, const rules::RuleEngine& engine = rules::RuleEngine()) {
  Walked w;
  w.tree = walk(path, budget, engine, w.denied, std::nullopt, w.greens);
  return w;
}

TEST(Walk, TotalsLevelsMarksAndGreenOrder) {
  TempTree t;
  t.dir("a");
  t.file("a/f1", 10);
  t.dir("a/Temp");
  t.file("a/Temp/x.tmp", 100);
  t.dir("a/Temp/cache");  // green inside green: listed first
  t.file("a/Temp/cache/c", 1000);
  t.dir("b");
  t.dir("b/c");
  t.dir("b/c/npm-cache");  // below the kept levels, still in the green list
  t.file("b/c/npm-cache/big", 5000);
  t.file("z.txt", 7);
  t.file("thumbcache_1.db", 3);

  const Walked w = walk_it(t.root(), 2);
  EXPECT_EQ(w.tree.bytes, 10u + 100 + 1000 + 5000 + 7 + 3);
  EXPECT_EQ(w.tree.files, 6u);
  EXPECT_EQ(w.tree.dirs, 7u);
  EXPECT_EQ(w.denied, 0u);
  // Entries in bytewise name order, folders and files mixed.
  EXPECT_EQ(names(w.tree.children), (std::vector<std::string>{"a", "b", "thumbcache_1.db", "z.txt"}));

  const Node* a = child(w.tree, "a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(names(a->children), (std::vector<std::string>{"Temp", "f1"}));
  const Node* temp = child(*a, "Temp");
  EXPECT_TRUE(temp->children.empty());  // level 2 holds no children
  EXPECT_EQ(temp->bytes, 1100u);
  EXPECT_EQ(temp->files, 2u);
  EXPECT_EQ(temp->dirs, 2u);
  ASSERT_TRUE(temp->mark);
  EXPECT_EQ(temp->mark->pattern, "Temp");
  EXPECT_EQ(child(*a, "f1")->mark, std::nullopt);
  EXPECT_EQ(child(*child(w.tree, "b"), "c")->dirs, 2u);

  // Post-order: the file when met, inner green folders before outer ones.
  ASSERT_EQ(names(w.greens), (std::vector<std::string>{"cache", "Temp", "npm-cache", "thumbcache_1.db"}));
  EXPECT_EQ(w.greens[1].bytes, 1100u);
  EXPECT_EQ(w.greens.path(0), t.root() + "/a/Temp/cache");
  EXPECT_EQ(w.greens.path(2), t.root() + "/b/c/npm-cache");
  EXPECT_EQ(w.greens.path(3), t.root() + "/thumbcache_1.db");
  for (size_t i = 0; i < w.greens.size(); ++i) EXPECT_TRUE(w.greens[i].children.empty());
}

TEST(Walk, InheritedMarksAndBudgets) {
  TempTree t;
  t.dir("Temp");
  t.dir("Temp/sub");
  t.file("Temp/sub/f", 5);
  t.file("Temp/g", 6);

  const Walked w = walk_it(t.at("Temp"), 3);
  ASSERT_TRUE(w.tree.mark);
  const Node* sub = child(w.tree, "sub");
  ASSERT_TRUE(sub && sub->mark);
  EXPECT_EQ(sub->mark->pattern, "Temp");  // inherited
  ASSERT_TRUE(child(*sub, "f") && child(*sub, "f")->mark);
  // Only the own match enters the green list.
  EXPECT_EQ(names(w.greens), (std::vector<std::string>{"Temp"}));

  // Budget 1: the root keeps its entries, which keep nothing; budget 0: nothing is kept, files
  // are not even evaluated, and totals still cover everything.
  const Walked one = walk_it(t.at("Temp"), 1);
  EXPECT_EQ(names(one.tree.children), (std::vector<std::string>{"g", "sub"}));
  EXPECT_TRUE(child(one.tree, "sub")->children.empty());
  const Walked zero = walk_it(t.root(), 0);
  EXPECT_TRUE(zero.tree.children.empty());
  EXPECT_EQ(zero.tree.bytes, 11u);
  EXPECT_EQ(zero.tree.dirs, 3u);
  EXPECT_EQ(names(zero.greens), (std::vector<std::string>{"Temp"}));
  // Only the folders on the way to a green entry stay among the names, and only while it does.
  Walked cut = walk_it(t.root(), 0);
  EXPECT_EQ(cut.greens.names().kept(), 2u);  // the root and Temp, not sub
  cut.greens.order_and_cut(0);
  EXPECT_EQ(cut.greens.names().kept(), 0u);
}

TEST(Walk, LinksSpecialFilesAndNamesThatAreNotText) {
  TempTree t;
  t.dir("d");
  t.file("d/inside", 4);
  t.link("d", "dir-link");
  t.link(".", "loop");
  t.link("/nonexistent/target", "dangling");
  ASSERT_EQ(::mkfifo(t.at("fifo").c_str(), 0644), 0);
  t.dir("bad\xff\xfename");
  t.file("bad\xff\xfename/thumbcache_x", 9);
  t.file("line\nbreak", 1);

  const Walked w = walk_it(t.root(), 4);
  EXPECT_EQ(w.denied, 0u);
  EXPECT_EQ(w.tree.dirs, 3u);  // root, d and the folder with the bad name: links are never entered
  const Node* link = child(w.tree, "dir-link");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->bytes, 1u);  // a link counts the length of its target text
  EXPECT_EQ(link->dirs, 0u);
  EXPECT_EQ(child(w.tree, "dangling")->bytes, 19u);
  EXPECT_EQ(child(w.tree, "fifo")->bytes, 0u);
  const Node* bad = child(w.tree, "bad\xEF\xBF\xBD\xEF\xBF\xBDname");
  ASSERT_NE(bad, nullptr);  // opened under its real name, shown with replacement characters
  EXPECT_EQ(bad->bytes, 9u);
  ASSERT_EQ(w.greens.size(), 1u);
  EXPECT_EQ(w.greens.path(0), t.root() + "/bad\xEF\xBF\xBD\xEF\xBF\xBDname/thumbcache_x");
  EXPECT_NE(child(w.tree, "line\nbreak"), nullptr);
  EXPECT_EQ(w.tree.files, 1u + 3 + 1 + 1 + 1);  // inside, 3 links, fifo, x, line break
}

TEST(Walk, RootThatIsAFileOrMissing) {
  TempTree t;
  t.file("Temp", 50);
  const Walked w = walk_it(t.at("Temp"), 2);
  EXPECT_EQ(w.denied, 1u);
  EXPECT_EQ(w.tree.name, "Temp");
  EXPECT_EQ(w.tree.dirs, 1u);
  EXPECT_EQ(w.tree.bytes, 0u);
  EXPECT_TRUE(w.greens.empty());  // a folder that cannot be listed is never in the green list
  ASSERT_TRUE(w.tree.mark);

}

TEST(Walk, DeepChainWithBoundedHandles) {
  TempTree t(testing::fast_base());
  const size_t depth = 3000;
  const int fd = testing::make_chain(t.root(), depth, "d");
  const int file = ::openat(fd, "leaf", O_WRONLY | O_CREAT, 0644);
  ::close(file);
  ::close(fd);
  const Walked w = walk_it(t.root(), UINT32_MAX);
  EXPECT_EQ(w.tree.dirs, depth + 1);
  EXPECT_EQ(w.tree.files, 1u);
  EXPECT_EQ(w.denied, 0u);
  const Node* at = &w.tree;
  for (size_t i = 0; i < depth; ++i) {
    ASSERT_EQ(at->children.size(), 1u);
    at = &at->children[0];
  }
  EXPECT_EQ(at->children.at(0).name, "leaf");
}

}  // namespace
}  // namespace orv::cli
