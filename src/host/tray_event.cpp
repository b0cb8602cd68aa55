/*
 * Turns a raw button report into a tray event in two steps, first the button and then the kind,
 * and returns nothing as soon as either has no counterpart.
 */
#include "host/tray_event.h"

namespace orv::host {

std::optional<TrayEvent> map_tray_button(RawButtonKind kind, unsigned button) {
  // x, y and time keep their zero defaults here.
  TrayEvent ev;
  switch (button) {
    case 1: ev.button = MouseButton::Left; break;
    case 2: ev.button = MouseButton::Middle; break;
    case 3: ev.button = MouseButton::Right; break;
    default: return std::nullopt;
  }
  switch (kind) {
    case RawButtonKind::Press: ev.kind = TrayEvent::Kind::Click; ev.state = ButtonState::Down; break;
    case RawButtonKind::Release: ev.kind = TrayEvent::Kind::Click; ev.state = ButtonState::Up; break;
    case RawButtonKind::DoublePress: ev.kind = TrayEvent::Kind::DoubleClick; ev.state = ButtonState::Down; break;
    default: return std::nullopt;
  }
  return ev;
}

}  // namespace orv::host
