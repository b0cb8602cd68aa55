#pragma once
// The tray pop-up window: a small frameless web-view window shown at the cursor on a right click of
// the tray icon, fitted by its page through resize_tray_menu (which is also its heartbeat), watched
// after each show and re-created when its page stops answering.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/window_api.h"

namespace orv::tray_menu {

struct TrayMenuConfig {
  const char* label;
  const char* url;
  const char* title;
  double width;
  double height;
};

inline constexpr TrayMenuConfig TRAY_MENU_CONFIG{"tray-menu", "tray_menu.html?v=2", "OrvaneTrayMenu", 210, 108};

// Time of the latest resize_tray_menu call (ms since the Unix epoch), 0 until the first.
extern std::atomic<std::int64_t> TRAY_WEBVIEW_TOUCH;
// Generation of the pop-up window: +1 after each successful re-creation.
extern std::atomic<std::uint64_t> TRAY_MENU_GEN;

inline constexpr const char* kFitHookScript = "window.__kxTrayFit && window.__kxTrayFit();";

// Starts a detached thread running `body`; throws std::system_error when it cannot.
void spawn_detached(std::function<void()> body);

// Clock, sleep and thread start, replaceable in tests.
struct Timing {
  std::function<std::int64_t()> now_ms;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::chrono::milliseconds watch_delay{3000};
  std::function<void(std::function<void()>)> spawn = spawn_detached;
  static Timing real();
};

// ---- pure steps --------------------------------------------------------------------------------

// Whole pixels: truncated toward zero, held within the signed 32-bit range, 0 for NaN.
int to_pixel(double v);

struct Placement {
  int x = 0, y = 0;
};
// Where the pop-up's top-left corner goes (physical pixels): beside the cursor, flipped left of it
// when it would cross the monitor's right edge and above it when it would cross the bottom limit
// (the monitor's bottom less 48 × scale). No monitor: at the cursor. Outer size unknown: the
// record's size × the monitor's scale.
Placement place_popup(host::PhysPos cursor, const std::optional<host::MonitorInfo>& monitor,
                      const std::optional<host::PhysSize>& outer, const TrayMenuConfig& cfg);

// The window's new top after a resize that keeps its bottom edge in place, or nothing when the
// height changes by 0.5 physical pixels or less.
std::optional<int> keep_bottom_y(double old_height, double new_height_logical, double scale, double y);

// A watcher's finding: no heartbeat since the show and no re-creation since.
bool is_stale(std::int64_t touch, std::int64_t stamp, std::uint64_t gen_now, std::uint64_t gen_at_show);

// ---- window operations ---------------------------------------------------------------------------

host::WindowConfig window_config(const TrayMenuConfig& cfg);
// `own_web_process`: the window gets a web process of its own (a re-created pop-up must not share
// the process that may be the reason its page stopped answering).
host::OpResult<std::shared_ptr<host::HostWindow>> build_tray_menu_window(host::HostServices& app,
                                                                         const TrayMenuConfig& cfg,
                                                                         bool own_web_process = false);
// UI thread: places and shows the pop-up, evaluates the fit hook and starts the staleness watcher.
// A watcher (or, later, a recovery) thread that cannot be started ends the program (exit code 101)
// after a "panic: failed to spawn thread" line.
void show_tray_menu(const std::shared_ptr<host::HostServices>& app, const TrayMenuConfig& cfg,
                    const Timing& timing = Timing::real());
void position_and_show_tray_menu(host::HostServices& app, host::HostWindow& w, const TrayMenuConfig& cfg);
void recover_tray_menu_async(std::shared_ptr<host::HostServices> app, const TrayMenuConfig& cfg,
                             const Timing& timing = Timing::real());
// Never on the UI thread: it waits for a destroy that only the UI thread carries out.
host::OpResult<std::shared_ptr<host::HostWindow>> recreate_tray_menu_sync(host::HostServices& app,
                                                                          const TrayMenuConfig& cfg,
                                                                          const Timing& timing = Timing::real());
// The page's fit command on the calling window; nothing, or the error text for the page.
host::OpError resize_tray_menu(host::HostWindow& caller, double width, double height,
                               const Timing& timing = Timing::real());

}  // namespace orv::tray_menu
