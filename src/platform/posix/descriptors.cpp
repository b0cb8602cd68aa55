#include "platform/posix/descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace orv::platform::posix {
namespace {

// The descriptors open now below `limit` (a descriptor numbered above it takes no place a new one
// could have): the entries of /proc/self/fd, less the one that reads them; where /proc cannot
// be read, each number below `limit` (at most 65,536 of them) is asked.
size_t open_descriptors(size_t limit) {
  const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 && out_of_descriptors(errno)) return limit;
  if (dir >= 0) {
    size_t n = 0;
    alignas(8) char buf[4096];
    ssize_t got;
    while ((got = ::getdents64(dir, buf, sizeof buf)) > 0) {
      for (ssize_t off = 0; off < got;) {
        const auto* d = reinterpret_cast<const struct dirent64*>(buf + off);
        off += d->d_reclen;
        if (d->d_name[0] == '.') continue;
        const size_t fd = std::strtoul(d->d_name, nullptr, 10);
        n += fd < limit && static_cast<int>(fd) != dir;
      }
    }
    ::close(dir);
    if (got == 0) return n;
  }
  size_t n = 0;
  const int last = static_cast<int>(std::min<size_t>(limit, 65536));
  for (int fd = 0; fd < last; ++fd) n += ::fcntl(fd, F_GETFD) >= 0;
  return n;
}

}  // namespace

size_t descriptors_left(size_t unlimited) {
  struct rlimit rl {};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return unlimited;
  const auto limit = static_cast<size_t>(rl.rlim_cur);
  const size_t open = open_descriptors(limit);
  return open < limit ? limit - open : 0;
}

}  // namespace orv::platform::posix
