#include "host/app.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "host/bridge_script.h"
#include "host/capability.h"
#include "host/opener.h"
#include "platform/exe_path.h"
#include "platform/user_dirs.h"

namespace orv::host {

namespace {
// Until the program hands one over: a launcher that starts nothing.
class NoLauncher final : public Launcher {
 public:
  void reveal_item(const std::string&) override {}
  bool open_folder(const std::string&) override { return false; }
};

constexpr const char* kOrigin = "orv://localhost/";
constexpr int kLoopIdle = 0, kLoopRunning = 1, kLoopEnded = 2;

std::string dump(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
}  // namespace

// ---------------------------------------------------------------------------------------------
// Builder plan

struct AppBuilder::Plan {
  bool single_instance = false;
  std::function<void(App&, const HandOff&)> on_second_launch;
  bool opener = false;
  bool process = false;
  std::function<std::optional<std::string>(App&)> setup;
  std::map<std::string, PluginOps> plugin_ops;
  std::map<std::type_index, std::shared_ptr<void>> states;
  std::function<bool(Invocation&)> invoke;
  std::function<void(App&, HostWindow&, WindowEvent&)> window_event;
  std::function<void(App&, HostWindow&, PageLoad)> page_load;
  std::function<void(const std::string&)> host_error;
  std::function<void()> flush;
};

class GtkWin;

struct App::Impl {
  App* self = nullptr;
  AppConfig config;
  std::shared_ptr<AppBuilder::Plan> plan;
  std::vector<std::string> args;
  std::optional<std::string> exe_at_start;  // the restart target: after an update the file is new
  SingleInstance guard;
  guint guard_watch = 0;  // the event-loop source that watches the guard's socket
  WebKitWebContext* context = nullptr;
  std::thread::id main_thread;
  std::atomic<int> loop_state{kLoopIdle};
  std::atomic<bool> exit_requested{false};
  int exit_code = 0;
  std::function<void(App&, const RunEvent&)> run_hook;

  mutable std::mutex mu;  // guards windows (read from any thread)
  std::map<std::string, std::shared_ptr<GtkWin>, std::less<>> windows;
  bool loads_deferred = true;

  GtkStatusIcon* tray = nullptr;
  std::function<void(App&, const TrayEvent&)> tray_handler;
  std::uint32_t event_time = 0;

  std::mutex log_mu;
  std::optional<std::string> log_dir;

  std::function<void(App&, std::string_view)> focus_impl;
  std::function<std::optional<std::string>(App&, HostWindow&, double, double)> resize_impl;
  std::unique_ptr<Launcher> launcher;

  bool on_main() const { return std::this_thread::get_id() == main_thread; }

  bool post(std::function<void()> fn) {
    if (loop_state.load() == kLoopEnded) return false;
    using F = std::function<void()>;
    GSource* src = g_idle_source_new();
    g_source_set_priority(src, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        src,
        [](gpointer d) -> gboolean {
          try {
            (*static_cast<F*>(d))();
          } catch (...) {
          }
          return G_SOURCE_REMOVE;
        },
        new F(std::move(fn)), [](gpointer d) { delete static_cast<F*>(d); });
    g_source_attach(src, g_main_context_default());
    g_source_unref(src);
    return true;
  }

  // Runs fn on the UI thread and waits for its answer; nothing when the loop has ended.
  template <class R>
  std::optional<R> call_sync(std::function<R()> fn) {
    if (on_main()) return fn();
    auto p = std::make_shared<std::promise<R>>();
    auto fut = p->get_future();
    if (!post([p, fn]() {
          try {
            p->set_value(fn());
          } catch (...) {
            p->set_exception(std::current_exception());
          }
        }))
      return std::nullopt;
    while (fut.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      if (loop_state.load() == kLoopEnded) return std::nullopt;
    }
    try {
      return fut.get();
    } catch (...) {
      return std::nullopt;
    }
  }

  void report(const std::string& msg) {
    if (plan->host_error) {
      try {
        plan->host_error(msg);
        return;
      } catch (...) {
      }
    }
    std::fprintf(stderr, "%s: %s\n", kFrameworkName, msg.c_str());
  }

  [[noreturn]] void leave(int code) {
    if (plan->flush) {
      try {
        plan->flush();
      } catch (...) {
      }
    }
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
  }

