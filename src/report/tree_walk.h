#pragma once
// The report walk: depth-first pre-order, children in tree order, with an explicit stack.
// The visitor gets each node's index and its full path (path_of's text, raw bytes), which is
// built incrementally instead of once per node from the root.

#include <string>
#include <utility>
#include <vector>

#include "platform/path.h"
#include "scanner/scan_tree.h"

namespace orv::report {

template <class Visit>
void walk_tree(const scanner::ScanTree& tree, Visit&& visit) {
  struct Item {
    scanner::NodeIndex idx;
    size_t parent_len;  // length of the parent's path in `path`
  };
  std::string path;
  std::vector<Item> stack;
  stack.push_back({0, 0});
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    const scanner::TreeNode& node = tree.nodes[item.idx];
    if (item.idx == 0) {
      path = node.name;
    } else {
      path.resize(item.parent_len);
      platform::append_component(path, node.name);
    }
    visit(item.idx, std::as_const(path));
    const size_t len = path.size();
    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) stack.push_back({*it, len});
  }
}

}  // namespace orv::report
