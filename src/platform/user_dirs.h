#pragma once
// The user's Documents folder, as the desktop configures it (xdg-user-dirs). POSIX only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::platform {

// Where the user's folders are looked up: the home folder and the configuration folder.
struct UserFolders {
  std::string home;         // empty when there is none
  std::string config_home;  // $XDG_CONFIG_HOME when absolute, else <home>/.config
};

// From $HOME (the password database when it is unset) and $XDG_CONFIG_HOME.
UserFolders user_folders_from_environment();

// A folder, or why there is none.
struct FolderLookup {
  std::optional<std::string> path;
  std::string error;
};

// The largest user-dirs.dirs that is read; a larger one counts as missing.
inline constexpr uint64_t kUserDirsMostBytes = 64 * 1024;

// XDG_DOCUMENTS_DIR from <config_home>/user-dirs.dirs, read anew on every call, so a file
// written while the program runs counts at once. When the file names no Documents folder (or is
// larger than kUserDirsMostBytes),
// <home>/Documents, made when it is missing, as the desktop's own tools make it. A configured
// folder is given as it stands, whether or not it exists. Error texts: "unknown path" without
// a home folder, else the system's text for a fallback folder that cannot be made.
FolderLookup documents_folder(const UserFolders& where);

// The XDG_DOCUMENTS_DIR entry of a user-dirs.dirs text, resolved against `home`: a value of
// "$HOME" or "$HOME/..." lies below the home folder, one beginning with "/" stands as it is,
// any other is ignored, and so is one that holds a control character (U+0000 to U+001F, U+007F);
// trailing separators go; the last valid entry wins.
std::optional<std::string> documents_entry(std::string_view dirs_file_text, const std::string& home);

}  // namespace orv::platform
