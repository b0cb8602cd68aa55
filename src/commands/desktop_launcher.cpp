/*
 * Turns paths into file URIs for the desktop: an item goes to the file manager over the bus, a
 * folder to xdg_open.
 */
#include "commands/desktop_launcher.h"

#include "commands/commands.h"
#include "commands/log.h"
#include "platform/desktop.h"

namespace orv::commands {
namespace {

void open_parent_of(const std::string& path) {
  const std::string parent = parent_folder(path);
  if (!parent.empty()) platform::xdg_open(platform::file_uri(parent));
}

}  // namespace

void DesktopLauncher::reveal_item(const std::string& path) {
  // The callback holds its own copy of the path, so it does not depend on the caller's string
  // still being there.
  platform::show_item_in_file_manager(platform::file_uri(path), [path](const std::optional<std::string>& error) {
    if (error) log_info(kTarget, "file manager bus call failed, opening the folder instead: " + *error);
    open_parent_of(path);
  });
}

bool DesktopLauncher::open_folder(const std::string& path) {
  const std::string uri = platform::file_uri(path);
  return !uri.empty() && platform::xdg_open(uri);
}

}  // namespace orv::commands
