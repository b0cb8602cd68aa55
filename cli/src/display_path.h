#pragma once

#include <string>
#include <string_view>

namespace orv::cli {

// The text that reports show and rules match for a platform path: lossily converted to UTF-8,
// then the long-path prefix "\\?\" removed as often as it stands at the front.
std::string display_path(std::string_view platform_path);

}  // namespace orv::cli
