// Start-up of the GUI program: command line, shared cells, the application assembled on our host
// (plugins, setup hook, managed states, command dispatch, hooks), the application context built on
// an 8 MiB thread, then the event loop. Nothing here logs before the setup hook has run: start-up
// failures go to standard error.
#include "lib.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "commands/commands.h"
#include "commands/desktop_launcher.h"
#include "commands/dispatch.h"
#include "commands/states.h"
#include "host/app.h"
#include "host/packed_pages.h"
#include "host/update_service.h"
#include "host/updater_plugin.h"
#include "ks_kit/focus.h"
#include "ks_kit/logging.h"
#include "ks_kit/tray_menu.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/monotonic.h"
#include "shell.h"

namespace orv {

// The default window icon, 16 × 16 RGBA (generated from icons/icon-16.rgba).
extern const unsigned char kIconRgba[];
extern const unsigned kIconRgbaSize;

namespace {

using host::App;

using shell::kIdentifier;
using shell::kProduct;
using shell::kVersion;

// The App lives until the process ends; these handles never own it.
template <class T>
std::shared_ptr<T> unowned(T& x) {
  return std::shared_ptr<T>(std::shared_ptr<void>(), &x);
}

// A fatal error on the UI thread: logged as a panic when logging is up, always on stderr; ends the
// program.
[[noreturn]] void fatal(App& app, const std::string& msg) {
  logging::error(logging::kTargetLogging, "panic: " + msg);
  std::fprintf(stderr, "%s\n", msg.c_str());
  app.exit_immediately(101);
}

template <class T>
std::shared_ptr<T> state_of(App& app) {
  auto s = app.state<T>();
  if (!s) throw std::logic_error(std::string("state() called before manage() for ") + typeid(T).name());
  return s;
}

// ---- the application context ------------------------------------------------------------------

host::AppConfig make_config() {
  host::AppConfig c = shell::app_config();
  c.pages = host::PageTable(host::packed_pages());
  c.icon_rgba.assign(kIconRgba, kIconRgba + kIconRgbaSize);
  c.icon_width = c.icon_height = 16;
  return c;
}

// Builds the application context on its own thread (8 MiB stack) and waits for it.
host::AppConfig build_context() {
  host::AppConfig config;
  const shell::ContextRun run = shell::run_on_context_thread([&config] { config = make_config(); });
  if (run.spawn_error != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(run.spawn_error));
    std::fflush(stderr);
    platform::end_process(101);
  }
  if (!run.completed) {
    std::fprintf(stderr, "%s: the generated application context failed (panicked) during its creation\n",
                 host::kFrameworkName);
    std::fflush(stderr);
    platform::end_process(101);
  }
  return config;
}

// ---- heartbeat watchdog -------------------------------------------------------------------------

[[noreturn]] void watchdog_loop(App& app, std::shared_ptr<std::atomic<std::uint64_t>> heartbeat,
                                std::shared_ptr<std::atomic<bool>> stale) {
  auto scan = state_of<commands::ScanState>(app);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    bool has_scan;
    {
      std::lock_guard<std::mutex> lk(scan->mutex);
      has_scan = scan->handle != nullptr;
    }
    shell::Visibility vis = shell::Visibility::Missing;
    if (has_scan) {
      if (auto w = app.find_window("main")) {
        auto v = w->is_visible();
        vis = !v ? shell::Visibility::Failed : (*v ? shell::Visibility::Visible : shell::Visibility::Hidden);
      }
    }
    auto out = shell::watchdog_tick(has_scan, vis, heartbeat->load(),
                                    platform::unix_ms(std::chrono::system_clock::now()), stale->load());
    stale->exchange(out.stale);
    if (out.line == shell::TickOutcome::Line::Lost) logging::error(logging::kTargetApp, out.text);
    if (out.line == shell::TickOutcome::Line::Recovered) logging::info(logging::kTargetApp, out.text);
  }
}

// ---- setup hook and tray ------------------------------------------------------------------------

void on_tray_event(App& app, const host::TrayEvent& ev) {
  switch (shell::tray_action(ev)) {
    case shell::TrayAction::ShowMain:
      focus::show_and_focus(app, "main");
      break;
    case shell::TrayAction::ShowPopup:
      tray_menu::show_tray_menu(unowned<host::HostServices>(app), tray_menu::TRAY_MENU_CONFIG);
      break;
    case shell::TrayAction::None:
      break;
  }
}

std::optional<std::string> setup_hook(App& app, std::shared_ptr<std::atomic<std::uint64_t>> heartbeat,
                                      std::shared_ptr<std::atomic<bool>> stale) {
  // 1. Logging into <data home>/com.orv.analyzer/logs.
  if (const std::string data = platform::user_data_dir(); !data.empty()) {
    std::string dir = data + "/" + kIdentifier + "/logs";
    logging::init(dir, "orvane", "orv_app=info,frontend=info");
    app.set_log_dir(dir);
  }
  // 2. The heartbeat watchdog.
  try {
    std::thread([&app, heartbeat, stale] {
      logging::run_guarded("heartbeat watchdog", [&] { watchdog_loop(app, heartbeat, stale); });
    }).detach();
  } catch (const std::system_error&) {
    fatal(app, "failed to spawn thread");
  }
  // 3. Smoke mode: no tray pop-up, no tray icon.
  if (state_of<commands::SmokeMode>(app)->flag->load()) return std::nullopt;
  // 4. The tray pop-up window, hidden.
  auto popup = tray_menu::build_tray_menu_window(app, tray_menu::TRAY_MENU_CONFIG);
  if (!popup) return popup.error;
  // 5. The tray icon.
  if (app.config().icon_rgba.empty()) fatal(app, "缺少应用图标");
  if (auto e = app.create_tray(host::TrayConfig{"main-tray", kProduct, on_tray_event})) return *e;
  return std::nullopt;
}

}  // namespace

