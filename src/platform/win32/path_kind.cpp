/*
 * Classifies a path with one attribute query; a query that fails for whatever reason gives none.
 */
#include "platform/path_kind.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace orv::platform {

PathKind path_kind(const std::string& path, bool) {
  const DWORD attrs = ::GetFileAttributesW(win32::widen(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return PathKind::none;
  return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::folder : PathKind::other;
}

}  // namespace orv::platform
