/*
 * Keeps the folder tree in one vector whose nodes refer to each other by index. record turns a
 * folder's listing into child nodes through create and adds its figures up the parent chain; the
 * path and child queries follow the same links. Nothing here takes a lock, so callers that share a
 * tree must hold its mutex.
 */
#include "scanner/scan_tree.h"

#include <algorithm>
#include <stdexcept>

#include "platform/path.h"
#include "scanner/children_page.h"

namespace orv::scanner {

ScanTree::ScanTree(std::string root) {
  TreeNode r;
  r.name = std::move(root);
  r.parent = NO_PARENT;
  nodes.push_back(std::move(r));
}

void ScanTree::check(NodeIndex idx) const {
  if (idx >= nodes.size()) throw std::out_of_range("scan tree: no node " + std::to_string(idx));
}

NodeIndex ScanTree::create(std::string name, NodeIndex parent) {
  check(parent);
  // NO_PARENT is never an index: the tree holds at most 2^32 - 1 nodes.
  if (nodes.size() >= static_cast<size_t>(NO_PARENT)) return NO_PARENT;
  const auto idx = static_cast<NodeIndex>(nodes.size());
  TreeNode n;
  n.name = std::move(name);
  n.parent = parent;
  nodes.push_back(std::move(n));  // may move every node: index, never hold references across
  nodes[parent].children.push_back(idx);
  return idx;
}

std::string ScanTree::path_of(NodeIndex idx) const {
  check(idx);
  std::vector<NodeIndex> chain;
  size_t len = 0;
  for (NodeIndex i = idx; i != NO_PARENT; i = nodes[i].parent) {
    chain.push_back(i);
    // The extra byte per name leaves room for a separator: "/a", "b" and "c" reserve 7 bytes for
    // the 6 of "/a/b/c".
    len += nodes[i].name.size() + 1;
  }
  std::string out;
  out.reserve(len);
  out = nodes[chain.back()].name;
  for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) {
    orv::platform::append_component(out, nodes[*it].name);
  }
  return out;
}

std::vector<std::string> ScanTree::names_below_root(NodeIndex idx) const {
  check(idx);
  std::vector<std::string> out;
  // Stops before the root, whose name is the whole scan path and not an entry name.
  for (NodeIndex i = idx; nodes[i].parent != NO_PARENT; i = nodes[i].parent) out.push_back(nodes[i].name);
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<ChildMeta> ScanTree::children_meta(NodeIndex idx) const {
  check(idx);
  const auto& kids = nodes[idx].children;
  std::vector<ChildMeta> out;
  out.reserve(kids.size());
  for (NodeIndex k : kids) {
    const TreeNode& c = nodes[k];
    ChildMeta m;
    m.n = c.name;
    m.d = true;
    m.s = c.size;
    m.idx = k;
    m.files = c.files;
    m.dirs = c.dirs;
    if (c.denied) m.denied = true;
    if (c.timed_out) m.timed_out = true;
    m.done = c.done;
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<NodeIndex> ScanTree::record(NodeIndex n, const FolderRecord& rec,
                                        std::span<const std::string> subfolders) {
  check(n);
  std::vector<NodeIndex> created;
  // A second pass would create the children again and count the figures twice in every ancestor.
  if (nodes[n].done) return created;
  created.reserve(subfolders.size());
  nodes[n].children.reserve(nodes[n].children.size() + subfolders.size());
  for (const std::string& name : subfolders) {
    const NodeIndex k = create(name, n);
    if (k == NO_PARENT) break;  // index space exhausted: stop creating, keep the figures
    created.push_back(k);
  }
  // Taken only after the create calls, which may reallocate `nodes` and leave an earlier reference
  // dangling.
  TreeNode& node = nodes[n];
  node.done = true;
  node.denied = rec.denied;
  node.timed_out = rec.timed_out;
  // Starts at `n` itself. If A is recorded with 10 bytes and then its child B with 5, B ends at 5
  // and A at 15.
  for (NodeIndex i = n; i != NO_PARENT; i = nodes[i].parent) {
    TreeNode& a = nodes[i];
    a.size += rec.own_bytes;
    a.files += rec.own_files;
    a.dirs += rec.own_dirs;
  }
  return created;
}

}  // namespace orv::scanner
