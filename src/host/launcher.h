#pragma once
#include <memory>

#include "host/app_handle.h"

namespace orv::host {
// The desktop's file manager: org.freedesktop.FileManager1 on the session bus when there is one,
// else the default handler of the folder. Never opens or runs the item itself.
std::unique_ptr<Launcher> make_launcher();
}  // namespace orv::host