  void run_event(const RunEvent& ev) {
    if (!run_hook) return;
    try {
      run_hook(*self, ev);
    } catch (...) {
      report("run-event hook failed");
    }
  }

  void exit_on_main(std::optional<int> code) {
    run_event(RunEvent{RunEvent::Kind::ExitRequested, code});
    exit_code = code.value_or(0);
    if (loop_state.load() == kLoopRunning) {
      gtk_main_quit();
    } else {
      run_event(RunEvent{RunEvent::Kind::Exit, std::nullopt});
      leave(exit_code);
    }
  }

  void request_exit(std::optional<int> code) {
    if (exit_requested.exchange(true)) return;
    if (!post([this, code] { exit_on_main(code); })) leave(code.value_or(0));
  }

  std::shared_ptr<GtkWin> lookup(std::string_view label) {
    std::lock_guard<std::mutex> lk(mu);
    auto it = windows.find(label);
    if (it == windows.end()) return nullptr;
    return it->second;
  }

  double global_scale() {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return 1;
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
    return m ? gdk_monitor_get_scale_factor(m) : 1;
  }

  static MonitorInfo monitor_info(GdkMonitor* m) {
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    double s = gdk_monitor_get_scale_factor(m);
    return MonitorInfo{r.x * s, r.y * s, r.width * s, r.height * s, s};
  }

  OpResult<std::shared_ptr<HostWindow>> create_window_on_main(const WindowConfig& cfg);
  void handle_ipc(GtkWin& w, JSCValue* msg, WebKitScriptMessageReply* reply);
  void handle_plugin(const std::shared_ptr<GtkWin>& w, const std::string& op, const nlohmann::json& args,
                     Responder r);
  void window_gone(GtkWin* w);
};

// ---------------------------------------------------------------------------------------------
// Responder

void Responder::resolve(const nlohmann::json& value) const {
  if (s_) s_->settle(true, dump(value));
}
void Responder::resolve_json_text(std::string json_text) const {
  if (s_) s_->settle(true, json_text);
}
void Responder::reject(const std::string& error) const {
  if (s_) s_->settle(false, error);
}

namespace {

struct ReplyState final : Responder::State {
  App::Impl* impl;
  WebKitScriptMessageReply* reply;
  JSCContext* ctx;
  std::atomic<bool> done{false};

  ReplyState(App::Impl* i, WebKitScriptMessageReply* r, JSCContext* c)
      : impl(i), reply(webkit_script_message_reply_ref(r)), ctx(JSC_CONTEXT(g_object_ref(c))) {}

