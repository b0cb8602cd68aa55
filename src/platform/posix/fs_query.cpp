#include "platform/fs_query.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/posix/long_path.h"

namespace orv::platform {

// A path longer than the system takes in one call is followed one component at a time.

bool path_exists(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  return errno == ENAMETOOLONG && posix::follow_path(path, nullptr);
}

std::optional<std::string> canonical_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    std::string out;
    if (errno == ENAMETOOLONG && posix::follow_path(path, &out)) return out;
    return std::nullopt;
  }
  std::string out(resolved);
  std::free(resolved);
  return out;
}

}  // namespace orv::platform
