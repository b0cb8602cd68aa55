#pragma once
// Paths longer than the system takes in one call (PATH_MAX): followed one component at a time,
// each opened relative to the folder before it, as the console program's walk opens folders.

#include <optional>
#include <string>

namespace orv::platform::posix {

// Follows `path` component by component, links included, the way the system resolves a path.
// When `canonical` is given it receives the absolute path with every link resolved. False when
// any component is missing or cannot be followed.
bool follow_path(const std::string& path, std::string* canonical);

// Opens an absolute path without links (a canonical path) of any length with `flags`; the
// folders on the way are opened one by one. Its handle, or -1 with errno set.
int open_canonical(const std::string& path, int flags);

}  // namespace orv::platform::posix