  void settle(bool ok, const std::string& s) override {
    if (done.exchange(true)) return;
    std::string text = ok ? "{\"ok\":true,\"v\":" + s + "}"
                          : "{\"ok\":false,\"e\":" + dump(nlohmann::json(s)) + "}";
    WebKitScriptMessageReply* r = reply;
    JSCContext* c = ctx;
    auto fn = [r, c, text] {
      JSCValue* v = jsc_value_new_from_json(c, text.c_str());
      if (!v) v = jsc_value_new_from_json(c, "{\"ok\":false,\"e\":\"malformed reply\"}");
      webkit_script_message_reply_return_value(r, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    };
    if (impl->on_main())
      fn();
    else
      impl->post(fn);
  }

  ~ReplyState() override {
    if (!done.load()) settle(false, "the command ended without an answer");
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Windows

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

// ---------------------------------------------------------------------------------------------
// GTK / WebKit callbacks

namespace {

GtkWin* win_of(gpointer data) { return static_cast<GtkWin*>(data); }

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  GtkWin* w = win_of(data);
  auto& plan = *w->impl_->plan;
  if (!plan.window_event) return FALSE;
  WindowEvent ev;
  try {
    plan.window_event(*w->impl_->self, *w, ev);
  } catch (...) {
    w->impl_->report("window-event hook failed");
  }
  return ev.prevented ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) { win_of(data)->impl_->window_gone(win_of(data)); }

gboolean on_configure(GtkWidget*, GdkEventConfigure* ev, gpointer data) {
  GtkWin* w = win_of(data);
  if (w->pending_pos && w->pending_pos->first == ev->x && w->pending_pos->second == ev->y) w->pending_pos.reset();
  if (ev->width != w->last_w || ev->height != w->last_h) {
    w->last_w = ev->width;
    w->last_h = ev->height;
    int s = w->scale();
    w->deliver("resized", dump({{"width", ev->width * s}, {"height", ev->height * s}}));
  }
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
  GtkWin* w = win_of(data);
  bool max = (ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  if (max != w->maximized) {
    w->maximized = max;
    int a = 0, b = 0;
    gtk_window_get_size(GTK_WINDOW(w->win), &a, &b);
    int s = w->scale();
    w->deliver("resized", dump({{"width", a * s}, {"height", b * s}}));
  }
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent ev, gpointer data) {
  GtkWin* w = win_of(data);
  if (ev == WEBKIT_LOAD_STARTED) {
    w->loaded.store(false);
    w->hidden_since_load.store(false);
  }
  if (ev == WEBKIT_LOAD_FINISHED) w->loaded.store(true);
  if (ev != WEBKIT_LOAD_STARTED && ev != WEBKIT_LOAD_FINISHED) return;
  auto& plan = *w->impl_->plan;
  if (!plan.page_load) return;
  try {
    plan.page_load(*w->impl_->self, *w, ev == WEBKIT_LOAD_STARTED ? PageLoad::Started : PageLoad::Finished);
  } catch (...) {
    w->impl_->report("page-load hook failed");
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
    if (!uri || !starts_with(uri, kOrigin)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_ipc(WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply, gpointer data) {
  GtkWin* w = win_of(data);
  w->impl_->handle_ipc(*w, msg, reply);
  return TRUE;
}

void on_scheme(WebKitURISchemeRequest* req, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  const char* raw_path = webkit_uri_scheme_request_get_path(req);
  std::string path = percent_decode(raw_path ? raw_path : "");
  const PageEntry* e = impl->config.pages.resolve(path);
  std::optional<std::string> body;
  std::string_view mime = "text/plain";
  int status = 404;
  if (e) {
    body = page_bytes(*e);
    mime = e->mime.empty() ? mime_for(e->key) : e->mime;
    status = body ? 200 : 500;
  }
  if (!body) body = std::string();
  GBytes* bytes = g_bytes_new(body->data(), body->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  webkit_uri_scheme_response_set_status(resp, status, nullptr);
  std::string ctype(mime);
  webkit_uri_scheme_response_set_content_type(resp, ctype.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  std::string full = ctype + (starts_with(ctype, "text/") ? "; charset=utf-8" : "");
  soup_message_headers_append(h, "Content-Type", full.c_str());
  soup_message_headers_append(h, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(resp, h);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
gboolean on_tray_button(GtkStatusIcon*, GdkEventButton* ev, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  RawButtonKind kind = RawButtonKind::Other;
  if (ev->type == GDK_BUTTON_PRESS) kind = RawButtonKind::Press;
  if (ev->type == GDK_2BUTTON_PRESS) kind = RawButtonKind::DoublePress;
  if (ev->type == GDK_BUTTON_RELEASE) kind = RawButtonKind::Release;
  auto te = map_tray_button(kind, ev->button);
  if (!te || !impl->tray_handler) return FALSE;
  double s = impl->global_scale();
  te->x = ev->x_root * s;
  te->y = ev->y_root * s;
  te->time = ev->time;
  impl->event_time = ev->time;
  try {
    impl->tray_handler(*impl->self, *te);
  } catch (...) {
    impl->report("tray handler failed");
  }
  impl->event_time = 0;
  return TRUE;
}
G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

// ---------------------------------------------------------------------------------------------
// Impl: windows and the bridge

OpResult<std::shared_ptr<HostWindow>> App::Impl::create_window_on_main(const WindowConfig& cfg) {
  using R = OpResult<std::shared_ptr<HostWindow>>;
  if (lookup(cfg.label)) return R::fail("a window with the label `" + cfg.label + "` already exists");
  if (!context) return R::fail("the web context is not ready");
  auto w = std::make_shared<GtkWin>(this, cfg.label);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->win = win;
  gtk_window_set_title(GTK_WINDOW(win), cfg.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), static_cast<int>(cfg.width), static_cast<int>(cfg.height));
  if (cfg.min_width > 0 || cfg.min_height > 0) {
    GdkGeometry g{};
    g.min_width = static_cast<int>(cfg.min_width);
    g.min_height = static_cast<int>(cfg.min_height);
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  if (cfg.center) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(GTK_WINDOW(win), cfg.decorated);
  // A non-resizable GTK window ignores programmatic resizes, so windows stay GTK-resizable; an
  // undecorated window offers the user no resize handle anyway.
  gtk_window_set_resizable(GTK_WINDOW(win), TRUE);
  if (!cfg.focused) gtk_window_set_focus_on_map(GTK_WINDOW(win), FALSE);
  if (cfg.always_on_top) gtk_window_set_keep_above(GTK_WINDOW(win), TRUE);
  w->on_top = cfg.always_on_top;
  if (cfg.skip_taskbar) gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), TRUE);
  if (cfg.popup) {
    gtk_window_set_skip_pager_hint(GTK_WINDOW(win), TRUE);
    gtk_window_set_type_hint(GTK_WINDOW(win), GDK_WINDOW_TYPE_HINT_POPUP_MENU);
  }
  if (!config.icon_rgba.empty()) {
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(config.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                             config.icon_width, config.icon_height, config.icon_width * 4,
                                             nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(win), pb);
    g_object_unref(pb);
  }
  if (cfg.transparent) {
    gtk_widget_set_app_paintable(win, TRUE);
    GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win));
    if (visual) gtk_widget_set_visual(win, visual);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  const char* allow[] = {"orv://localhost/*", nullptr};
  WebKitUserScript* us = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);
  std::string sig = std::string("script-message-with-reply-received::") + kIpcHandler;
  g_signal_connect(ucm, sig.c_str(), G_CALLBACK(on_ipc), w.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kIpcHandler, nullptr);

  // A second view shares the first one's web process (related-view) to save memory.
  WebKitWebView* related = nullptr;
  {
    std::lock_guard<std::mutex> lk(mu);
    for (auto& [label, other] : windows)
      if (other->alive.load() && other->view) {
        related = other->view;
        break;
      }
  }
  GtkWidget* view = related ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                      "user-content-manager", ucm, nullptr))
                            : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                      "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);  // the view holds it
  w->view = WEBKIT_WEB_VIEW(view);
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, config.console_to_stderr);
  if (cfg.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(win), view);
  gtk_widget_show(view);

  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), w.get());
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), w.get());
  g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), w.get());
  g_signal_connect(win, "window-state-event", G_CALLBACK(on_window_state), w.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), w.get());
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
  g_signal_connect(view, "create", G_CALLBACK(on_create), w.get());
  // The GTK objects keep the window record alive until they are finalised.
  g_object_set_data_full(G_OBJECT(win), "orv-window", new std::shared_ptr<GtkWin>(w),
                         [](gpointer p) { delete static_cast<std::shared_ptr<GtkWin>*>(p); });
  g_object_set_data_full(G_OBJECT(ucm), "orv-window", new std::shared_ptr<GtkWin>(w),
                         [](gpointer p) { delete static_cast<std::shared_ptr<GtkWin>*>(p); });

