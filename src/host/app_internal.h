#pragma once
// The host's private pieces shared by its source files: the builder's plan, the application's
// state (App::Impl) and the small helpers every part uses. Not for the program's own code.
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "host/app.h"

namespace orv::host {

inline constexpr const char* kOrigin = "orv://localhost/";
inline constexpr int kLoopIdle = 0, kLoopRunning = 1, kLoopEnded = 2;

inline std::string dump(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
inline bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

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
  std::map<std::string, AppBuilder::ReplayKeep, std::less<>> replay_on_reload;
};

class GtkWin;

// Paints a window's own background (seen until its web view draws).
void set_window_background(GtkWidget* win, const GdkRGBA& colour);

struct App::Impl {
  App* self = nullptr;
  AppConfig config;
  std::shared_ptr<AppBuilder::Plan> plan;
  std::vector<std::string> args;
  std::optional<std::string> exe_at_start;  // the restart target: after an update the file is new
  SingleInstance guard;
  WebKitWebContext* context = nullptr;
  std::thread::id main_thread;
  std::atomic<int> loop_state{kLoopIdle};
  std::atomic<bool> exit_requested{false};
  int exit_code = 0;
  std::function<void(App&, const RunEvent&)> run_hook;

  mutable std::mutex mu;  // guards windows (read from any thread)
  std::map<std::string, std::shared_ptr<GtkWin>, std::less<>> windows;
  bool loads_deferred = true;

  // The pages' last reported opaque background, kept in `look_file` between runs: windows start
  // with it, so a dark page does not flash white before its first paint.
  std::string look_file;
  std::optional<GdkRGBA> page_background;

  GtkStatusIcon* tray = nullptr;
  std::function<void(App&, const TrayEvent&)> tray_handler;
  std::uint32_t event_time = 0;

  // The payloads kept of each event in plan->replay_on_reload sent to all pages, in the order they
  // are delivered again. UI thread only.
  std::map<std::string, std::vector<nlohmann::json>, std::less<>> replay;

  std::mutex log_mu;
  std::optional<std::string> log_dir;

  std::function<void(App&, std::string_view)> focus_impl;
  std::function<std::optional<std::string>(App&, HostWindow&, double, double)> resize_impl;
  std::unique_ptr<Launcher> launcher;

  bool on_main() const { return std::this_thread::get_id() == main_thread; }

  bool post(std::function<void()> fn) {
    if (loop_state.load() == kLoopEnded) return false;
    struct Task {
      Impl* impl;
      std::function<void()> fn;
    };
    GSource* src = g_idle_source_new();
    g_source_set_priority(src, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        src,
        [](gpointer d) -> gboolean {
          auto* task = static_cast<Task*>(d);
          // A task that throws ends only itself; the failure is logged as a panic.
          try {
            task->fn();
          } catch (const std::exception& e) {
            task->impl->report(std::string("panic: ui task: ") + e.what());
          } catch (...) {
            task->impl->report("panic: ui task: non-standard exception");
          }
          return G_SOURCE_REMOVE;
        },
        new Task{this, std::move(fn)}, [](gpointer d) { delete static_cast<Task*>(d); });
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
  void load_look();
  void page_look(GtkWin& w, const std::string& css_colour);
};

}  // namespace orv::host
