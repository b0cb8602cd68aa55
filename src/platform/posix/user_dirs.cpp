/*
 * Finds the user's documents folder in steps that feed each other. The environment, or the
 * password database, yields the home and configuration folders; the configuration folder yields
 * the text of user-dirs.dirs; a line-by-line scan of that text yields the configured path. Without
 * a usable entry the code falls back to a folder below home, creating it if need be, and a failure
 * there comes back as an error text.
 */
#include "platform/user_dirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/path.h"
#include "platform/read_file.h"

namespace orv::platform {

std::optional<std::string> documents_entry(std::string_view text, const std::string& home) {
  constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR";
  constexpr std::string_view kHome = "$HOME";
  std::optional<std::string> found;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // The text moves past the line before any check, so each continue below goes on to the next
    // line.
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);

    auto skip_blanks = [&line] {
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    };
    skip_blanks();
    if (line.substr(0, kKey.size()) != kKey) continue;
    line.remove_prefix(kKey.size());
    skip_blanks();
    // Also turns away longer names: XDG_DOCUMENTS_DIR2 passes the prefix test but leaves '2' here.
    if (line.empty() || line.front() != '=') continue;
    line.remove_prefix(1);
    skip_blanks();
    if (line.empty() || line.front() != '"') continue;
    line.remove_prefix(1);

    bool below_home = false;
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
    // The last quote on the line ends the value, so "/data/docs" # x gives /data/docs.
    const size_t quote = line.rfind('"');
    if (quote == std::string_view::npos) continue;
    std::string_view value = line.substr(0, quote);
    const auto control = [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F; };
    if (std::any_of(value.begin(), value.end(), control)) continue;
    while (value.size() > (below_home ? 0 : 1) && value.back() == '/') value.remove_suffix(1);
    // Below home, "$HOME/" leaves an empty value and means home itself; an absolute "/" keeps its
    // one slash.
    if (!below_home) {
      found = std::string(value);
    } else {
      if (home.empty()) continue;
      found = value.empty() ? home : join(home, value);
    }
  }
  return found;
}

UserFolders user_folders_from_environment() {
  UserFolders where;
  if (const char* home = std::getenv("HOME"); home && *home) {
    where.home = home;
  } else {
    // Backs the strings that pw points to, so found->pw_dir must be copied before buf goes out of
    // scope.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
      where.home = found->pw_dir;
  }
  // A relative XDG_CONFIG_HOME is invalid and ignored (XDG Base Directory).
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
    where.config_home = config;
  else if (!where.home.empty())
    where.config_home = join(where.home, ".config");
  return where;
}

FolderLookup documents_folder(const UserFolders& where) {
  if (!where.config_home.empty()) {
    if (std::optional<std::string> text = read_file(join(where.config_home, "user-dirs.dirs"), kUserDirsMostBytes))
      if (std::optional<std::string> configured = documents_entry(*text, where.home)) return {configured, {}};
  }
  if (where.home.empty()) return {std::nullopt, "unknown path"};
  std::string fallback = join(where.home, "Documents");
  // An existing name is accepted here and judged by the stat below, which follows links: a link to
  // a folder passes, a plain file gives ENOTDIR.
  if (::mkdir(fallback.c_str(), 0755) != 0 && errno != EEXIST)
    return {std::nullopt, std::system_category().message(errno)};
  struct stat st;
  if (::stat(fallback.c_str(), &st) != 0) return {std::nullopt, std::system_category().message(errno)};
  if (!S_ISDIR(st.st_mode)) return {std::nullopt, std::system_category().message(ENOTDIR)};
  return {std::move(fallback), {}};
}

}  // namespace orv::platform