void run(int argc, char** argv) {
  // 1. The command line; arguments stay bytes.
  std::vector<std::string> args(argv, argv + argc);
  const shell::CommandLine cl = shell::parse_args(args);
  if (cl.smoke_without_path) {
    // A smoke run must end with its result; without a path it has none to give.
    std::fputs("orvane: --smoke needs a path (orvane --smoke PATH)\n", stderr);
    std::fflush(stderr);
    platform::end_process(2);
  }

  // 2. Shared cells.
  auto smoke = std::make_shared<std::atomic<bool>>(cl.smoke_path.has_value());
  auto autoscan_once = std::make_shared<std::atomic<bool>>(false);
  auto heartbeat = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto stale = std::make_shared<std::atomic<bool>>(false);

  // 3. Plugins and the setup hook, in this order.
  host::AppBuilder b;
  // A smoke run stands on its own: handing over to a running instance would end it without its
  // result, and a later launch handed to it would vanish with it.
  if (!cl.smoke_path)
    b.single_instance([](App& app, const host::HandOff&) { focus::show_and_focus(app, "main"); });
  b.opener();
  b.setup([heartbeat, stale](App& app) { return setup_hook(app, heartbeat, stale); });
  // The update service, with the executable's path as it is at start-up.
  b.plugin_ops("updater", host::updater_plugin(host::configured_update_service(kVersion)));
  b.process();

  // 4. Managed states.
  b.manage(std::make_shared<commands::ScanState>());
  b.manage(std::make_shared<commands::EpochState>());
  b.manage(std::make_shared<commands::SmokeMode>(commands::SmokeMode{smoke}));
  b.manage(std::make_shared<commands::TreeState>());
  b.manage(std::make_shared<commands::HeartbeatState>(commands::HeartbeatState{heartbeat}));
  b.manage(std::make_shared<commands::ExitAfterScan>(commands::ExitAfterScan{cl.exit_after_scan}));

  // 5. Commands and hooks.
  b.invoke_handler([](host::Invocation& inv) {
    host::Responder r = inv.responder;
    commands::Responder respond{[r](std::string json) { r.resolve_json_text(std::move(json)); },
                                [r](std::string e) { r.reject(e); }};
    static const nlohmann::json kNoArgs = nlohmann::json::object();
    return commands::dispatch(unowned<host::AppHandle>(inv.app), inv.window, inv.cmd,
                              inv.args.is_null() ? kNoArgs : inv.args, inv.raw, respond);
  });
  b.on_window_event([](App& app, host::HostWindow& w, host::WindowEvent& ev) {
    if (ev.kind != host::WindowEvent::Kind::CloseRequested) return;
    bool prevent = false;
    shell::on_close_requested(state_of<commands::SmokeMode>(app)->flag->load(), w, prevent);
    if (prevent) ev.prevent();
  });
  b.on_page_load([smoke_path = cl.smoke_path, autoscan_path = cl.autoscan_path, autoscan_once](
                     App& app, host::HostWindow& w, host::PageLoad load) {
    logging::info(logging::kTargetApp, "on_page_load fired (autoscan bridge)");
    // The scan starts once the main page has loaded: its script subscribes to the scan events
    // while it runs, and a small tree is walked in a few milliseconds, so a scan started when the
    // load merely began would be over before the page could hear any of it.
    if (load != host::PageLoad::Finished || w.label() != "main") return;
    auto path = shell::autoscan_choice(smoke_path, autoscan_path, *autoscan_once);
    if (!path) return;
    try {
      std::thread([&app, p = *path] {
        logging::run_guarded("autoscan", [&] { commands::start_autoscan(unowned<host::AppHandle>(app), p); });
      }).detach();
    } catch (const std::system_error&) {
      fatal(app, "failed to spawn thread");
    }
  });
  b.on_host_error([](const std::string& msg) { logging::error(logging::kTargetLogging, msg); });
  b.on_flush([] { logging::flush(); });
  // A main page loaded again after its web process ended takes the running or finished scan up
  // from its start event and its latest one: its path, status and progress come back.
  b.replay_on_reload("scan_event", commands::keep_scan_events_for_reload);

  // 6. The application context, on its own 8 MiB thread.
  host::AppConfig config = build_context();

  // 7. The application; a second instance hands over and ends inside build().
  auto built = b.build(std::move(config), args);
  if (!built.app) {
    std::fprintf(stderr, "%s 启动失败: %s\n", host::kFrameworkName, built.error.c_str());
    std::fflush(stderr);
    platform::end_process(101);
  }
  App& app = *built.app.release();
  app.set_launcher(std::make_unique<commands::DesktopLauncher>());
  app.set_focus_impl([](App& a, std::string_view label) { focus::show_and_focus(a, label); });
  app.set_resize_tray_impl([](App&, host::HostWindow& w, double width, double height) {
    return tray_menu::resize_tray_menu(w, width, height);
  });

  // 8. The event loop, with the run-event hook.
  app.run([](App&, const host::RunEvent& ev) {
    if (ev.kind == host::RunEvent::Kind::ExitRequested)
      logging::info(logging::kTargetApp, shell::exit_requested_line(ev.code));
    else
      logging::info(logging::kTargetApp, "app exit");
  });
}

}  // namespace orv
