#pragma once
// Tray icon events, as the host reports them to the tray handler.
#include <cstdint>
#include <optional>

namespace orv::host {

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };

struct TrayEvent {
  enum class Kind { Click, DoubleClick } kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
  double x = 0, y = 0;     // root position, physical pixels
  std::uint32_t time = 0;  // the input event's time stamp
};

// What the display reports for a tray icon button: press, double press, release.
enum class RawButtonKind { Press, DoublePress, Release, Other };

// Maps a raw button report (GDK button numbers 1 left, 2 middle, 3 right) to a tray event;
// nothing for buttons and kinds the tray does not report.
std::optional<TrayEvent> map_tray_button(RawButtonKind kind, unsigned button);

}  // namespace orv::host
