#pragma once
#include <optional>
#include <string>

namespace orv::platform {

// Full path of the running executable, or nothing when it cannot be resolved.
std::optional<std::string> exe_path();

// The folder that holds the running executable (no trailing separator), or nothing.
std::optional<std::string> exe_dir();

}  // namespace orv::platform
