#pragma once
// The GUI program's desktop services, the freedesktop way over GLib and GIO (POSIX only; library
// orv_platform_desktop, so that the console program needs no GLib): the user's data folder, file
// URIs, the file manager on the session bus and `xdg-open`. Processes are started with an
// argument vector, never through a shell.

#include <functional>
#include <optional>
#include <string>

namespace orv::platform {

// The user's data folder as GLib resolves it ($XDG_DATA_HOME, else ~/.local/share); empty when
// there is none.
std::string user_data_dir();

// file:// URI of an absolute or relative path (relative ones resolve against the working
// folder); empty when none can be made.
std::string file_uri(const std::string& path);

// Starts `xdg-open <uri>` without waiting for it (it is reaped when it ends); true when the
// process was started.
bool xdg_open(const std::string& uri);

// Asks the desktop's file manager (org.freedesktop.FileManager1.ShowItems on the session bus) to
// show the item at `uri` selected in its folder. Asynchronous: the answer comes on the thread
// that runs the default GLib main context. When no file manager takes the call, `on_failure`
// runs there: with nothing when the session bus cannot be reached, else with the call's error.
void show_item_in_file_manager(const std::string& uri,
                               std::function<void(const std::optional<std::string>& error)> on_failure);

}  // namespace orv::platform
