#pragma once
// The console program's two questions about the path it was given.

#include <optional>
#include <string>

namespace orv::platform {

// Whether the path names anything, links followed (a relative path counts from the current
// folder). Only success or failure is told.
bool path_exists(const std::string& path);

// The absolute path with every link resolved, or nothing when it cannot be resolved.
std::optional<std::string> canonical_path(const std::string& path);

}  // namespace orv::platform
