#pragma once
// One entry of an open folder asked about without following it or triggering an automount, as
// both the scan engine's and the console program's listings ask, and whether a folder entry is
// a mount root.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <unordered_set>

namespace orv::platform::posix {

struct Looked {
  unsigned mode = 0;
  uint64_t size = 0;
  dev_t dev = 0;
  bool mount_root_known = false;  // the kernel says whether the entry is a mount root
  bool mount_root = false;
  bool automount = false;
};

// lstat of `name` in `dir`; false with errno on failure. `statx` where the system allows it; a
// seccomp filter may refuse it with EPERM (the C library turns an ENOSYS into `fstatat` itself),
// and from the first refusal on the process asks with `fstatat`, which knows no mount-root flag.
bool look_up(int dir, const char* name, Looked& out);

// Tells the mount roots and automount points among the folders of one open folder, whatever
// their device. Where the look-up says nothing of it (statx refused, or a kernel before its
// mount-root flag), the answer comes from the first of these that has one:
//  1. The mount ids from name_to_handle_at, the folder's against the open folder's: exact, one
//     call per folder. A profile may refuse it too, and before AT_HANDLE_FID (Linux 6.5) a file
//     system that cannot export handles (overlayfs without nfs_export, pseudo file systems)
//     gives none.
//  2. /proc/self/mountinfo: the mounts sitting on the open folder's mount (its id from
//     /proc/self/fdinfo) whose mount point is the open folder's path (from /proc/self/fd) and a
//     name. Exact where /proc is there and the open folder has a path of its own (not removed);
//     the table is read again whenever the system says it changed. A device of the folder's own
//     counts too, as in 3.
//  3. A device of the folder's own: misses a bind mount of the same file system, and stops at a
//     btrfs subvolume that is not mounted by itself.
// Asks about the open folder once, on first need. For one thread at a time.
class MountRoots {
 public:
  explicit MountRoots(int dir) : dir_(dir) {}
  // Whether the folder `name` of the open folder, looked up as `info`, is a mount root or an
  // automount point.
  bool operator()(const char* name, const Looked& info);

 private:
  int dir_;
  bool mount_asked_ = false;
  bool mount_known_ = false;
  int mount_ = 0;  // the open folder's mount id
  bool table_asked_ = false;
  bool table_known_ = false;
  std::unordered_set<std::string> mount_points_;  // names in the open folder that something is mounted on
  bool dev_asked_ = false;
  dev_t dev_ = 0;  // the open folder's device
};

}  // namespace orv::platform::posix
