/*
 * Wraps POSIX calls for writing, appending to, listing and removing files, reporting failures as
 * error codes, enum values or empty results. A plain write goes through open_for_writing,
 * write_all and close_file in that order, the caller holding the descriptor in between. Both
 * append functions share one helper that turns away anything but a regular file.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orv::platform {

// `ec` is written only on failure, so an earlier error stays in it after a success.
int open_for_writing(const std::string& path, std::error_code& ec, bool new_only) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (new_only ? O_EXCL : O_TRUNC), 0666);
  if (fd < 0) ec = {errno, std::system_category()};
  return fd;
}

std::error_code write_all(int fd, const char* data, size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, std::system_category()};
    }
    // Without this, a zero return would leave `len` unchanged and the loop would never end.
    if (n == 0) return std::make_error_code(std::errc::io_error);
    data += n;
    len -= static_cast<size_t>(n);
  }
  return {};
}

std::error_code close_file(int fd) {
  // Not retried on EINTR: Linux has already freed the descriptor, and another thread may hold its
  // number by now.
  if (::close(fd) != 0) return {errno, std::system_category()};
  return {};
}

namespace {

bool something_else_at(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// Opens `path` for appending, creating it with `mode`, only when it is a regular file. Without
// O_NONBLOCK, opening a FIFO for writing waits until some reader opens it: possibly for ever.
int open_regular_append(const std::string& path, mode_t mode, OpenResult& how) {
  how = OpenResult::not_regular;
  if (something_else_at(path)) return -1;  // a device is never opened at all
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
  if (fd < 0) {
    // A FIFO that appeared after the first look and has no reader fails with ENXIO; looking again
    // reports it as not_regular.
    if (!something_else_at(path)) how = OpenResult::failed;
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {  // swapped in after the first look
    ::close(fd);
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  how = OpenResult::opened;
  return fd;
}

}  // namespace

std::FILE* open_append(const std::string& path, OpenResult* how) {
  OpenResult result = OpenResult::failed;
  std::FILE* f = nullptr;
  const int fd = open_regular_append(path, 0666, result);
  if (fd >= 0) {
    f = ::fdopen(fd, "a");
    if (!f) {
      ::close(fd);
      result = OpenResult::failed;
    }
  }
  if (how) *how = result;
  return f;
}

OpenResult create_if_missing(const std::string& path) {
  OpenResult result = OpenResult::failed;
  const int fd = open_regular_append(path, 0644, result);
  if (fd >= 0) ::close(fd);
  return result;
}

std::vector<std::string> entry_names(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

void remove_unless_folder(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a link to a folder is itself unlinked and the folder stays.
  if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
  ::unlink(path.c_str());
}

}  // namespace orv::platform
