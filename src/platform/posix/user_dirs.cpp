#include "platform/user_dirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "platform/path.h"
#include "platform/read_file.h"

namespace orv::platform {

UserFolders user_folders_from_environment() {
  UserFolders where;
  if (const char* home = std::getenv("HOME"); home && *home) {
    where.home = home;
  } else {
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
    if (std::optional<std::string> text = read_file(join(where.config_home, "user-dirs.dirs")))
      if (std::optional<std::string> configured = documents_entry(*text, where.home)) return {configured, {}};
  }
  if (where.home.empty()) return {std::nullopt, "unknown path"};
  std::string fallback = join(where.home, "Documents");
  if (::mkdir(fallback.c_str(), 0755) != 0 && errno != EEXIST)
    return {std::nullopt, std::system_category().message(errno)};
  struct stat st;
  if (::stat(fallback.c_str(), &st) != 0) return {std::nullopt, std::system_category().message(errno)};
  if (!S_ISDIR(st.st_mode)) return {std::nullopt, std::system_category().message(ENOTDIR)};
  return {std::move(fallback), {}};
}

}  // namespace orv::platform
