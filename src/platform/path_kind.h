#pragma once
// What a path names, for code that decides on it before it hands the path on.

#include <cstdint>
#include <string>

namespace orv::platform {

enum class PathKind : uint8_t {
  none,    // nothing that can be looked at: missing, or not reachable
  folder,
  other,   // a file, a device, a pipe, ... (a link too, when links are not followed)
};

// What `path` names; a link at the end is followed when `follow_links` says so (on Windows a
// link is judged by its own attributes either way).
PathKind path_kind(const std::string& path, bool follow_links);

}  // namespace orv::platform
