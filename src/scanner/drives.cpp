#include "scanner/drives.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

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
  return starts_with(m.source, "/dev/") && orv::platform::block_device_numbers(m.source, major, minor);
}

// What a look at one mount point found.
struct Look {
  bool folder = false;
  orv::platform::VolumeSpace space;
};

Look look_at(const DriveProbe& probe, const std::string& path) {
  Look l;
  l.folder = probe.is_folder(path);
  if (l.folder) l.space = probe.space(path);
  return l;
}

// A look at a network mount may hang for good (a server that is gone), so it runs on a thread
// of its own. The looks still unanswered are kept here, one per mount point, so that a later
// list waits on the one in flight instead of leaving one more thread behind.
struct PendingLook {
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
  Look look;
};

struct PendingLooks {
  std::mutex mu;
  // Keyed by the look-up functions too, so that differently probed lists never share a look.
  std::map<std::tuple<uintptr_t, uintptr_t, std::string>, std::shared_ptr<PendingLook>> by_mount;
};

PendingLooks& pending_looks() {
  static auto* looks = new PendingLooks;  // never destroyed: look threads may outlive main
  return *looks;
}

// The look at a network mount, waited for at most `probe.space_wait`; when it does not come in
// time the mount counts as a folder with zero figures (it may well be one; it cannot be told).
Look bounded_look(const DriveProbe& probe, const std::string& path) {
  const Look unanswered{true, {}};
  PendingLooks& looks = pending_looks();
  const auto key = std::make_tuple(reinterpret_cast<uintptr_t>(probe.space),
                                   reinterpret_cast<uintptr_t>(probe.is_folder), path);
  std::shared_ptr<PendingLook> slot;
  {
    std::lock_guard lk(looks.mu);
    auto it = looks.by_mount.find(key);
    if (it != looks.by_mount.end()) {
      std::lock_guard slot_lk(it->second->mu);
      if (!it->second->ready) slot = it->second;  // an answered look is never reused
    }
    if (!slot) {
      slot = std::make_shared<PendingLook>();
      try {
        std::thread([slot, key, probe, path, &looks] {
          orv::logging::run_guarded("drive look", [&] {
            const Look l = look_at(probe, path);
            std::lock_guard slot_lk(slot->mu);
            slot->look = l;
            slot->ready = true;
            slot->cv.notify_all();
          });
          std::lock_guard lk(looks.mu);
          auto it = looks.by_mount.find(key);
          if (it != looks.by_mount.end() && it->second == slot) looks.by_mount.erase(it);
        }).detach();
      } catch (...) {
        return unanswered;
      }
      looks.by_mount[key] = slot;
    }
  }
  std::unique_lock lk(slot->mu);
  if (!slot->cv.wait_for(lk, probe.space_wait, [&] { return slot->ready; })) return unanswered;
  return slot->look;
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
    const Look look = network ? bounded_look(probe, mp) : look_at(probe, mp);
    if (!look.folder) continue;  // a bind-mounted file, or a place that is not there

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
    d.total = look.space.total;
    d.free = look.space.free;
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
