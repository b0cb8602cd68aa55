#pragma once
// The window operations and application services that the desktop kit (focus, tray pop-up) and the
// shell need beyond the command layer's seam. The GTK host implements them; tests use fakes.
//
// Error convention: an operation answers nothing on success or the host's own error text.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/app_handle.h"

namespace orv::host {

using OpError = std::optional<std::string>;

template <class T>
struct OpResult {
  std::optional<T> value;
  std::string error;
  static OpResult ok(T v) { return OpResult{std::move(v), {}}; }
  static OpResult fail(std::string e) { return OpResult{std::nullopt, std::move(e)}; }
  explicit operator bool() const { return value.has_value(); }
  const T& operator*() const { return *value; }
  const T* operator->() const { return &*value; }
};

struct PhysPos {
  double x = 0, y = 0;
};
struct PhysSize {
  double width = 0, height = 0;
};
// A monitor's full bounds in physical pixels and its scale factor.
struct MonitorInfo {
  double x = 0, y = 0, width = 0, height = 0;
  double scale = 1;
};

// Settings of a window that the host creates.
struct WindowConfig {
  std::string label;
  std::string url;    // relative to the embedded pages, e.g. "index.html"
  std::string title;
  double width = 800, height = 600;         // inner size, logical pixels
  double min_width = 0, min_height = 0;     // 0: no minimum
  bool center = false;
  bool decorated = true;
  bool resizable = true;
  bool visible = true;
  bool focused = true;        // takes the focus when first shown
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool popup = false;         // a pop-up menu window (type hint, no pager entry)
  // The page runs in a web process of its own. Otherwise it shares the first window's, which saves
  // memory but ties the window to that process (a hung process hangs both).
  bool own_web_process = false;
};

class HostWindow : public WindowRef {
 public:
  virtual OpError show() = 0;
  virtual OpError unminimize() = 0;
  // Gives the window the keyboard focus and raises it; `time` is the triggering input event's
  // time stamp, 0 for the display server's current time.
  virtual OpError set_focus(std::uint32_t time = 0) = 0;
  virtual OpResult<bool> is_always_on_top() = 0;
  virtual OpError set_always_on_top(bool on) = 0;
  virtual OpError set_skip_taskbar(bool skip) = 0;
  virtual OpResult<bool> is_visible() = 0;
  virtual OpResult<PhysSize> outer_size() = 0;
  virtual OpResult<PhysPos> outer_position() = 0;
  virtual OpResult<double> scale_factor() = 0;
  virtual OpResult<std::optional<MonitorInfo>> current_monitor() = 0;
  virtual OpError set_size(double width, double height) = 0;  // logical
  virtual OpError set_position(int x, int y) = 0;             // physical
  // Evaluates a script in the window's page without waiting for it (fails only when it cannot be
  // dispatched).
  virtual OpError eval(const std::string& script) = 0;
  // Asks the event loop to destroy the window (returns before it is gone).
  virtual OpError destroy() = 0;
  // True once the page has finished loading and has hidden its window at least once since the
  // load began (a page that hides itself at load does so before the load finishes).
  virtual bool page_settled() = 0;
};

class HostServices {
 public:
  virtual ~HostServices() = default;
  // May be called from any thread.
  virtual std::shared_ptr<HostWindow> find_window(std::string_view label) = 0;
  virtual OpResult<PhysPos> cursor_position() = 0;
  virtual OpResult<std::optional<MonitorInfo>> monitor_from_point(double x, double y) = 0;
  virtual OpResult<std::shared_ptr<HostWindow>> create_window(const WindowConfig& cfg) = 0;
  // Time stamp of the input event being handled (tray click), 0 when there is none.
  virtual std::uint32_t current_event_time() = 0;
  virtual bool on_ui_thread() const = 0;
};

}  // namespace orv::host
