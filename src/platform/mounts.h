#pragma once
// Mounted filesystems and their space figures.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv::platform {

struct MountEntry {
  std::string mount_point;  // octal escapes (\040 etc.) decoded
  std::string fstype;       // e.g. "ext4", "fuse.sshfs"
  std::string source;       // the mount source, decoded
  unsigned major = 0;
  unsigned minor = 0;
  int id = 0;      // the mount's id
  int parent = 0;  // the id of the mount it sits on (its own id for the top of the tree)
};

// Parses the text of /proc/self/mountinfo. Malformed lines are skipped.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// The current process's mount table; empty when it cannot be read.
std::vector<MountEntry> read_mounts();

struct VolumeSpace {
  // The space in use (f_blocks - f_bfree) and the free space the user may fill, together: the
  // blocks the filesystem keeps for root are left out, so total - free is what files take (on
  // Windows the caller's total, quotas counted).
  uint64_t total = 0;
  uint64_t free = 0;  // f_bavail * f_frsize: the free bytes the calling user may fill, as df shows
};

// statvfs of the path; zeros when it fails.
VolumeSpace volume_space(const std::string& path);

// Whether `path` names a folder (links followed); false when it cannot be looked at. A mount
// point can be a file too: a bind-mounted file such as /etc/hosts in a container.
bool is_folder(const std::string& path);

// The device numbers of the block device at `path` (a device node such as /dev/sda1, links
// followed); false when `path` is not one.
bool block_device_numbers(const std::string& path, unsigned& major, unsigned& minor);

// Whether the block device MAJ:MIN is removable, read below `sys_root` (normally "/sys"):
// dev/block/MAJ:MIN/removable, or the parent disk's when the device is a partition.
bool block_removable(unsigned major, unsigned minor, const std::string& sys_root = "/sys");

// The filesystem label of the block device MAJ:MIN from the links in `by_label_dir`
// (normally "/dev/disk/by-label", names escaped as \x20); "" when there is none.
std::string block_label(unsigned major, unsigned minor,
                        const std::string& by_label_dir = "/dev/disk/by-label");

}  // namespace orv::platform
