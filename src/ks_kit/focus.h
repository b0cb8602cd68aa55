#pragma once
// Window focus: brings a window of the application to the front with the keyboard focus.
#include <string_view>

#include "host/window_api.h"

namespace orv::focus {

// Looks the window up by label (a missing one gives one WARN line, target orv_app::focus), then
// shows, restores and focuses it, flips always-on-top on and back to what it was, and hides and
// shows its task-bar button. Failures of the window steps are dropped; the next step runs.
void show_and_focus(host::HostServices& app, std::string_view label);

}  // namespace orv::focus