  // Realised at once, so monitor and position questions work before the first show.
  gtk_widget_realize(win);
  {
    std::lock_guard<std::mutex> lk(mu);
    windows.emplace(cfg.label, w);
  }
  w->pending_url = kOrigin + cfg.url;
  if (!loads_deferred) w->load_now();
  if (cfg.visible) gtk_widget_show(win);
  return R::ok(w);
}

void App::Impl::window_gone(GtkWin* w) {
  w->alive.store(false);
  w->win = nullptr;
  w->view = nullptr;
  bool none_left = false;
  {
    std::lock_guard<std::mutex> lk(mu);
    auto it = windows.find(w->label_);
    if (it != windows.end() && it->second.get() == w) windows.erase(it);
    none_left = windows.empty();
  }
  if (none_left && loop_state.load() == kLoopRunning) request_exit(std::nullopt);
}

void App::Impl::handle_ipc(GtkWin& w, JSCValue* msg, WebKitScriptMessageReply* reply) {
  Responder r(std::make_shared<ReplyState>(this, reply, jsc_value_get_context(msg)));
  std::string cmd;
  try {
    const char* uri = w.view ? webkit_web_view_get_uri(w.view) : nullptr;
    if (!uri || !starts_with(uri, kOrigin)) {
      r.reject("calls are only accepted from the application's own pages");
      return;
    }
    if (!jsc_value_is_object(msg)) {
      r.reject("malformed host call");
      return;
    }
    JSCValue* cv = jsc_value_object_get_property(msg, "cmd");
    if (jsc_value_is_string(cv)) {
      char* s = jsc_value_to_string(cv);
      cmd = s ? s : "";
      g_free(s);
    }
    g_object_unref(cv);
    nlohmann::json args;  // null
    JSCValue* av = jsc_value_object_get_property(msg, "args");
    if (!jsc_value_is_undefined(av) && !jsc_value_is_null(av)) {
      char* js = jsc_value_to_json(av, 0);
      if (js) args = nlohmann::json::parse(js, nullptr, false);
      g_free(js);
      if (args.is_discarded()) args = nullptr;
    }
    g_object_unref(av);
    JSCValue* rv = jsc_value_object_get_property(msg, "raw");
    bool raw = jsc_value_to_boolean(rv);
    g_object_unref(rv);

    auto self = w.shared_from_this();
    if (starts_with(cmd, "plugin:")) {
      handle_plugin(self, cmd.substr(7), args, r);
      return;
    }
    bool handled = false;
    if (plan->invoke) {
      Invocation inv{cmd, std::move(args), raw, self, *this->self, r};
      handled = plan->invoke(inv);
    }
    if (!handled) r.reject("Command " + cmd + " not found");
  } catch (const std::exception& e) {
    report("panic: command " + cmd + ": " + e.what());
    r.reject(e.what());
  } catch (...) {
    report("panic: command " + cmd + ": unknown failure");
    r.reject("internal error");
  }
}

