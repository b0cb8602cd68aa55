#include "platform/posix/look_up.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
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
#include <unordered_set>

#include "platform/mounts.h"
#include "platform/posix/descriptors.h"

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

struct HandleRoom {
  alignas(struct file_handle) unsigned char room[sizeof(struct file_handle) + MAX_HANDLE_SZ];
  struct file_handle* get() { return reinterpret_cast<struct file_handle*>(room); }
};

// name_to_handle_at of `name` in `dir` ("" with AT_EMPTY_PATH: `dir` itself) into `handle`, with
// the id of the mount it lies on; false when the system gives no handle.
bool handle_of(int dir, const char* name, int flags, HandleRoom& handle, int& mount) {
  while (!handles_refused.load(std::memory_order_relaxed)) {
    const bool fid = !no_handle_fid.load(std::memory_order_relaxed);
    handle.get()->handle_bytes = MAX_HANDLE_SZ;
    if (::name_to_handle_at(dir, name, handle.get(), &mount, flags | (fid ? kHandleFid : 0)) == 0) return true;
    if (errno == EINVAL && fid) {
      no_handle_fid.store(true, std::memory_order_relaxed);
      continue;
    }
    if (errno == EPERM || errno == ENOSYS) handles_refused.store(true, std::memory_order_relaxed);
    return false;
  }
  return false;
}

// The id of the mount that `name` in `dir` lies on ("" with AT_EMPTY_PATH: `dir` itself); false
// when the system cannot tell.
bool mount_id(int dir, const char* name, int flags, int& id) {
  HandleRoom handle;
  return handle_of(dir, name, flags, handle, id);
}

// Runs `attempt` through `retry` when there is one.
int attempt_with(const RetryShort* retry, const std::function<int()>& attempt) {
  return retry && *retry ? (*retry)(attempt) : attempt();
}

// For each mount that other mounts sit on, the last names of their mount points, from the
// process's mount table. The table is read once and again only when the system marks it changed;
// its descriptor stays open.
class MountTable {
 public:
  using Parents = std::unordered_map<int, std::unordered_set<std::string>>;

  static MountTable& get() {
    static MountTable* table = new MountTable;  // never destroyed: detached scan threads may still ask
    return *table;
  }

  // The table as it is now; null when it cannot be read.
  std::shared_ptr<const Parents> now(const RetryShort* retry) {
    std::lock_guard lk(mu_);
    bool changed = fd_ < 0;
    if (fd_ < 0) {
      fd_ = attempt_with(retry, [] { return ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC); });
      if (fd_ < 0) return nullptr;
    } else {
      struct pollfd p = {fd_, POLLPRI, 0};
      changed = ::poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR)) != 0;
    }
    if (changed && !read_parents()) {
      ::close(fd_);
      fd_ = -1;
      parents_.reset();
    }
    return parents_;
  }

 private:
  bool read_parents() {  // under mu_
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
    auto parents = std::make_shared<Parents>();
    for (const MountEntry& m : parse_mountinfo(text)) {
      if (m.parent == m.id) continue;
      const size_t cut = m.mount_point.rfind('/');
      (*parents)[m.parent].insert(cut == std::string::npos ? m.mount_point : m.mount_point.substr(cut + 1));
    }
    parents_ = std::move(parents);
    return true;
  }

  std::mutex mu_;
  int fd_ = -1;
  std::shared_ptr<const Parents> parents_;
};

// The id of the mount the open `fd` lies on, from its line "mnt_id:" in /proc/self/fdinfo; -1
// with errno when it cannot be read.
int fdinfo_mount_id(int fd) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
  const int info = ::open(path, O_RDONLY | O_CLOEXEC);
  if (info < 0) return -1;
  char buf[1024];
  ssize_t n;
  do {
    n = ::read(info, buf, sizeof buf - 1);
  } while (n < 0 && errno == EINTR);
  ::close(info);
  if (n <= 0) {
    errno = EIO;
    return -1;
  }
  buf[n] = '\0';
  const char* at = std::strstr(buf, "\nmnt_id:");
  char* end = nullptr;
  const long v = at ? std::strtol(at + 8, &end, 10) : -1;
  if (!at || end == at + 8 || v < 0 || v > INT_MAX) {
    errno = ENODATA;
    return -1;
  }
  return static_cast<int>(v);
}

dev_t device_of(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? st.st_dev : 0;
}

std::atomic<bool> no_openat2{false};  // the kernel (or a seccomp profile) refused openat2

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

