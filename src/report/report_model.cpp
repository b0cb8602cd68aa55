/*
 * Derives the figures of the reports from a scan tree: a row for one folder, a summary of the root
 * with its children, and the largest folders below the root. The paths in the results are
 * converted to valid UTF-8, while ordering works on the raw bytes. Node 0 is the root throughout,
 * and the tree is only read, so it must not change during a call.
 */
#include "report/report_model.h"

#include <algorithm>
#include <queue>
#include <stdexcept>
#include <utility>

#include "platform/path.h"
#include "platform/utf8.h"
#include "report/tree_walk.h"

namespace orv::report {

using scanner::NodeIndex;
using scanner::ScanTree;
using scanner::TreeNode;

namespace {

DirRow row_from(const TreeNode& node, std::string path, uint64_t depth) {
  DirRow r;
  r.path = std::move(path);
  r.depth = depth;
  r.size = node.size;
  r.files = node.files;
  r.dirs = node.dirs;
  r.done = node.done;
  r.denied = node.denied;
  r.timed_out = node.timed_out;
  return r;
}

uint64_t depth_of(const ScanTree& tree, NodeIndex idx) {
  uint64_t depth = 0;
  // Counts the steps up to the root: 0 for the root itself, 1 for its children, 2 for theirs.
  for (NodeIndex p = tree.nodes[idx].parent; p != scanner::NO_PARENT; p = tree.nodes[p].parent) ++depth;
  return depth;
}

struct Candidate {
  uint64_t size;
  std::string path;  // raw bytes
  NodeIndex idx;
};

// Orders the heap so that top() is the least entry: size, then path bytewise, then index.
struct GreaterFirst {
  // priority_queue puts the entry that compares last on top, so this reversed comparison brings
  // the smallest to top(), where it can be replaced.
  bool operator()(const Candidate& a, const Candidate& b) const {
    if (a.size != b.size) return a.size > b.size;
    if (int c = a.path.compare(b.path); c != 0) return c > 0;
    return a.idx > b.idx;
  }
};

}  // namespace

DirRow dir_row_of(const ScanTree& tree, NodeIndex idx, uint64_t depth) {
  if (idx >= tree.nodes.size()) throw std::out_of_range("dir_row_of: no such node");
  return row_from(tree.nodes[idx], platform::lossy_utf8(tree.path_of(idx)), depth);
}

RootSummary summarize(const ScanTree& tree) {
  RootSummary s;
  // at() throws std::out_of_range when the tree has no nodes at all.
  const TreeNode& root = tree.nodes.at(0);
  s.root_path = platform::lossy_utf8(root.name);
  s.size = root.size;
  s.files = root.files;
  s.dirs = root.dirs;
  s.children.reserve(root.children.size());
  for (NodeIndex c : root.children) s.children.push_back(dir_row_of(tree, c, 1));
  // Every node is reachable from the root, so the counts are one pass over the arena.
  for (size_t i = 1; i < tree.nodes.size(); ++i) {
    // The index starts at 1, so the root adds nothing to the three counts, even when it is denied
    // itself.
    const TreeNode& n = tree.nodes[i];
    ++s.dir_count;
    if (n.denied) ++s.denied_count;
    if (n.timed_out) ++s.timed_out_count;
  }
  return s;
}

std::vector<DirRow> top_dirs(const ScanTree& tree, uint64_t n) {
  std::vector<DirRow> rows;
  if (n == 0 || tree.nodes.size() <= 1) return rows;
  std::priority_queue<Candidate, std::vector<Candidate>, GreaterFirst> heap;
  walk_tree(tree, [&](NodeIndex idx, const std::string& path) {
    if (idx == 0) return;
    const uint64_t size = tree.nodes[idx].size;
    if (heap.size() < n) {
      heap.push(Candidate{size, path, idx});
    } else if (!heap.empty() && heap.top().size < size) {
      heap.pop();
      heap.push(Candidate{size, path, idx});
    }
  });
  std::vector<Candidate> kept;
  kept.reserve(heap.size());
  while (!heap.empty()) {
    kept.push_back(heap.top());
    heap.pop();
  }
  // The heap empties smallest first, so the order is rebuilt here: largest size first, equal sizes
  // by path. Entries equal in both keep the index order in which they were popped.
  std::stable_sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) {
    if (a.size != b.size) return a.size > b.size;
    return a.path < b.path;
  });
  rows.reserve(kept.size());
  // Conversion and the climb for the depth are left until now, so they are done only for the
  // folders that made the list.
  for (Candidate& c : kept)
    rows.push_back(row_from(tree.nodes[c.idx], platform::lossy_utf8(c.path), depth_of(tree, c.idx)));
  return rows;
}

}  // namespace orv::report
