#pragma once
// Reading one small regular file whole (the user rules file beside the executable).

#include <optional>
#include <string>

namespace orv::platform {

// The whole content of the regular file at `path`, or nothing when it does not exist, is not a
// regular file (a folder, a pipe, a device) or cannot be read. Never blocks on a pipe.
std::optional<std::string> read_file(const std::string& path);

}  // namespace orv::platform
