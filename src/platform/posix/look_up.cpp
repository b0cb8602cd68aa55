#include "platform/posix/look_up.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <cerrno>

namespace orv::platform::posix {

namespace {
std::atomic<bool> statx_refused{false};  // statx answered ENOSYS or EPERM once: fstatat from then on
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

}  // namespace orv::platform::posix
