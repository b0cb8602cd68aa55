#pragma once
// The desktop's file manager, reached the freedesktop way: org.freedesktop.FileManager1 on the
// session bus, or `xdg-open` on a folder when no file manager answers there. An item is only
// ever selected in its folder, never opened or run; processes are spawned with an argument
// vector, never through a shell. Use on the thread that runs the default GLib main context.

#include <string>

#include "host/app_handle.h"

namespace orv::commands {

class DesktopLauncher final : public host::Launcher {
 public:
  void reveal_item(const std::string& path) override;
  bool open_folder(const std::string& path) override;
};

}  // namespace orv::commands
