#pragma once
// One entry of an open folder asked about without following it or triggering an automount, as
// both the scan engine's and the console program's listings ask, and whether a folder entry is
// a mount root.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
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

// Runs `attempt`, a look that opens descriptors for a moment and holds none once it has failed,
// and returns what it returns (-1 with errno on failure). The walks pass one that tries again
// when it failed for want of descriptors (EMFILE, ENFILE), once they have let some go; null: once.
using RetryShort = std::function<int(const std::function<int()>& attempt)>;

// The id of the mount that the open `fd` lies on: statx's STATX_MNT_ID where statx is allowed,
// else name_to_handle_at, else the "mnt_id:" line of its /proc/self/fdinfo entry (no path
// needed). False when nothing tells it; errno EMFILE or ENFILE when that was for want of a
// descriptor to read the entry with.
bool mount_id_of(int fd, int& id, const RetryShort* retry = nullptr);

// The file handle of the open `fd` (its type, then its bytes) as name_to_handle_at gives it: it
// names the inode and its generation, so a later inode given the same number has another. False
// where the file system or the system gives none.
bool file_handle_of(int fd, std::string& out);

// The birth time of the open `fd`, where statx tells it.
bool birth_time_of(int fd, int64_t& sec, uint32_t& nsec);

// openat2 of `path` below `dir` with `flags` and the RESOLVE_ flags `resolve`; -1 with errno. A
// refusal (ENOSYS, EPERM, E2BIG: old kernels, strict seccomp profiles) marks openat2 as missing
// for the process, after which openat2_refused() holds.
int open_resolved(int dir, const char* path, int flags, uint64_t resolve);
bool openat2_refused();

// Whether the open folder `fd` lies on the same mount as the open folder `base` (`base_mount`:
// the mount id of `base` when the caller knows it): by their mount ids, by their devices where
// no mount id can be had. 1 yes, 0 no, -1 with errno EMFILE or ENFILE when descriptors ran short.
int on_same_mount(int fd, int base, const int* base_mount);

// Opens `name` (one entry name, or "..") of the open folder `dir` with `flags` (O_NOFOLLOW and
// O_CLOEXEC added), never into another mount: openat2 with RESOLVE_NO_XDEV and
// RESOLVE_NO_SYMLINKS where the system allows it, else openat followed by on_same_mount. A mount
// root or an automount point, whenever it became one, fails with EXDEV and is never opened;
// a symbolic link fails with ELOOP; -1 with errno.
int open_same_mount(int dir, const char* name, int flags, const int* dir_mount = nullptr);

// Tells the mount roots and automount points among the folders of one open folder, whatever
// their device. Where the look-up says nothing of it (statx refused, or a kernel before its
// mount-root flag), the answer comes from the first of these that has one:
//  1. The mount ids from name_to_handle_at, the folder's against the open folder's: exact, one
//     call per folder. A profile may refuse it too, and before AT_HANDLE_FID (Linux 6.5) a file
//     system that cannot export handles (overlayfs without nfs_export, pseudo file systems)
//     gives none.
//  2. /proc: the open folder's mount id (mount_id_of); a folder is a mount root only when
//     /proc/self/mountinfo lists a mount sitting on that mount whose mount point ends in the
//     folder's name, and such a folder is opened with O_PATH for a moment and its mount id read
//     from /proc/self/fdinfo. Exact where /proc is there, whatever the folder's path (removed,
//     longer than PATH_MAX); the table is read again whenever the system says it changed.
//     Descriptors for these looks are opened through `retry`.
//  3. A device of the folder's own: misses a bind mount of the same file system, and stops at a
//     btrfs subvolume that is not mounted by itself.
// Asks about the open folder once, on first need. For one thread at a time.
class MountRoots {
 public:
  explicit MountRoots(int dir, const RetryShort* retry = nullptr) : dir_(dir), retry_(retry) {}
  // Whether the folder `name` of the open folder, looked up as `info`, is a mount root or an
  // automount point.
  bool operator()(const char* name, const Looked& info);
  // Descriptors ran short for a look of step 2: the answers since then came from step 3.
  bool ran_short() const { return short_; }

 private:
  enum class Below : uint8_t { unknown, none, some };
  int dir_;
  const RetryShort* retry_;
  bool handle_asked_ = false;
  bool handle_known_ = false;
  int handle_mount_ = 0;  // the open folder's mount id from its handle
  bool table_asked_ = false;
  Below below_ = Below::unknown;  // whether mounts sit on the open folder's mount
  int mount_ = 0;                 // the open folder's mount id (when below_ is known)
  std::shared_ptr<const std::unordered_set<std::string>> names_;  // the last names of the mount points on it
  bool short_ = false;            // descriptors ran short for a look of step 2
  bool dev_asked_ = false;
  dev_t dev_ = 0;  // the open folder's device
};

}  // namespace orv::platform::posix
