#pragma once
// The drive list: mounted filesystems worth offering as scan roots.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/mounts.h"

namespace orv::scanner {

struct DriveInfo {
  std::string letter;  // the mount point, e.g. "/" or "/home"
  std::string kind;    // "可移动", "本地磁盘", "网络", "光驱", "内存盘" or "未知"
  std::string label;
  uint64_t total = 0;
  uint64_t free = 0;

  // All keys, in field order.
  nlohmann::ordered_json to_json() const;
};

// Never fails: a value that cannot be read stays empty or zero. Ordered by mount point.
std::vector<DriveInfo> list_drives();

// The same from a given mount table; the look-ups are the real ones unless `probe` says
// otherwise (tests). Only mount points that are folders are listed. A network mount is looked
// at on a thread of its own, waited for at most `space_wait`; while that look stays
// unanswered (a server that is gone), later lists wait on it instead of starting another.
struct DriveProbe {
  orv::platform::VolumeSpace (*space)(const std::string& path) = &orv::platform::volume_space;
  bool (*is_folder)(const std::string& path) = &orv::platform::is_folder;
  std::chrono::milliseconds space_wait{1500};
  std::string sys_root = "/sys";
  std::string by_label_dir = "/dev/disk/by-label";
};
std::vector<DriveInfo> drives_from(const std::vector<orv::platform::MountEntry>& mounts,
                                   const DriveProbe& probe);

nlohmann::ordered_json drives_to_json(const std::vector<DriveInfo>& drives);

}  // namespace orv::scanner
