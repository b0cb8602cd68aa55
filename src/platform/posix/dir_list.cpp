#include "platform/dir_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace orv::platform {
namespace {

struct Dirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens a path longer than PATH_MAX: the leading pieces (each shorter than PATH_MAX, cut at a
// separator) are opened with O_PATH relative to the previous one, the last with `flags`.
int open_long(const std::string& path, int flags) {
  int base = AT_FDCWD;
  size_t pos = 0;
  auto close_base = [&] {
    if (base != AT_FDCWD) ::close(base);
  };
  for (;;) {
    while (pos < path.size() && path[pos] == '/' && pos > 0) ++pos;  // collapse repeated separators
    const size_t left = path.size() - pos;
    if (left < PATH_MAX) {
      const std::string piece = left ? path.substr(pos) : std::string(".");
      const int fd = ::openat(base, piece.c_str(), flags);
      const int err = errno;
      close_base();
      errno = err;
      return fd;
    }
    // Cut at the last separator inside the window (never at the very first byte).
    size_t cut = path.rfind('/', pos + PATH_MAX - 2);
    if (cut == std::string::npos || cut <= pos) {
      close_base();
      errno = ENAMETOOLONG;
      return -1;
    }
    const std::string piece = path.substr(pos, cut - pos);
    const int next = ::openat(base, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int err = errno;
    close_base();
    if (next < 0) {
      errno = err;
      return -1;
    }
    base = next;
    pos = cut + 1;
  }
}

inline bool dot_or_dotdot(const char* n) {
  return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

}  // namespace

int open_dir(const std::string& path, bool no_follow) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0);
  const int fd = ::open(path.c_str(), flags);
  if (fd >= 0 || errno != ENAMETOOLONG) return fd;
  return open_long(path, flags);
}

bool entry_exists(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno != ENAMETOOLONG) return false;
  // O_PATH needs what stat needs: search permission on the folders above, nothing on the item.
  const int fd = open_long(path, O_PATH | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

int open_dir_at(int dir_fd, const std::string& name, bool no_follow) {
  return ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0));
}

void close_dir(int fd) {
  if (fd >= 0) ::close(fd);
}

ListEnd list_dir(const std::string& path, const std::atomic<bool>& cancel, const ListLimits& limits,
                 std::vector<ListedEntry>& out) {
  out.clear();
  const auto t0 = limits.now();
  const FdGuard dir(open_dir(path, limits.no_follow));
  if (dir.get() < 0) return ListEnd::denied;
  return list_open_dir(dir.get(), t0, cancel, limits, out);
}

ListEnd list_open_dir(int dir_fd, std::chrono::steady_clock::time_point t0, const std::atomic<bool>& cancel,
                      const ListLimits& limits, std::vector<ListedEntry>& out) {
  out.clear();
  struct {
    int get() const { return fd; }
    int fd;
  } dir{dir_fd};

  const uint32_t every = limits.check_every ? limits.check_every : 1;
  // Device of the folder itself, for the mount-root test on kernels without STATX_ATTR_MOUNT_ROOT.
  bool have_dev = false;
  dev_t own_dev = 0;

  ListEnd end = ListEnd::complete;
  bool unstatable = false;
  alignas(8) char buf[64 * 1024];
  for (bool more = true; more;) {
    const long n = ::syscall(SYS_getdents64, dir.get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      end = ListEnd::denied;
      break;
    }
    for (long off = 0; off < n;) {
      const auto* d = reinterpret_cast<const Dirent64*>(buf + off);
      off += d->d_reclen;
      if (out.size() % every == 0) {
        if (cancel.load(std::memory_order_relaxed)) {
          end = ListEnd::cancelled;
          more = false;
          break;
        }
        if (limits.now() - t0 > limits.time_limit) {
          end = ListEnd::timed_out;
          more = false;
          break;
        }
      }
      const char* name = d->d_name;
      if (dot_or_dotdot(name)) continue;

      struct statx sx;
      if (::statx(dir.get(), name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_SYNC_AS_STAT,
                  STATX_TYPE | STATX_SIZE, &sx) != 0) {
        if (errno == ENOENT) continue;  // gone between the listing and the stat
        // Names readable but not statable (a folder without search permission): keep the entry
        // with the kind the listing gave and size 0, and flag the folder, since its figures
        // are then short of the truth.
        out.push_back(ListedEntry{name, 0, d->d_type == DT_DIR, false});
        unstatable = true;
        continue;
      }
      const unsigned kind = sx.stx_mode & S_IFMT;
      if (kind == S_IFDIR) {
        bool reparse = (sx.stx_attributes & STATX_ATTR_AUTOMOUNT) != 0;
        if (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) {
          reparse = reparse || (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
        } else {
          if (!have_dev) {
            struct stat st;
            if (::fstat(dir.get(), &st) == 0) own_dev = st.st_dev;
            have_dev = true;
          }
          reparse = reparse || makedev(sx.stx_dev_major, sx.stx_dev_minor) != own_dev;
        }
        out.push_back(ListedEntry{name, 0, true, reparse});
      } else if (kind == S_IFLNK) {
        struct stat target;
        if (::fstatat(dir.get(), name, &target, AT_NO_AUTOMOUNT) == 0 && S_ISDIR(target.st_mode)) {
          out.push_back(ListedEntry{name, 0, true, true});
        } else {
          out.push_back(ListedEntry{name, sx.stx_size, false, false});
        }
      } else {
        out.push_back(ListedEntry{name, sx.stx_size, false, false});
      }
    }
  }
  std::sort(out.begin(), out.end(), [](const ListedEntry& a, const ListedEntry& b) { return a.name < b.name; });
  if (end == ListEnd::complete && unstatable) end = ListEnd::denied;
  return end;
}

std::string walk_root_form(std::string root) { return root; }

}  // namespace orv::platform
