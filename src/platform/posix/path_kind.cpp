/*
 * Classifies a path by one stat or lstat call: a link to a folder gives folder when followed,
 * otherwise other.
 */
#include "platform/path_kind.h"

#include <sys/stat.h>

namespace orv::platform {

PathKind path_kind(const std::string& path, bool follow_links) {
  struct stat st;
  const int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return PathKind::none;
  return S_ISDIR(st.st_mode) ? PathKind::folder : PathKind::other;
}

}  // namespace orv::platform
