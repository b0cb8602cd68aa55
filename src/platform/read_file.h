#pragma once
// Reading one small regular file whole (the user rules file beside the executable).

#include <cstdint>
#include <optional>
#include <string>

namespace orv::platform {

// The whole content of the regular file at `path`, or nothing when it does not exist, is not a
// regular file (a folder, a pipe, a device), cannot be read or holds more than `max_bytes`
// (such a file is not read at all). What the name leads to is never opened unless it is a
// regular file, so a name leading to a device or a pipe has no effect.
std::optional<std::string> read_file(const std::string& path, uint64_t max_bytes = UINT64_MAX);

}  // namespace orv::platform
