#pragma once
// One host window: a GTK top-level holding one web view. The HostWindow operations may be called
// from any thread; they run on the UI thread and wait for the answer.
#include <array>
#include <cmath>
#include <tuple>

#include "host/app_internal.h"
#include "host/pending_geometry.h"

namespace orv::host {

// Keep-above as the window manager shows it on a mapped window (_NET_WM_STATE_ABOVE); nothing for
// a hidden window or when the state cannot be read. GDK does not track it in its window state.
inline std::optional<bool> wm_keep_above(GtkWidget* win) {
  GdkWindow* gw = win && gtk_widget_get_mapped(win) ? gtk_widget_get_window(win) : nullptr;
  if (!gw || !GDK_IS_X11_WINDOW(gw)) return std::nullopt;
  GdkAtom type = GDK_NONE;
  gint format = 0, length = 0;
  guchar* data = nullptr;
  if (!gdk_property_get(gw, gdk_atom_intern_static_string("_NET_WM_STATE"), gdk_atom_intern_static_string("ATOM"),
                        0, 1024, FALSE, &type, &format, &length, &data))
    return false;  // no state at all: nothing set
  bool above = false;
  GdkAtom want = gdk_atom_intern_static_string("_NET_WM_STATE_ABOVE");
  if (data && type == gdk_atom_intern_static_string("ATOM")) {
    auto* atoms = reinterpret_cast<GdkAtom*>(data);
    for (gint i = 0; i < length / static_cast<gint>(sizeof(GdkAtom)); ++i) above = above || atoms[i] == want;
  }
  g_free(data);
  return above;
}

class GtkWin;

// Puts the web view of a frameless resizable window under four resize edges; the widget to add
// to the window. The edges are shown while the window is neither maximised nor fullscreen.
GtkWidget* add_resize_edges(GtkWin& w, GtkWidget* view);
void show_resize_edges(GtkWin& w, bool on);

class GtkWin final : public HostWindow, public std::enable_shared_from_this<GtkWin> {
 public:
  GtkWin(App::Impl* impl, std::string label) : impl_(impl), label_(std::move(label)) {}

  App::Impl* impl_;
  std::string label_;
  // UI thread only:
  GtkWidget* win = nullptr;
  WebKitWebView* view = nullptr;
  std::string pending_url;
  std::string page_url;  // the page this window shows (reloaded when its web process ends)
  bool transparent = false;
  bool replay_after_load = false;  // loaded again after its web process ended
  int last_w = -1, last_h = -1;
  bool maximized = false;
  // The resize edges of a frameless resizable window (top, bottom, left, right), else null.
  std::array<GtkWidget*, 4> edges{};
  // Keep-above as we last asked for it, or as the window manager last showed it (the user may set
  // or clear it there). While a request of ours may still be on its way (PendingGeometry::kHoldUs),
  // the window manager's state may be older than it and does not count.
  bool on_top = false;
  gint64 on_top_asked = 0;
  // Moves and resizes asked of the window manager that the window may not show yet.
  PendingGeometry geometry;
  // Any thread:
  std::atomic<bool> alive{true};
  std::atomic<bool> loaded{false};
  std::atomic<bool> hidden_since_load{false};

  std::string gone() const { return "window `" + label_ + "` is gone"; }

  // Runs fn on the UI thread with the window alive; its answer, or the error text.
  OpError op(std::function<OpError(GtkWin&)> fn) {
    auto self = shared_from_this();
    auto r = impl_->call_sync<OpError>([self, fn]() -> OpError {
      if (!self->alive.load() || !self->win) return self->gone();
      return fn(*self);
    });
    if (!r) return std::string("the event loop is not running");
    return *r;
  }
  template <class T>
  OpResult<T> query(std::function<OpResult<T>(GtkWin&)> fn) {
    auto self = shared_from_this();
    auto r = impl_->call_sync<OpResult<T>>([self, fn]() -> OpResult<T> {
      if (!self->alive.load() || !self->win) return OpResult<T>::fail(self->gone());
      return fn(*self);
    });
    if (!r) return OpResult<T>::fail("the event loop is not running");
    return *r;
  }

  int scale() const { return win ? gtk_widget_get_scale_factor(win) : 1; }

