#pragma once
// Folder listing: the direct entries of one folder with how the listing ended.

#include <atomic>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/dir_list.h"

namespace orv::scanner {

// One directory entry: `name` (raw bytes), `size` (logical; 0 for folders), `is_dir`,
// `is_reparse_dir` (a mount root or a symbolic link to a folder: counted, never entered).
using ChildBrief = orv::platform::ListedEntry;

struct DirListing {
  std::vector<ChildBrief> entries;  // sorted by name, bytewise; no "." or ".."
  bool timed_out = false;
  bool denied = false;
  bool cancelled = false;  // at most one of the three is set
};

// A process-wide cancel flag that is never set (children pages pass it).
extern const std::atomic<bool> CANCEL_FALSE;

struct ListOptions {
  std::chrono::steady_clock::duration time_limit = std::chrono::seconds(15);
  uint32_t check_every = 512;
  bool no_follow = false;  // the folder itself is opened with O_NOFOLLOW
  uint32_t lookup_chunk = 4096;  // see orv::platform::ListLimits
  std::chrono::steady_clock::time_point (*now)() = &std::chrono::steady_clock::now;
};

// Never fails as a call; every failure to open or read the folder is `denied`.
DirListing enum_dir(const std::string& path, const std::atomic<bool>& cancel);
DirListing enum_dir(const std::string& path, const std::atomic<bool>& cancel, const ListOptions& opt);

// Lists the folder reached from the scan root `root` (which may be a link) through the folders
// `names`, none of which is followed when it is a link or entered when it is a mount root: a
// folder swapped for a link or mounted over since the walk saw it (it or one above it) is
// `denied`, so nothing outside the root's file system tree is ever listed. With `scanned` (the
// root as the scan opened it, ScanTree::scanned_root), a root path that leads to another folder
// now (even one given the old folder's inode number), or a root whose watch has ended (removed,
// unmounted), is `denied` as well.
DirListing enum_dir_below(const std::string& root, const orv::platform::ScannedRoot* scanned,
                          std::span<const std::string> names, const std::atomic<bool>& cancel,
                          const ListOptions& opt = {});

}  // namespace orv::scanner
