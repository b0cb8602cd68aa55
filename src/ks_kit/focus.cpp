#include "ks_kit/focus.h"

#include <string>

#include "ks_kit/logging.h"

namespace orv::focus {

void show_and_focus(host::HostServices& app, std::string_view label) {
  auto w = app.find_window(label);
  if (!w) {
    logging::warn(logging::kTargetFocus, "focus: window `" + std::string(label) + "` not found");
    return;
  }
  const bool was_on_top = w->is_always_on_top().value.value_or(false);
  const std::uint32_t time = app.current_event_time();
  (void)w->show();
  (void)w->unminimize();
  // There is no foreground lock to lift on X11; the focus request carries the input event's time
  // (or the server's), which is what window managers check against focus stealing.
  (void)w->set_focus(time);
  // No native-handle step: the host's windows are not Win32 windows.
  (void)w->set_always_on_top(true);
  (void)w->set_focus(time);
  (void)w->set_always_on_top(was_on_top);
  (void)w->set_skip_taskbar(true);
  (void)w->set_skip_taskbar(false);
}

}  // namespace orv::focus
