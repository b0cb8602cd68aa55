#pragma once
// Reading one small regular file whole (the user rules file beside the executable).

#include <cstdint>
#include <optional>
#include <string>

namespace orv::platform {

// The whole content of the regular file at `path`, or nothing when it does not exist, is not a
// regular file (a folder, a pipe, a device), cannot be read or holds more than `max_bytes`
// bytes. A file found too large is not read at all. Never blocks on a pipe.
std::optional<std::string> read_file(const std::string& path, uint64_t max_bytes = UINT64_MAX);

}  // namespace orv::platform