void App::Impl::handle_plugin(const std::shared_ptr<GtkWin>& w, const std::string& op, const nlohmann::json& args,
                              Responder r) {
  Grant g = check_capability(op);
  if (g != Grant::Allowed) {
    r.reject(capability_refusal(op, g));
    return;
  }
  auto bar = op.find('|');
  std::string group = op.substr(0, bar), name = op.substr(bar + 1);
  auto answer = [&](const OpError& e) {
    if (e)
      r.reject(*e);
    else
      r.resolve(nullptr);
  };
  if (group == "window") {
    if (name == "minimize") return answer(w->minimize());
    if (name == "toggle_maximize" || name == "internal_toggle_maximize") return answer(w->toggle_maximize());
    if (name == "close") return answer(w->close());
    if (name == "start_dragging") return answer(w->start_dragging());
    if (name == "hide") return answer(w->hide());
    if (name == "is_maximized") {
      auto v = w->is_maximized();
      if (v)
        r.resolve(*v);
      else
        r.reject(v.error);
      return;
    }
  }
  if (group == "app") {
    if (name == "name") return r.resolve(config.product_name);
    if (name == "version") return r.resolve(config.version);
    if (name == "identifier") return r.resolve(config.identifier);
  }
  if (group == "opener" && plan->opener && name == "open_url") {
    if (!args.is_object() || !args.contains("url") || !args["url"].is_string())
      return r.reject("opener.open_url needs a url text");
    std::string err = open_url(args["url"].get<std::string>());
    return answer(err.empty() ? OpError() : OpError(err));
  }
  if (group == "process" && plan->process) {
    if (name == "exit") {
      int code = 0;
      if (args.is_object() && args.contains("code") && args["code"].is_number_integer())
        code = args["code"].get<int>();
      r.resolve(nullptr);
      self->exit(code);
      return;
    }
    if (name == "restart") {
      r.resolve(nullptr);
      self->restart();
      return;
    }
  }
  auto it = plan->plugin_ops.find(group);
  if (it != plan->plugin_ops.end() && it->second && it->second(*self, name, args, w, r)) return;
  if (group == "updater") return r.reject("the update service is not available in this build");
  r.reject(group + "." + name + " is not available in this build");
}

// ---------------------------------------------------------------------------------------------
// Builder

AppBuilder::AppBuilder() : plan_(std::make_shared<Plan>()) {}