bool mount_id_of(int fd, int& id, const RetryShort* retry) {
  if (!statx_refused.load(std::memory_order_relaxed)) {
    struct statx sx;
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_MNT_ID, &sx) == 0) {
      if (sx.stx_mask & STATX_MNT_ID) {
        id = static_cast<int>(sx.stx_mnt_id);
        return true;
      }
    } else if (errno == ENOSYS || errno == EPERM) {
      statx_refused.store(true, std::memory_order_relaxed);
    }
  }
  if (mount_id(fd, "", AT_EMPTY_PATH, id)) return true;
  const int got = attempt_with(retry, [fd] { return fdinfo_mount_id(fd); });
  if (got < 0) return false;
  id = got;
  return true;
}

bool file_handle_of(int fd, std::string& out) {
  HandleRoom handle;
  int mount = 0;
  if (!handle_of(fd, "", AT_EMPTY_PATH, handle, mount)) return false;
  const struct file_handle* h = handle.get();
  const auto type = static_cast<uint32_t>(h->handle_type);
  out.assign(reinterpret_cast<const char*>(&type), sizeof type);
  out.append(reinterpret_cast<const char*>(h->f_handle), h->handle_bytes);
  return true;
}

bool birth_time_of(int fd, int64_t& sec, uint32_t& nsec) {
  if (statx_refused.load(std::memory_order_relaxed)) return false;
  struct statx sx;
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BTIME, &sx) != 0) {
    if (errno == ENOSYS || errno == EPERM) statx_refused.store(true, std::memory_order_relaxed);
    return false;
  }
  if (!(sx.stx_mask & STATX_BTIME)) return false;
  sec = sx.stx_btime.tv_sec;
  nsec = sx.stx_btime.tv_nsec;
  return true;
}

int open_resolved(int dir, const char* path, int flags, uint64_t resolve) {
  struct open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = resolve;
  const long fd = ::syscall(SYS_openat2, dir, path, &how, sizeof how);
  if (fd < 0 && (errno == ENOSYS || errno == EPERM || errno == E2BIG)) no_openat2.store(true);
  return static_cast<int>(fd);
}

bool openat2_refused() { return no_openat2.load(std::memory_order_relaxed); }

int on_same_mount(int fd, int base, const int* base_mount) {
  int mine = 0;
  int theirs = base_mount ? *base_mount : 0;
  if (mount_id_of(fd, mine) && (base_mount || mount_id_of(base, theirs))) return mine == theirs ? 1 : 0;
  if (out_of_descriptors(errno)) return -1;
  return device_of(fd) == device_of(base) ? 1 : 0;
}

int open_same_mount(int dir, const char* name, int flags, const int* dir_mount) {
  flags |= O_NOFOLLOW | O_CLOEXEC;
  if (!openat2_refused()) {
    const int fd = open_resolved(dir, name, flags, RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV);
    if (fd >= 0 || !openat2_refused()) return fd;
  }
  const int fd = ::openat(dir, name, flags);
  if (fd < 0) return -1;
  const int same = on_same_mount(fd, dir, dir_mount);
  if (same == 1) return fd;
  const int err = same < 0 ? errno : EXDEV;
  ::close(fd);
  errno = err;
  return -1;
}

bool MountRoots::operator()(const char* name, const Looked& info) {
  if (info.automount) return true;
  if (info.mount_root_known) return info.mount_root;
  if (!handle_asked_) {
    handle_asked_ = true;
    handle_known_ = mount_id(dir_, "", AT_EMPTY_PATH, handle_mount_);
  }
  int id = 0;
  if (handle_known_ && mount_id(dir_, name, 0, id)) return id != handle_mount_;
  if (!table_asked_) {
    table_asked_ = true;
    const std::shared_ptr<const MountTable::Parents> table = MountTable::get().now(retry_);
    if (table && mount_id_of(dir_, mount_, retry_)) {
      const auto it = table->find(mount_);
      below_ = it == table->end() ? Below::none : Below::some;
      if (it != table->end()) names_ = std::shared_ptr<const std::unordered_set<std::string>>(table, &it->second);
    } else {
      // The table or the folder's own mount could not be read for want of descriptors: every
      // answer for this folder comes from the devices.
      short_ = out_of_descriptors(errno);
    }
  }
  // Nothing is mounted on the folder's mount at a place of that name.
  if (below_ == Below::none || (below_ == Below::some && names_->count(name) == 0)) return false;
  if (below_ == Below::some && !short_) {
    const int got = attempt_with(retry_, [&] {
      const int fd = ::openat(dir_, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return -1;
      const int m = fdinfo_mount_id(fd);
      const int err = errno;
      ::close(fd);
      errno = err;
      return m;
    });
    if (got >= 0) return got != mount_;
    short_ = out_of_descriptors(errno);  // none to be had now: not asked again for this folder
  }
  if (!dev_asked_) {
    dev_asked_ = true;
    dev_ = device_of(dir_);
  }
  return info.dev != dev_;
}

}  // namespace orv::platform::posix
