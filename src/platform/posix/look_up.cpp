#include "platform/posix/look_up.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "platform/mounts.h"

namespace orv::platform::posix {

namespace {
std::atomic<bool> statx_refused{false};  // statx answered ENOSYS or EPERM once: fstatat from then on

// name_to_handle_at refused (EPERM, ENOSYS) once: never asked again. A kernel that does not know
// AT_HANDLE_FID answers EINVAL to it: asked without from then on.
std::atomic<bool> handles_refused{false};
std::atomic<bool> no_handle_fid{false};
#ifdef AT_HANDLE_FID
constexpr int kHandleFid = AT_HANDLE_FID;
#else
constexpr int kHandleFid = 0x200;
#endif

// The id of the mount that `name` in `dir` lies on ("" with AT_EMPTY_PATH: `dir` itself); false
// when the system cannot tell.
bool mount_id(int dir, const char* name, int flags, int& id) {
  alignas(struct file_handle) unsigned char room[sizeof(struct file_handle) + MAX_HANDLE_SZ];
  auto* handle = reinterpret_cast<struct file_handle*>(room);
  while (!handles_refused.load(std::memory_order_relaxed)) {
    const bool fid = !no_handle_fid.load(std::memory_order_relaxed);
    handle->handle_bytes = MAX_HANDLE_SZ;
    if (::name_to_handle_at(dir, name, handle, &id, flags | (fid ? kHandleFid : 0)) == 0) return true;
    if (errno == EINVAL && fid) {
      no_handle_fid.store(true, std::memory_order_relaxed);
      continue;
    }
    if (errno == EPERM || errno == ENOSYS) handles_refused.store(true, std::memory_order_relaxed);
    return false;
  }
  return false;
}

// The mount points of the process's mount table, by the id of the mount each sits on. The table
// is read once and again only when the system marks it changed; its descriptor stays open.
class MountTable {
 public:
  using Points = std::unordered_multimap<int, std::string>;

  static MountTable& get() {
    static MountTable* table = new MountTable;  // never destroyed: detached scan threads may still ask
    return *table;
  }

  // The table as it is now; null when it cannot be read.
  std::shared_ptr<const Points> now() {
    std::lock_guard lk(mu_);
    bool changed = fd_ < 0;
    if (fd_ < 0) {
      fd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
      if (fd_ < 0) return nullptr;
    } else {
      struct pollfd p = {fd_, POLLPRI, 0};
      changed = ::poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR)) != 0;
    }
    if (changed && !read_points()) {
      ::close(fd_);
      fd_ = -1;
      points_.reset();
    }
    return points_;
  }

 private:
  bool read_points() {  // under mu_
    if (::lseek(fd_, 0, SEEK_SET) != 0) return false;
    std::string text;
    char buf[16 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      text.append(buf, static_cast<size_t>(n));
    }
    auto points = std::make_shared<Points>();
    for (MountEntry& m : parse_mountinfo(text)) points->emplace(m.parent, std::move(m.mount_point));
    points_ = std::move(points);
    return true;
  }

  std::mutex mu_;
  int fd_ = -1;
  std::shared_ptr<const Points> points_;
};

// The id of the mount the open `fd` lies on, from its line "mnt_id:" in /proc/self/fdinfo.
bool fd_mount_id(int fd, int& id) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
  const int info = ::open(path, O_RDONLY | O_CLOEXEC);
  if (info < 0) return false;
  char buf[1024];
  const ssize_t n = ::read(info, buf, sizeof buf - 1);
  ::close(info);
  if (n <= 0) return false;
  buf[n] = '\0';
  const char* at = std::strstr(buf, "\nmnt_id:");
  if (!at) return false;
  char* end = nullptr;
  const long v = std::strtol(at + 8, &end, 10);
  if (end == at + 8) return false;
  id = static_cast<int>(v);
  return true;
}

// The path of the open folder `fd` as the mount table writes its mount points; false for one
// removed meanwhile or whose path is longer than the system tells.
bool fd_path(int fd, std::string& out) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(link, buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf || buf[0] != '/') return false;
  out.assign(buf, static_cast<size_t>(n));
  constexpr std::string_view kRemoved = " (deleted)";
  return !(out.size() >= kRemoved.size() && out.compare(out.size() - kRemoved.size(), kRemoved.size(), kRemoved) == 0);
}

// The names in the open folder `dir` that something is mounted on; false when the mount table
// cannot tell.
bool mount_points_in(int dir, std::unordered_set<std::string>& names) {
  const std::shared_ptr<const MountTable::Points> table = MountTable::get().now();
  int mount = 0;
  if (!table || !fd_mount_id(dir, mount)) return false;
  const auto [first, last] = table->equal_range(mount);
  if (first == last) return true;  // nothing is mounted anywhere on the folder's mount
  std::string prefix;
  if (!fd_path(dir, prefix)) return false;
  if (prefix != "/") prefix.push_back('/');
  for (auto it = first; it != last; ++it) {
    const std::string& point = it->second;
    if (point.size() > prefix.size() && point.compare(0, prefix.size(), prefix) == 0 &&
        point.find('/', prefix.size()) == std::string::npos) {
      names.insert(point.substr(prefix.size()));
    }
  }
  return true;
}

}  // namespace

bool look_up(int dir, const char* name, Looked& out) {
  if (!statx_refused.load(std::memory_order_relaxed)) {
    struct statx sx;
    if (::statx(dir, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_SIZE,
                &sx) == 0) {
      out.mode = sx.stx_mode;
      out.size = sx.stx_size;
      out.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
      out.automount = (sx.stx_attributes & STATX_ATTR_AUTOMOUNT) != 0;
      out.mount_root_known = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
      out.mount_root = (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
      return true;
    }
    if (errno != ENOSYS && errno != EPERM) return false;
    statx_refused.store(true, std::memory_order_relaxed);
  }
  struct stat st;
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0) return false;
  out.mode = st.st_mode;
  out.size = static_cast<uint64_t>(st.st_size);
  out.dev = st.st_dev;
  out.automount = false;
  out.mount_root_known = false;
  out.mount_root = false;
  return true;
}

bool MountRoots::operator()(const char* name, const Looked& info) {
  if (info.automount) return true;
  if (info.mount_root_known) return info.mount_root;
  if (!mount_asked_) {
    mount_asked_ = true;
    mount_known_ = mount_id(dir_, "", AT_EMPTY_PATH, mount_);
  }
  int id = 0;
  if (mount_known_ && mount_id(dir_, name, 0, id)) return id != mount_;
  if (!table_asked_) {
    table_asked_ = true;
    table_known_ = mount_points_in(dir_, mount_points_);
  }
  if (table_known_ && mount_points_.count(name) != 0) return true;
  if (!dev_asked_) {
    dev_asked_ = true;
    struct stat st;
    if (::fstat(dir_, &st) == 0) dev_ = st.st_dev;
  }
  return info.dev != dev_;
}

}  // namespace orv::platform::posix
