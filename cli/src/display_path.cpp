/*
 * Makes display text from a platform path: UTF-8 conversion first, then a single erase for all the
 * leading prefixes.
 */
#include "display_path.h"

#include "platform/utf8.h"

namespace orv::cli {

std::string display_path(std::string_view platform_path) {
  std::string text = platform::lossy_utf8(platform_path);
  constexpr std::string_view kPrefix = "\\\\?\\";
  size_t cut = 0;
  while (std::string_view(text).substr(cut, kPrefix.size()) == kPrefix) cut += kPrefix.size();
  text.erase(0, cut);
  return text;
}

}  // namespace orv::cli
