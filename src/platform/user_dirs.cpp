/*
 * Scans user-dirs.dirs text one line at a time and resolves the documents entry against the given
 * home. Views into the caller's text do the cutting; a string is made only for an accepted value,
 * and a later one overwrites an earlier one.
 */
#include "platform/user_dirs.h"

#include "platform/path.h"

namespace orv::platform {

std::optional<std::string> documents_entry(std::string_view text, const std::string& home) {
  constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR";
  constexpr std::string_view kHome = "$HOME";
  std::optional<std::string> found;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);

    auto skip_blanks = [&line] {
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    };
    skip_blanks();
    if (line.substr(0, kKey.size()) != kKey) continue;
    line.remove_prefix(kKey.size());
    skip_blanks();
    if (line.empty() || line.front() != '=') continue;
    line.remove_prefix(1);
    skip_blanks();
    if (line.empty() || line.front() != '"') continue;
    line.remove_prefix(1);

    bool below_home = false;
    // Traced for "$HOME/Docs/": the prefix and one slash go, leaving Docs/", which ends up as Docs
    // below home.
    if (line.substr(0, kHome.size()) == kHome) {
      line.remove_prefix(kHome.size());
      if (!line.empty() && line.front() == '/')
        line.remove_prefix(1);
      else if (line.empty() || line.front() != '"')
        continue;  // "$HOMEWORK" and the like
      below_home = true;
    } else if (line.empty() || line.front() != '/') {
      continue;
    }
    const size_t quote = line.rfind('"');
    // A line with no closing quote is ignored whole.
    if (quote == std::string_view::npos) continue;
    std::string_view value = line.substr(0, quote);
    while (value.size() > (below_home ? 0 : 1) && value.back() == '/') value.remove_suffix(1);
    if (!below_home) {
      found = std::string(value);
    } else {
      // A home-relative entry without a home is skipped, so an earlier absolute entry stays in
      // found.
      if (home.empty()) continue;
      found = value.empty() ? home : join(home, value);
    }
  }
  return found;
}

}  // namespace orv::platform
