#pragma once
// One host window: a GTK top-level holding one web view. The HostWindow operations may be called
// from any thread; they run on the UI thread and wait for the answer.
#include <cmath>

#include "host/app_internal.h"

namespace orv::host {

class GtkWin final : public HostWindow, public std::enable_shared_from_this<GtkWin> {
 public:
  GtkWin(App::Impl* impl, std::string label) : impl_(impl), label_(std::move(label)) {}

  App::Impl* impl_;
  std::string label_;
  // UI thread only:
  GtkWidget* win = nullptr;
  WebKitWebView* view = nullptr;
  std::string pending_url;
  int last_w = -1, last_h = -1;
  bool maximized = false;
  bool on_top = false;
  // A move asked of the window manager that the window may not show yet (logical pixels).
  std::optional<std::pair<int, int>> pending_pos;
  gint64 pending_since = 0;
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
    return query<bool>([](GtkWin& w) { return OpResult<bool>::ok(w.on_top); });
  }
  OpError set_always_on_top(bool on) override {
    return op([on](GtkWin& w) -> OpError {
      gtk_window_set_keep_above(GTK_WINDOW(w.win), on);
      w.on_top = on;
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
      double s = w.scale();
      return OpResult<PhysSize>::ok(PhysSize{a * s, b * s});
    });
  }
  OpResult<PhysPos> outer_position() override {
    return query<PhysPos>([](GtkWin& w) {
      int a = 0, b = 0;
      // Right after a move the display server may not have placed the window yet; the position
      // asked for is the truth then (for half a second, or until the window reports it).
      if (w.pending_pos && g_get_monotonic_time() - w.pending_since < 500000) {
        a = w.pending_pos->first;
        b = w.pending_pos->second;
      } else {
        w.pending_pos.reset();
        gtk_window_get_position(GTK_WINDOW(w.win), &a, &b);
      }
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
      gtk_window_resize(GTK_WINDOW(w.win), static_cast<int>(std::lround(width)),
                        static_cast<int>(std::lround(height)));
      return std::nullopt;
    });
  }
  OpError set_position(int x, int y) override {
    return op([x, y](GtkWin& w) -> OpError {
      int s = w.scale();
      gtk_window_move(GTK_WINDOW(w.win), x / s, y / s);
      w.pending_pos = std::make_pair(x / s, y / s);
      w.pending_since = g_get_monotonic_time();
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