  std::string label() const override { return label_; }
  OpError hide() override {
    return op([](GtkWin& w) -> OpError {
      gtk_widget_hide(w.win);
      w.hidden_since_load.store(true);
      return std::nullopt;
    });
  }
  OpError show() override {
    return op([](GtkWin& w) -> OpError {
      gtk_widget_show(w.win);
      return std::nullopt;
    });
  }
  OpError minimize() {
    return op([](GtkWin& w) -> OpError {
      gtk_window_iconify(GTK_WINDOW(w.win));
      return std::nullopt;
    });
  }
  OpError unminimize() override {
    return op([](GtkWin& w) -> OpError {
      gtk_window_deiconify(GTK_WINDOW(w.win));
      return std::nullopt;
    });
  }
  OpError toggle_maximize() {
    return op([](GtkWin& w) -> OpError {
      if (gtk_window_is_maximized(GTK_WINDOW(w.win)))
        gtk_window_unmaximize(GTK_WINDOW(w.win));
      else
        gtk_window_maximize(GTK_WINDOW(w.win));
      return std::nullopt;
    });
  }
  OpResult<bool> is_maximized() {
    return query<bool>([](GtkWin& w) { return OpResult<bool>::ok(gtk_window_is_maximized(GTK_WINDOW(w.win))); });
  }
  OpError close() {
    return op([](GtkWin& w) -> OpError {
      gtk_window_close(GTK_WINDOW(w.win));
      return std::nullopt;
    });
  }
  OpError start_dragging() {
    return op([](GtkWin& w) -> OpError {
      GdkDisplay* d = gtk_widget_get_display(w.win);
      GdkDevice* p = gdk_seat_get_pointer(gdk_display_get_default_seat(d));
      int x = 0, y = 0;
      gdk_device_get_position(p, nullptr, &x, &y);
      gtk_window_begin_move_drag(GTK_WINDOW(w.win), 1, x, y, GDK_CURRENT_TIME);
      return std::nullopt;
    });
  }
  OpError set_focus(std::uint32_t time) override {
    return op([time](GtkWin& w) -> OpError {
      gtk_widget_realize(w.win);
      std::uint32_t t = time ? time : w.impl_->event_time;
      GdkWindow* gw = gtk_widget_get_window(w.win);
      if (!t && gw && GDK_IS_X11_WINDOW(gw)) t = gdk_x11_get_server_time(gw);
      gtk_window_present_with_time(GTK_WINDOW(w.win), t ? t : GDK_CURRENT_TIME);
      if (w.view) gtk_widget_grab_focus(GTK_WIDGET(w.view));
      return std::nullopt;
    });
  }
  OpResult<bool> is_always_on_top() override {
    return query<bool>([](GtkWin& w) {
      if (g_get_monotonic_time() - w.on_top_asked >= PendingGeometry::kHoldUs) {
        if (auto above = wm_keep_above(w.win)) w.on_top = *above;
      }
      return OpResult<bool>::ok(w.on_top);
    });
  }
  OpError set_always_on_top(bool on) override {
    return op([on](GtkWin& w) -> OpError {
      gtk_window_set_keep_above(GTK_WINDOW(w.win), on);
      w.on_top = on;
      w.on_top_asked = g_get_monotonic_time();
      return std::nullopt;
    });
  }
  OpError set_skip_taskbar(bool skip) override {
    return op([skip](GtkWin& w) -> OpError {
      gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w.win), skip);
      return std::nullopt;
    });
  }
  OpResult<bool> is_visible() override {
    return query<bool>([](GtkWin& w) { return OpResult<bool>::ok(gtk_widget_get_visible(w.win)); });
  }
  OpResult<PhysSize> outer_size() override {
    return query<PhysSize>([](GtkWin& w) {
      int a = 0, b = 0;
      gtk_window_get_size(GTK_WINDOW(w.win), &a, &b);
      std::tie(a, b) = w.geometry.size(a, b, g_get_monotonic_time());
      double s = w.scale();
      return OpResult<PhysSize>::ok(PhysSize{a * s, b * s});
    });
  }
  OpResult<PhysPos> outer_position() override {
    return query<PhysPos>([](GtkWin& w) {
      int a = 0, b = 0;
      gtk_window_get_position(GTK_WINDOW(w.win), &a, &b);
      std::tie(a, b) = w.geometry.position(a, b, g_get_monotonic_time());
      double s = w.scale();
      return OpResult<PhysPos>::ok(PhysPos{a * s, b * s});
    });
  }
  OpResult<double> scale_factor() override {
    return query<double>([](GtkWin& w) { return OpResult<double>::ok(w.scale()); });
  }
  OpResult<std::optional<MonitorInfo>> current_monitor() override {
    using R = OpResult<std::optional<MonitorInfo>>;
    return query<std::optional<MonitorInfo>>([](GtkWin& w) -> R {
      gtk_widget_realize(w.win);
      GdkWindow* gw = gtk_widget_get_window(w.win);
      if (!gw) return R::ok(std::nullopt);
      GdkMonitor* m = gdk_display_get_monitor_at_window(gtk_widget_get_display(w.win), gw);
      if (!m) return R::ok(std::nullopt);
      return R::ok(App::Impl::monitor_info(m));
    });
  }
  OpError set_size(double width, double height) override {
    if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1 || width > 16384 ||
        height > 16384)
      return std::string("window size out of range");
    return op([width, height](GtkWin& w) -> OpError {
      int a = static_cast<int>(std::lround(width)), b = static_cast<int>(std::lround(height));
      gtk_window_resize(GTK_WINDOW(w.win), a, b);
      w.geometry.resized(a, b, g_get_monotonic_time());
      return std::nullopt;
    });
  }
  OpError set_position(int x, int y) override {
    return op([x, y](GtkWin& w) -> OpError {
      int s = w.scale();
      gtk_window_move(GTK_WINDOW(w.win), x / s, y / s);
      w.geometry.moved(x / s, y / s, g_get_monotonic_time());
      return std::nullopt;
    });
  }
  OpError eval(const std::string& script) override {
    if (!alive.load()) return gone();
    auto self = shared_from_this();
    if (!impl_->post([self, script] {
          if (self->alive.load() && self->view)
            webkit_web_view_evaluate_javascript(self->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                                nullptr, nullptr);
        }))
      return std::string("the event loop is not running");
    return std::nullopt;
  }
  OpError destroy() override {
    if (!alive.load()) return gone();
    auto self = shared_from_this();
    if (!impl_->post([self] {
          if (self->alive.load() && self->win) gtk_widget_destroy(self->win);
        }))
      return std::string("the event loop is not running");
    return std::nullopt;
  }
  bool page_settled() override { return loaded.load() && hidden_since_load.load(); }

  // UI thread: delivers an event to this window's page.
  void deliver(std::string_view event, const std::string& payload_json) {
    if (!alive.load() || !view) return;
    std::string script = "window.__ORV_HOST__&&window.__ORV_HOST__.__deliver(" +
                         dump(nlohmann::json(std::string(event))) + "," + payload_json + ")";
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void load_now() {
    if (pending_url.empty() || !view) return;
    std::string url = pending_url;
    pending_url.clear();
    webkit_web_view_load_uri(view, url.c_str());
  }
};

}  // namespace orv::host
