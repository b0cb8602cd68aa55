#pragma once
// The report model: summary and top-folder rows of a scan tree. Every function reads the tree
// only; the caller holds the tree's lock. Path texts in rows are valid UTF-8 (U+FFFD for bytes
// that are not).

#include <cstdint>
#include <string>
#include <vector>

#include "scanner/scan_tree.h"

namespace orv::report {

struct DirRow {
  std::string path;    // path_of the node
  uint64_t depth = 0;  // ancestors: 1 for a child of the root
  uint64_t size = 0;
  uint64_t files = 0;
  uint64_t dirs = 0;
  bool done = false;
  bool denied = false;
  bool timed_out = false;
};

struct RootSummary {
  std::string root_path;  // the root's name verbatim
  std::vector<DirRow> children;
  uint64_t size = 0;
  uint64_t files = 0;
  uint64_t dirs = 0;
  uint64_t dir_count = 0;  // every node but the root
  uint64_t denied_count = 0;
  uint64_t timed_out_count = 0;
};

// Throws std::out_of_range for an index that is not a node of the tree.
DirRow dir_row_of(const scanner::ScanTree& tree, scanner::NodeIndex idx, uint64_t depth);

RootSummary summarize(const scanner::ScanTree& tree);

// The n largest folders (the root excluded), largest first; equal sizes by path, bytewise.
std::vector<DirRow> top_dirs(const scanner::ScanTree& tree, uint64_t n);

}  // namespace orv::report
