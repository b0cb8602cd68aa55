/*
 * Shows a pop-up window at the cursor, fits it to its page and replaces it when the page stops
 * answering. Each show_tray_menu call places the window, runs the fit hook in the page and starts
 * a watcher thread; the page's answer arrives in resize_tray_menu, which records the time as a
 * heartbeat. If the heartbeat is still older than the show when the watcher wakes, another thread
 * destroys the window, builds a new one and shows it. A generation counter, raised by each
 * successful rebuild, keeps a watcher of an earlier window from replacing a newer one.
 */
#include "ks_kit/tray_menu.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <limits>
#include <string>
#include <thread>

#include "ks_kit/logging.h"
#include "platform/clock.h"
#include "platform/monotonic.h"

namespace orv::tray_menu {

// Time of the last resize_tray_menu call in milliseconds, on the same clock as the show stamp it
// is compared with. Relaxed access is enough, as no other data is published through it.
std::atomic<std::int64_t> TRAY_WEBVIEW_TOUCH{0};
std::atomic<std::uint64_t> TRAY_MENU_GEN{0};

namespace {

constexpr const char* kTarget = logging::kTargetTrayMenu;
// A page's fit request larger than this (logical pixels) is held to it.
constexpr double kMaxFitSize = 4096;
// How long a recovery waits for the new page to load and hide itself before showing the window.
constexpr std::chrono::milliseconds kSettleWait{2000};
// Gives at most 2000 / 20 = 100 polls of the new page.
constexpr std::chrono::milliseconds kSettleStep{20};

void info(const std::string& m) { logging::info(kTarget, m); }
void warn(const std::string& m) { logging::warn(kTarget, m); }
void error(const std::string& m) { logging::error(kTarget, m); }

// Starts one of the module's threads; not being able to is fatal.
void spawn_or_die(const Timing& timing, std::function<void()> body) {
  try {
    timing.spawn(std::move(body));
  } catch (const std::system_error&) {
    logging::error(logging::kTargetLogging, "panic: failed to spawn thread");
    std::fprintf(stderr, "failed to spawn thread\n");
    // Queue and stdio buffers are written out by hand here, so the message does not depend on exit
    // handlers running.
    logging::flush();
    std::fflush(stdout);
    std::fflush(stderr);
    platform::end_process(101);
  }
}

}  // namespace

// std::thread throws std::system_error when no thread can be started; it passes through to the
// caller.
void spawn_detached(std::function<void()> body) { std::thread(std::move(body)).detach(); }

Timing Timing::real() {
  Timing t;
  t.now_ms = [] { return static_cast<std::int64_t>(platform::unix_ms(std::chrono::system_clock::now())); };
  t.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return t;
}

// Converting a double outside the range of int is undefined behaviour, so the value is held to the
// limits first and NaN becomes 0. Fractions are cut toward zero: 12.9 gives 12 and -12.9 gives
// -12.
int to_pixel(double v) {
  if (std::isnan(v)) return 0;
  v = std::trunc(v);
  if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return static_cast<int>(v);
}

// The same idea for an unsigned size, kept as a double for the arithmetic around it: NaN and
// negatives give 0, and the top is 4294967295.
static double to_u32(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  v = std::trunc(v);
  return v > 4294967295.0 ? 4294967295.0 : v;
}

// Starts at the cursor and moves the window left or up when it would cross the right or lower
// limit. Without a monitor there is nothing to check against, and the cursor position is used as
// it is.
Placement place_popup(host::PhysPos cursor, const std::optional<host::MonitorInfo>& monitor,
                      const std::optional<host::PhysSize>& outer, const TrayMenuConfig& cfg) {
  double x = cursor.x, y = cursor.y;
  if (monitor) {
    const auto& m = *monitor;
    // The configured size is in logical pixels and needs the scale; the measured outer size is
    // already physical.
    double w = outer ? outer->width : to_u32(cfg.width * m.scale);
    double h = outer ? outer->height : to_u32(cfg.height * m.scale);
    double right = m.x + m.width;
    // A band of 48 logical pixels at the lower edge counts as taken; at scale 1.5 that is 72
    // physical pixels.
    double bottom = m.y + m.height - 48 * m.scale;
    // Cursor at 1900, width 200, right edge 1920: 2100 is too far, so x becomes 1920 - 200 - 4 =
    // 1716.
    x = cursor.x + w > right ? right - w - 4 : cursor.x;
    // Cursor at 1050, height 300, monitor height 1080 at scale 1: the limit is 1032, so the window
    // opens upward at 1050 - 300 - 8 = 742.
    y = cursor.y + h > bottom ? cursor.y - h - 8 : cursor.y;
  }
  return Placement{to_pixel(x), to_pixel(y)};
}

// Keeps the sum of y and height constant. An old height of 300 at y 700 and a new one of 200 at
// scale 1.25, so 250, give y 750: the bottom stays at 1000.
std::optional<int> keep_bottom_y(double old_height, double new_height_logical, double scale, double y) {
  double new_height = new_height_logical * scale;
  // A change of half a pixel or less needs no move. The negated form also sends NaN this way.
  if (!(std::fabs(old_height - new_height) > 0.5)) return std::nullopt;
  return to_pixel(y + old_height - new_height);
}

// A touch in the same millisecond as the show counts as alive. A changed generation means the
// window was already rebuilt, so the old verdict no longer applies.
bool is_stale(std::int64_t touch, std::int64_t stamp, std::uint64_t gen_now, std::uint64_t gen_at_show) {
  return touch < stamp && gen_now == gen_at_show;
}

host::WindowConfig window_config(const TrayMenuConfig& cfg) {
  host::WindowConfig w;
  w.label = cfg.label;
  w.url = cfg.url;
  w.title = cfg.title;
  w.width = cfg.width;
  w.height = cfg.height;
  w.decorated = false;
  w.skip_taskbar = true;
  w.transparent = true;
  w.always_on_top = true;
  // Not resizable for the user (no frame, no handles); the host keeps it resizable for the fit.
  w.resizable = false;
  // Hidden and unfocused at first, so that it can be placed before anyone sees it.
  w.visible = false;
  w.focused = false;
  w.popup = true;
  return w;
}

host::OpResult<std::shared_ptr<host::HostWindow>> build_tray_menu_window(host::HostServices& app,
                                                                         const TrayMenuConfig& cfg,
                                                                         bool own_web_process) {
  host::WindowConfig w = window_config(cfg);
  w.own_web_process = own_web_process;
  return app.create_window(w);
}

void position_and_show_tray_menu(host::HostServices& app, host::HostWindow& w, const TrayMenuConfig& cfg) {
  // The one failure that stops the show, since no position can be worked out without a cursor; the
  // later steps log their failures and go on.
  auto cursor = app.cursor_position();
  if (!cursor) {
    error("tray-menu cursor_position failed: " + cursor.error);
    return;
  }
  // The monitor under the cursor (where the tray icon is), falling back to the pop-up's own.
  std::optional<host::MonitorInfo> monitor;
  // Two checks: the call can fail, or succeed and find no monitor at that point.
  if (auto m = app.monitor_from_point(cursor->x, cursor->y); m && *m) monitor = **m;
  if (!monitor) {
    if (auto m = w.current_monitor(); m && *m) monitor = **m;
  }
  std::optional<host::PhysSize> outer;
  if (monitor) {
    // Asked only with a monitor, because place_popup ignores the size otherwise. On failure the
    // configured size stands in.
    if (auto s = w.outer_size()) outer = *s;
  }
  Placement p = place_popup(*cursor, monitor, outer, cfg);
  if (auto e = w.set_position(p.x, p.y)) error("tray-menu set_position failed: " + *e);
  if (auto e = w.show()) error("tray-menu show failed: " + *e);
  if (auto e = w.set_focus(app.current_event_time())) error("tray-menu set_focus failed: " + *e);
}

void show_tray_menu(const std::shared_ptr<host::HostServices>& app, const TrayMenuConfig& cfg, const Timing& timing) {
  info("show_tray_menu invoked");
  auto w = app->find_window(cfg.label);
  if (!w) {
    warn(std::string("tray-menu window `") + cfg.label + "` not found");
    return;
  }
  position_and_show_tray_menu(*app, *w, cfg);
  // Taken before the fit hook is sent, so the page's answer to this show gets a time no earlier
  // than the stamp, while a heartbeat from an earlier show stays below it.
  const std::int64_t stamp = timing.now_ms();
  const std::uint64_t gen = TRAY_MENU_GEN.load();
  if (auto e = w->eval(kFitHookScript)) warn("tray-menu fit eval dispatch failed: " + *e);
  // Everything is captured by value: the thread outlives this call, and the shared pointer keeps
  // the host alive until the watcher is done.
  spawn_or_die(timing, [app, stamp, gen, cfg, timing] {
    logging::run_guarded("tray-menu watcher", [&] {
      timing.sleep(timing.watch_delay);
      if (is_stale(TRAY_WEBVIEW_TOUCH.load(std::memory_order_relaxed), stamp, TRAY_MENU_GEN.load(), gen)) {
        error("tray-menu webview stale (no heartbeat since show at " + std::to_string(stamp) +
              "), recreating window");
        recover_tray_menu_async(app, cfg, timing);
      }
    });
  });
}

void recover_tray_menu_async(std::shared_ptr<host::HostServices> app, const TrayMenuConfig& cfg,
                             const Timing& timing) {
  // Needs a thread of its own, because the rebuild sleeps while it waits and refuses to run on the
  // UI thread.
  spawn_or_die(timing, [app, cfg, timing] {
    logging::run_guarded("tray-menu recovery", [&] {
      auto r = recreate_tray_menu_sync(*app, cfg, timing);
      if (!r) {
        error("tray-menu window recreate failed: " + r.error);
        return;
      }
      info("tray-menu window recreated after webview failure");
      auto w = app->find_window(cfg.label);
      if (!w) return;
      // Shown only once its page has loaded and run its load-time hide, so the menu does not flash
      // up and vanish again.
      for (auto waited = std::chrono::milliseconds(0); waited < kSettleWait && !w->page_settled();
           waited += kSettleStep)
        timing.sleep(kSettleStep);
      // Reached when the page has settled or the wait has run out, so a page that never settles is
      // still shown. No watcher is started for this show, so one rebuild does not set off the next
      // by itself.
      position_and_show_tray_menu(*app, *w, cfg);
    });
  });
}

host::OpResult<std::shared_ptr<host::HostWindow>> recreate_tray_menu_sync(host::HostServices& app,
                                                                          const TrayMenuConfig& cfg,
                                                                          const Timing& timing) {
  using R = host::OpResult<std::shared_ptr<host::HostWindow>>;
  if (app.on_ui_thread()) return R::fail("recreate_tray_menu_sync must not run on the UI thread");
  if (auto old = app.find_window(cfg.label)) {
    if (auto e = old->destroy()) error("tray-menu destroy failed: " + *e);
    // Dropped before the wait, so that this reference is not what keeps the old window object
    // alive.
    old.reset();
    // Polls until the label is no longer found, for about a second at most (100 times 10 ms);
    // after that the build is tried anyway.
    for (int i = 0; i < 100; ++i) {
      if (!app.find_window(cfg.label)) break;
      timing.sleep(std::chrono::milliseconds(10));
    }
  }
  R r = build_tray_menu_window(app, cfg, /*own_web_process=*/true);
  // Counted only on success: after a failed rebuild, watchers still waiting keep a matching
  // generation and can start another try.
  if (r) TRAY_MENU_GEN.fetch_add(1);
  return r;
}

host::OpError resize_tray_menu(host::HostWindow& caller, double width, double height, const Timing& timing) {
  // Comes before every check that can return early, because even a bad size or a call from a
  // hidden window proves that the page is running.
  TRAY_WEBVIEW_TOUCH.store(timing.now_ms(), std::memory_order_relaxed);
  // Page-supplied sizes are held to whole, positive, sane values before they reach the window.
  if (!std::isfinite(width) || !std::isfinite(height)) return std::string("tray menu size is not a finite number");
  // A hidden pop-up is left as it is: it has no place to keep, and a page that is not laid out
  // while hidden measures next to nothing, a size the next show would be placed with. Every show
  // fits the window again through the fit hook.
  auto visible = caller.is_visible();
  if (!visible) return visible.error;
  if (!*visible) return std::nullopt;
  auto size = caller.outer_size();
  if (!size) return size.error;
  // The old height and position are read before set_size changes them; the move below needs both.
  const double old_height = size->height;
  auto pos = caller.outer_position();
  if (!pos) return pos.error;
  auto scale = caller.scale_factor();
  if (!scale) return scale.error;
  // Rounded first and then clamped: 0.3 becomes 0 and then 1, and 5000 becomes 4096. std::clamp
  // would let NaN through, which the finite check above has already turned away.
  width = std::clamp(std::round(width), 1.0, kMaxFitSize);
  height = std::clamp(std::round(height), 1.0, kMaxFitSize);
  if (auto e = caller.set_size(width, height)) return e;
  // The new size already holds at this point, so a failed move is dropped and the call still
  // succeeds.
  if (auto y = keep_bottom_y(old_height, height, *scale, pos->y)) (void)caller.set_position(to_pixel(pos->x), *y);
  return std::nullopt;
}

}  // namespace orv::tray_menu
