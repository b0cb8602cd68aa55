#include "platform/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orv::platform {

std::optional<std::string> read_file(const std::string& path, uint64_t max_bytes) {
  // What the name leads to is looked at first: opening a device or a pipe can do something of its
  // own, so only a regular file is ever opened. Should the name be changed to lead elsewhere
  // between the look and the open, the file opened is not the one looked at and is not read (and
  // O_NONBLOCK keeps such an open from waiting for a pipe's writer).
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) ||
      static_cast<uint64_t>(named.st_size) > max_bytes)
    return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == named.st_dev && st.st_ino == named.st_ino &&
      static_cast<uint64_t>(st.st_size) <= max_bytes) {
    std::string data;
    data.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        if (static_cast<uint64_t>(n) > max_bytes - data.size()) break;  // it grew meanwhile
        data.append(buf, static_cast<size_t>(n));
      } else if (n == 0) {
        out = std::move(data);
        break;
      } else if (errno != EINTR) {
        break;
      }
    }
  }
  ::close(fd);
  return out;
}

}  // namespace orv::platform
