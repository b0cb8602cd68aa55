#pragma once
// Names on Linux are raw bytes. Text that leaves the process (JSON, CSV, HTML, log lines)
// goes through lossy_utf8, which replaces every ill-formed sequence with U+FFFD.

#include <string>
#include <string_view>

namespace orv::platform {

bool is_valid_utf8(std::string_view bytes);

// Valid UTF-8 for any input: each maximal ill-formed subpart becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace orv::platform