AppBuilder& AppBuilder::single_instance(std::function<void(App&, const HandOff&)> cb) {
  plan_->single_instance = true;
  plan_->on_second_launch = std::move(cb);
  return *this;
}
AppBuilder& AppBuilder::opener() {
  plan_->opener = true;
  return *this;
}
AppBuilder& AppBuilder::setup(std::function<std::optional<std::string>(App&)> hook) {
  plan_->setup = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::plugin_ops(std::string group, PluginOps ops) {
  plan_->plugin_ops[std::move(group)] = std::move(ops);
  return *this;
}
AppBuilder& AppBuilder::process() {
  plan_->process = true;
  return *this;
}
AppBuilder& AppBuilder::manage_any(std::type_index type, const char* name, std::shared_ptr<void> value) {
  if (!plan_->states.emplace(type, std::move(value)).second) {
    std::fprintf(stderr, "state already managed for type %s\n", name);
    std::fflush(stderr);
    ::_exit(101);
  }
  return *this;
}
AppBuilder& AppBuilder::invoke_handler(std::function<bool(Invocation&)> handler) {
  plan_->invoke = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::on_window_event(std::function<void(App&, HostWindow&, WindowEvent&)> hook) {
  plan_->window_event = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::on_page_load(std::function<void(App&, HostWindow&, PageLoad)> hook) {
  plan_->page_load = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::on_host_error(std::function<void(const std::string&)> sink) {
  plan_->host_error = std::move(sink);
  return *this;
}
AppBuilder& AppBuilder::on_flush(std::function<void()> flush) {
  plan_->flush = std::move(flush);
  return *this;
}

AppBuilder::Built AppBuilder::build(AppConfig config, std::vector<std::string> args) {
  std::unique_ptr<App> app(new App());
  App::Impl& im = *app->impl_;
  im.config = std::move(config);
  im.plan = plan_;
  im.args = std::move(args);
  im.exe_at_start = platform::exe_path();
  im.main_thread = std::this_thread::get_id();

  // 1. The single-instance guard comes first: a second launch hands over and ends here, before
  //    the display is opened or any window exists.
  if (plan_->single_instance) {
    std::string err;
    std::string dir = SingleInstance::runtime_dir("orvane", &err);
    SingleInstance::Role role =
        dir.empty() ? SingleInstance::Role::Unguarded : im.guard.acquire(dir, im.config.identifier);
    if (role == SingleInstance::Role::Secondary) {
      HandOff h;
      if (im.args.size() > 1) h.args.assign(im.args.begin() + 1, im.args.end());
      char cwd[4096];
      if (::getcwd(cwd, sizeof cwd)) h.cwd = cwd;
      im.guard.hand_over(h);
      im.leave(0);
    }
    if (role == SingleInstance::Role::Unguarded)
      std::fprintf(stderr, "%s: single-instance guard unavailable: %s\n", kFrameworkName,
                   (dir.empty() ? err : im.guard.error()).c_str());
  }

  // 2. The display (X11 only: global cursor, window moves and keep-above need it).
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* d = std::getenv("DISPLAY");
    return Built{nullptr, std::string("cannot open display: ") + (d && *d ? d : "(DISPLAY not set)")};
  }

  // 3. One web context with one data manager under the user's data and cache folders.
  std::string data = std::string(g_get_user_data_dir()) + "/" + im.config.identifier;
  std::string cache = std::string(g_get_user_cache_dir()) + "/" + im.config.identifier;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitWebsiteDataManager* dm = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                 "base-cache-directory", cache.c_str(), nullptr);
  G_GNUC_END_IGNORE_DEPRECATIONS
  im.context = webkit_web_context_new_with_website_data_manager(dm);
  g_object_unref(dm);
  webkit_web_context_register_uri_scheme(im.context, "orv", on_scheme, &im, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(im.context),
                                                        "orv");

  // 4. The guard's socket is watched on the event loop.
  if (plan_->single_instance && im.guard.listen_fd() >= 0) {
    im.guard_watch = g_unix_fd_add(
        im.guard.listen_fd(), G_IO_IN,
        [](gint, GIOCondition cond, gpointer data) -> gboolean {
          auto* impl = static_cast<App::Impl*>(data);
          if (cond & (G_IO_ERR | G_IO_HUP | G_IO_NVAL)) {
            impl->guard_watch = 0;
            return G_SOURCE_REMOVE;
          }
          HandOff h;
          if (impl->guard.accept_one(&h) && impl->plan->on_second_launch) {
            try {
              impl->plan->on_second_launch(*impl->self, h);
            } catch (...) {
              impl->report("single-instance callback failed");
            }
          }
          return G_SOURCE_CONTINUE;
        },
        &im);
  }
  return Built{std::move(app), {}};
}

// ---------------------------------------------------------------------------------------------
// App

App::App() : impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  impl_->launcher = std::make_unique<NoLauncher>();
}

void App::set_launcher(std::unique_ptr<Launcher> launcher) {
  if (launcher) impl_->launcher = std::move(launcher);
}
App::~App() = default;

void App::run(std::function<void(App&, const RunEvent&)> run_event_hook) {
  Impl& im = *impl_;
  im.run_hook = std::move(run_event_hook);
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* impl = static_cast<App::Impl*>(data);
        for (const auto& cfg : impl->config.windows) {
          auto r = impl->create_window_on_main(cfg);
          if (!r) {
            std::fprintf(stderr, "Failed to setup app: %s\n", r.error.c_str());
            impl->leave(101);
          }
        }
        if (impl->plan->setup) {
          std::optional<std::string> err;
          try {
            err = impl->plan->setup(*impl->self);
          } catch (const std::exception& e) {
            err = e.what();
          }
          if (err) {
            std::string text = "Failed to setup app: " + *err;
            impl->report("panic: " + text);
            std::fprintf(stderr, "%s\n", text.c_str());
            impl->leave(101);
          }
        }
        // Pages start loading only now, so the setup hook (logging) comes before any page event.
        impl->loads_deferred = false;
        std::vector<std::shared_ptr<GtkWin>> all;
        {
          std::lock_guard<std::mutex> lk(impl->mu);
          for (auto& [label, w] : impl->windows) all.push_back(w);
        }
        for (auto& w : all) w->load_now();
        return G_SOURCE_REMOVE;
      },
      &im);
  im.loop_state.store(kLoopRunning);
  gtk_main();
  im.loop_state.store(kLoopEnded);
  im.run_event(RunEvent{RunEvent::Kind::Exit, std::nullopt});
  im.leave(im.exit_code);
}

