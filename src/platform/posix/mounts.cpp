/*
 * Turns the process's mount table into MountEntry records and answers single questions about paths
 * and block devices, such as free space, removability and label. read_mounts hands the kernel's
 * text to parse_mountinfo, which works on text alone. The major and minor numbers identify a
 * device for the rest: block_removable builds a sysfs path from them, and block_label compares
 * them with the nodes in a folder of labels. Nothing is kept between calls, and a failure comes
 * back as an empty, default or false result.
 */
#include "platform/mounts.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>

namespace orv::platform {
namespace {

// Undoes the octal escapes of /proc/self/mountinfo (\040 space, \011 tab, \012 LF, \134 \).
std::string unescape_octal(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Needs three digits after the backslash, the first at most 3 so that the value fits a byte:
    // \134 gives 64 + 24 + 4 = 92, a backslash. Anything else is copied unchanged.
    if (s[i] == '\\' && i + 3 < s.size()) {
      const char a = s[i + 1], b = s[i + 2], c = s[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Runs of spaces give no empty fields. The views point into the caller's text and are valid only
// as long as it is.
std::vector<std::string_view> split_spaces(std::string_view line) {
  std::vector<std::string_view> f;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    size_t j = i;
    while (j < line.size() && line[j] != ' ') ++j;
    f.push_back(line.substr(i, j - i));
    i = j;
  }
  return f;
}

// Takes the first line without its newline. An empty file still counts as read and leaves `out`
// empty.
bool read_small_file(const std::string& path, std::string& out) {
  std::ifstream in(path);
  if (!in) return false;
  std::getline(in, out);
  return true;
}

// "\x20" escapes of udev's by-label names.
std::string unescape_hex(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && hex(s[i + 2]) >= 0 && hex(s[i + 3]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 2]) * 16 + hex(s[i + 3])));
      i += 3;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    const auto f = split_spaces(text.substr(pos, eol - pos));
    pos = eol + 1;
    // id parent maj:min root mount-point options [optional...] - fstype source super-options
    if (f.size() < 7) continue;
    // The number of optional fields varies, so the type and source are found from the "-": with
    // one optional field it is at index 7, the type at 8 and the source at 9.
    size_t sep = 6;
    while (sep < f.size() && f[sep] != "-") ++sep;
    if (sep + 1 >= f.size()) continue;
    MountEntry m;
    const auto devs = f[2];
    const size_t colon = devs.find(':');
    if (colon == std::string_view::npos) continue;
    // stoul and stoi throw on text that is no number or is out of range; that drops this line and
    // keeps the others.
    try {
      m.major = static_cast<unsigned>(std::stoul(std::string(devs.substr(0, colon))));
      m.minor = static_cast<unsigned>(std::stoul(std::string(devs.substr(colon + 1))));
      m.id = std::stoi(std::string(f[0]));
      m.parent = std::stoi(std::string(f[1]));
    } catch (...) {
      continue;
    }
    m.mount_point = unescape_octal(f[4]);
    m.fstype = unescape_octal(f[sep + 1]);
    if (sep + 2 < f.size()) m.source = unescape_octal(f[sep + 2]);
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<MountEntry> read_mounts() {
  std::ifstream in("/proc/self/mountinfo");
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  return parse_mountinfo(ss.str());
}

VolumeSpace volume_space(const std::string& path) {
  struct statvfs v;
  if (::statvfs(path.c_str(), &v) != 0) return {};
  const uint64_t unit = v.f_frsize ? v.f_frsize : v.f_bsize;
  // The blocks a filesystem keeps for root are neither space the user can fill (f_bavail, not
  // f_bfree) nor space that files take: the total is the used blocks and the available ones.
  const uint64_t used = v.f_blocks > v.f_bfree ? static_cast<uint64_t>(v.f_blocks - v.f_bfree) : 0;
  // With 1000 blocks, 100 free and 50 available, 900 are used: the total is 950 units and the free
  // space 50.
  return {(used + static_cast<uint64_t>(v.f_bavail)) * unit, static_cast<uint64_t>(v.f_bavail) * unit};
}

bool is_folder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool block_device_numbers(const std::string& path, unsigned& major, unsigned& minor) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
  // st_rdev is the device the node stands for; st_dev would be the file system holding the node.
  major = ::major(st.st_rdev);
  minor = ::minor(st.st_rdev);
  return true;
}

bool block_removable(unsigned major, unsigned minor, const std::string& sys_root) {
  const std::string dev = sys_root + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
  std::string v;
  struct stat st;
  // A partition has no removable flag of its own, so its disk's is read. The entry under dev/block
  // is a link, and ".." applies after it is followed, which leads to the disk's directory.
  if (::stat((dev + "/partition").c_str(), &st) == 0) {
    if (read_small_file(dev + "/../removable", v)) return v == "1";
    return false;
  }
  if (read_small_file(dev + "/removable", v)) return v == "1";
  return false;
}

std::string block_label(unsigned major, unsigned minor, const std::string& by_label_dir) {
  DIR* d = ::opendir(by_label_dir.c_str());
  if (!d) return "";
  std::string found;
  const dev_t want = makedev(major, minor);
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // stat follows the link to the device node, so its numbers can be compared; a dangling link is
    // passed over.
    if (::stat((by_label_dir + "/" + name).c_str(), &st) != 0) continue;
    if (S_ISBLK(st.st_mode) && st.st_rdev == want) {
      // Only the matching name is decoded: My\x20Disk becomes "My Disk".
      found = unescape_hex(name);
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace orv::platform
