#include "scanner/drives.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "ks_kit/logging.h"

namespace orv::scanner {
namespace {

using orv::platform::MountEntry;

const std::set<std::string, std::less<>> kPseudo = {
    "proc",     "sysfs",     "cgroup",      "cgroup2",  "devpts",  "devtmpfs", "mqueue",
    "debugfs",  "tracefs",   "securityfs",  "pstore",   "bpf",     "autofs",   "configfs",
    "fusectl",  "hugetlbfs", "binfmt_misc", "nsfs",     "squashfs", "overlay", "efivarfs",
    "rpc_pipefs", "nfsd",    "selinuxfs",   "fuse.gvfsd-fuse", "fuse.portal"};

const std::set<std::string, std::less<>> kNetwork = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ceph",
                                                     "glusterfs", "fuse.sshfs", "fuse.glusterfs",
                                                     "9p", "afs", "fuse.rclone"};

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Below these folders a RAM filesystem is system plumbing, not a place to scan.
bool system_place(std::string_view mp) {
  for (std::string_view p : {"/dev", "/run", "/sys", "/proc"}) {
    if (mp == p || (starts_with(mp, p) && mp.size() > p.size() && mp[p.size()] == '/')) return true;
  }
  return false;
}

bool is_ram(const MountEntry& m) {
  if (m.fstype == "tmpfs" || m.fstype == "ramfs") return true;
  return starts_with(m.source, "/dev/ram") || starts_with(m.source, "/dev/zram");
}

// The block device behind a mount: its own device numbers, or (btrfs and others report an
// anonymous 0:N) the device named by the source.
bool block_device(const MountEntry& m, unsigned& major, unsigned& minor) {
  if (m.major != 0) {
    major = m.major;
    minor = m.minor;
    return true;
  }
  if (starts_with(m.source, "/dev/")) {
    struct stat st;
    if (::stat(m.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
      major = ::major(st.st_rdev);
      minor = ::minor(st.st_rdev);
      return true;
    }
  }
  return false;
}

// statvfs of a network mount may hang for good; it gets a bounded wait.
orv::platform::VolumeSpace bounded_space(const DriveProbe& probe, const std::string& path) {
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    bool ready = false;
    orv::platform::VolumeSpace v;
  };
  auto slot = std::make_shared<Slot>();
  try {
    std::thread([slot, path, space = probe.space] {
      orv::logging::run_guarded("drive space", [&] {
        const auto v = space(path);
        std::lock_guard lk(slot->mu);
        slot->v = v;
        slot->ready = true;
        slot->cv.notify_all();
      });
    }).detach();
  } catch (...) {
    return {};
  }
  std::unique_lock lk(slot->mu);
  if (!slot->cv.wait_for(lk, std::chrono::milliseconds(1500), [&] { return slot->ready; })) return {};
  return slot->v;
}

}  // namespace

std::vector<DriveInfo> drives_from(const std::vector<MountEntry>& mounts, const DriveProbe& probe) {
  // The last entry for a mount point wins (it is the one on top).
  std::map<std::string, const MountEntry*> top;
  for (const auto& m : mounts) top[m.mount_point] = &m;

  std::vector<DriveInfo> out;
  for (const auto& [mp, mptr] : top) {  // std::map: ordered bytewise by mount point
    const MountEntry& m = *mptr;
    const bool network = kNetwork.count(m.fstype) > 0;
    const bool ram = is_ram(m);
    unsigned maj = 0, min = 0;
    const bool block = block_device(m, maj, min);
    bool keep = mp == "/";
    if (!keep && !kPseudo.count(m.fstype)) {
      keep = network || (ram && !system_place(mp)) || (block && !system_place(mp));
    }
    if (!keep) continue;

    DriveInfo d;
    d.letter = mp;
    if (network) {
      d.kind = "网络";
    } else if (ram) {
      d.kind = "内存盘";
    } else if (m.fstype == "iso9660" || m.fstype == "udf" || (block && maj == 11)) {
      d.kind = "光驱";
    } else if (block) {
      d.kind = orv::platform::block_removable(maj, min, probe.sys_root) ? "可移动" : "本地磁盘";
    } else {
      d.kind = "未知";
    }
    if (block) d.label = orv::platform::block_label(maj, min, probe.by_label_dir);
    const auto space = network ? bounded_space(probe, mp) : probe.space(mp);
    d.total = space.total;
    d.free = space.free;
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<DriveInfo> list_drives() {
  try {
    return drives_from(orv::platform::read_mounts(), DriveProbe{});
  } catch (...) {
    return {};
  }
}

}  // namespace orv::scanner