bool App::post(std::function<void()> fn) {
  if (impl_->on_main()) {
    fn();
    return true;
  }
  return impl_->post(std::move(fn));
}

void App::exit(std::optional<int> code) { impl_->request_exit(code); }

void App::restart() {
  Impl& im = *impl_;
  // Stop watching the guard's socket before it is closed: a watch on a closed descriptor wakes
  // the loop without end (and would watch whatever file next gets that number).
  if (im.guard_watch) {
    g_source_remove(im.guard_watch);
    im.guard_watch = 0;
  }
  im.guard.release();
  // Not /proc/self/exe now: once an update has replaced the file it names the old, deleted one.
  const auto& exe = im.exe_at_start;
  std::vector<char*> argv;
  std::string prog = exe ? *exe : (im.args.empty() ? std::string("orvane") : im.args[0]);
  argv.push_back(prog.data());
  for (std::size_t i = 1; i < im.args.size(); ++i) argv.push_back(im.args[i].data());
  argv.push_back(nullptr);
  GError* err = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &err)) {
    im.report(std::string("restart failed: ") + (err ? err->message : "spawn error"));
    if (err) g_error_free(err);
  }
  exit(0);
}

OpError App::create_tray(const TrayConfig& cfg) {
  Impl& im = *impl_;
  auto r = im.call_sync<OpError>([&]() -> OpError {
    if (im.config.icon_rgba.empty()) return std::string("no default window icon");
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(im.config.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                             im.config.icon_width, im.config.icon_height,
                                             im.config.icon_width * 4, nullptr, nullptr);
    im.tray = gtk_status_icon_new_from_pixbuf(pb);
    g_object_unref(pb);
    gtk_status_icon_set_name(im.tray, cfg.id.c_str());
    gtk_status_icon_set_title(im.tray, cfg.tooltip.c_str());
    gtk_status_icon_set_tooltip_text(im.tray, cfg.tooltip.c_str());
    gtk_status_icon_set_visible(im.tray, TRUE);
    im.tray_handler = cfg.handler;
    g_signal_connect(im.tray, "button-press-event", G_CALLBACK(on_tray_button), &im);
    g_signal_connect(im.tray, "button-release-event", G_CALLBACK(on_tray_button), &im);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return std::nullopt;
  });
  return r ? *r : OpError("the event loop is not running");
}

const AppConfig& App::config() const { return impl_->config; }

void App::set_log_dir(std::string dir) {
  std::lock_guard<std::mutex> lk(impl_->log_mu);
  impl_->log_dir = std::move(dir);
}

void App::emit(std::string_view event, const nlohmann::json& payload) {
  std::string name(event), body = dump(payload);
  impl_->post([impl = impl_.get(), name, body] {
    std::vector<std::shared_ptr<GtkWin>> all;
    {
      std::lock_guard<std::mutex> lk(impl->mu);
      for (auto& [label, w] : impl->windows) all.push_back(w);
    }
    for (auto& w : all) w->deliver(name, body);
  });
}

