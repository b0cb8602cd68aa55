#pragma once
// The scan tree: an arena of folder nodes grown by the walk and read by the command layer.
// Files are never nodes; they exist as counts and byte sums on their folder and its ancestors.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/dir_list.h"

namespace orv::scanner {

struct ChildMeta;

using NodeIndex = uint32_t;
inline constexpr NodeIndex NO_PARENT = 0xFFFFFFFFu;

struct TreeNode {
  std::string name;                 // root: the scan path verbatim; others: raw entry name
  std::vector<NodeIndex> children;  // in listing order
  uint64_t size = 0;                // subtree totals
  uint64_t files = 0;
  uint64_t dirs = 0;                // folders below, reparse-point folders included
  NodeIndex parent = NO_PARENT;
  bool done = false;
  bool denied = false;
  bool timed_out = false;
};

// What one listed folder contributes when it is recorded.
struct FolderRecord {
  bool denied = false;
  bool timed_out = false;
  uint64_t own_bytes = 0;
  uint64_t own_files = 0;
  uint64_t own_dirs = 0;  // real subfolders + reparse-point folders
};

class ScanTree {
 public:
  explicit ScanTree(std::string root);

  // Appends a node under `parent` and returns its index. When the index space is exhausted
  // (2^32 - 1 nodes) no node is created and NO_PARENT is returned. Throws std::out_of_range
  // for a parent that does not exist.
  NodeIndex create(std::string name, NodeIndex parent);

  // Full path: the root text verbatim, then each name with one separator added unless the
  // text so far already ends with one.
  std::string path_of(NodeIndex idx) const;

  // The names of the folders from the root's child down to `idx` (empty for the root).
  std::vector<std::string> names_below_root(NodeIndex idx) const;

  // One subfolder entry per element of the node's children, in order.
  std::vector<ChildMeta> children_meta(NodeIndex idx) const;

  // Records the listing of folder `n`, all or nothing: the first call creates the subfolder
  // nodes (in the order given), sets done and the flags and adds the own figures to `n` and
  // every ancestor; it returns the created indices in order. A later call for the same node
  // changes nothing and returns an empty list.
  std::vector<NodeIndex> record(NodeIndex n, const FolderRecord& rec,
                                std::span<const std::string> subfolders);

  size_t node_count() const { return nodes.size(); }

  std::vector<TreeNode> nodes;
  // The root folder as the walk opened it: its identity, and the watch kept on it for the tree's
  // whole life; unset until then, and for a root that could not be opened. A folder of the tree
  // listed again later is reached only from the root path opened anew, and only while that leads
  // to this very folder: nothing of the scanned file system is held open for it.
  std::optional<orv::platform::ScannedRoot> scanned_root;

 private:
  void check(NodeIndex idx) const;
};

// The tree as it is shared once a scan starts: every access holds `mutex`.
struct SharedTree {
  explicit SharedTree(std::string root) : tree(std::move(root)) {}
  std::mutex mutex;
  ScanTree tree;
};

inline std::shared_ptr<SharedTree> make_shared_tree(std::string root) {
  return std::make_shared<SharedTree>(std::move(root));
}

}  // namespace orv::scanner