void App::emit_to(const std::string& label, std::string_view event, const nlohmann::json& payload) {
  std::string name(event), body = dump(payload);
  impl_->post([impl = impl_.get(), label, name, body] {
    if (auto w = impl->lookup(label)) w->deliver(name, body);
  });
}

void App::request_exit(int code) { impl_->request_exit(code); }

void App::exit_immediately(int code) { impl_->leave(code); }

std::shared_ptr<WindowRef> App::window(std::string_view label) { return impl_->lookup(label); }

void App::show_and_focus(std::string_view label) {
  if (impl_->focus_impl) impl_->focus_impl(*this, label);
}

std::optional<std::string> App::resize_tray_menu(WindowRef& caller, double width, double height) {
  auto* hw = dynamic_cast<HostWindow*>(&caller);
  if (!hw) return std::string("not a window of this host");
  if (!impl_->resize_impl) return std::string("resize_tray_menu is not available");
  return impl_->resize_impl(*this, *hw, width, height);
}

std::shared_ptr<void> App::find_state(std::type_index type) const {
  auto it = impl_->plan->states.find(type);
  return it == impl_->plan->states.end() ? nullptr : it->second;
}

// Looked up anew on every call: a user-dirs.dirs written while the program runs counts at once.
FolderResult App::documents_dir() {
  platform::FolderLookup d = platform::documents_folder(platform::user_folders_from_environment());
  return FolderResult{std::move(d.path), std::move(d.error)};
}

std::optional<std::string> App::log_dir() {
  std::lock_guard<std::mutex> lk(impl_->log_mu);
  return impl_->log_dir;
}

std::optional<std::string> App::exe_dir() { return platform::exe_dir(); }

std::chrono::system_clock::time_point App::now() { return std::chrono::system_clock::now(); }

Launcher& App::launcher() { return *impl_->launcher; }

std::shared_ptr<HostWindow> App::find_window(std::string_view label) { return impl_->lookup(label); }

OpResult<PhysPos> App::cursor_position() {
  auto r = impl_->call_sync<OpResult<PhysPos>>([this]() {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return OpResult<PhysPos>::fail("no display");
    GdkDevice* p = gdk_seat_get_pointer(gdk_display_get_default_seat(d));
    if (!p) return OpResult<PhysPos>::fail("no pointer device");
    int x = 0, y = 0;
    gdk_device_get_position(p, nullptr, &x, &y);
    double s = impl_->global_scale();
    return OpResult<PhysPos>::ok(PhysPos{x * s, y * s});
  });
  return r ? *r : OpResult<PhysPos>::fail("the event loop is not running");
}

OpResult<std::optional<MonitorInfo>> App::monitor_from_point(double x, double y) {
  using R = OpResult<std::optional<MonitorInfo>>;
  auto r = impl_->call_sync<R>([this, x, y]() -> R {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return R::fail("no display");
    double s = impl_->global_scale();
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
      MonitorInfo m = Impl::monitor_info(gdk_display_get_monitor(d, i));
      if (x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height) return R::ok(m);
    }
    GdkMonitor* m = gdk_display_get_monitor_at_point(d, static_cast<int>(x / s), static_cast<int>(y / s));
    if (!m) return R::ok(std::nullopt);
    return R::ok(Impl::monitor_info(m));
  });
  return r ? *r : R::fail("the event loop is not running");
}

OpResult<std::shared_ptr<HostWindow>> App::create_window(const WindowConfig& cfg) {
  using R = OpResult<std::shared_ptr<HostWindow>>;
  auto r = impl_->call_sync<R>([this, cfg]() { return impl_->create_window_on_main(cfg); });
  return r ? *r : R::fail("the event loop is not running");
}

std::uint32_t App::current_event_time() { return impl_->on_main() ? impl_->event_time : 0; }

bool App::on_ui_thread() const { return impl_->on_main(); }

void App::set_focus_impl(std::function<void(App&, std::string_view)> f) { impl_->focus_impl = std::move(f); }

void App::set_resize_tray_impl(std::function<std::optional<std::string>(App&, HostWindow&, double, double)> f) {
  impl_->resize_impl = std::move(f);
}

}  // namespace orv::host
