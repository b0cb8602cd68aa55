#pragma once
// Our desktop web-view framework over GTK 3 + WebKitGTK 4.1: an application builder, windows by
// label showing embedded pages through orv://localhost/, the script bridge window.__ORV_HOST__,
// the page-callable operations behind one allow-list, the tray icon, the single-instance guard and
// one exit path. Every GTK and WebKit call runs on the UI (main) thread; background threads reach it
// through post() and the window handles, which marshal their calls.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/app_handle.h"
#include "host/page_table.h"
#include "host/single_instance.h"
#include "host/tray_event.h"
#include "host/window_api.h"

namespace orv::host {

// Our framework's name, as it appears in start-up failure texts.
inline constexpr const char* kFrameworkName = "orvane host";

struct AppConfig {
  std::string product_name;     // "Orvane"
  std::string version;          // "0.9.8"
  std::string identifier;       // "com.orv.analyzer"
  // The package information: name, description and authors.
  std::string package_name;
  std::string description;
  std::string authors;
  std::vector<WindowConfig> windows;  // created when the event loop becomes ready
  PageTable pages;
  // The default window icon: width × height RGBA pixels, row by row.
  std::vector<std::uint8_t> icon_rgba;
  int icon_width = 0, icon_height = 0;
  // Copies the pages' console messages to stderr (for tests).
  bool console_to_stderr = false;
};

// Settles one page call exactly once, from any thread. A responder dropped unsettled rejects.
class Responder {
 public:
  struct State;
  explicit Responder(std::shared_ptr<State> s) : s_(std::move(s)) {}
  void resolve(const nlohmann::json& value) const;
  // Resolves with a value already written as JSON text (must be valid JSON).
  void resolve_json_text(std::string json_text) const;
  void reject(const std::string& error) const;

 private:
  std::shared_ptr<State> s_;
};

class App;

// One page call of a program command.
struct Invocation {
  std::string cmd;
  nlohmann::json args;  // null when the page sent none
  bool raw = false;     // the page sent bytes instead of a JSON value
  std::shared_ptr<HostWindow> window;
  App& app;
  Responder responder;
};

struct WindowEvent {
  enum class Kind { CloseRequested } kind = Kind::CloseRequested;
  bool prevented = false;
  void prevent() { prevented = true; }
};

enum class PageLoad { Started, Finished };

struct RunEvent {
  enum class Kind { ExitRequested, Exit } kind;
  std::optional<int> code;  // ExitRequested: the requested code, nothing when none was given
};

struct TrayConfig {
  std::string id;
  std::string tooltip;
  std::function<void(App&, const TrayEvent&)> handler;
};

// Handler of a group of page-callable operations offered by a plugin (e.g. "updater").
// `op` is the operation name within the group. Returns false when it does not know the operation.
using PluginOps = std::function<bool(App&, const std::string& op, const nlohmann::json& args,
                                     const std::shared_ptr<HostWindow>& caller, Responder responder)>;

class AppBuilder {
 public:
  AppBuilder();

  // Plugins, initialised in the order they are registered.
  AppBuilder& single_instance(std::function<void(App&, const HandOff&)> on_second_launch);
  AppBuilder& opener();
  AppBuilder& setup(std::function<std::optional<std::string>(App&)> hook);
  AppBuilder& plugin_ops(std::string group, PluginOps ops);
  AppBuilder& process();

  // Managed states keyed by type. Registering a type twice ends start-up.
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> value) {
    return manage_any(std::type_index(typeid(T)), typeid(T).name(), std::static_pointer_cast<void>(std::move(value)));
  }
  AppBuilder& manage_any(std::type_index type, const char* name, std::shared_ptr<void> value);

  // Program commands. Returns false when the command is not handled.
  AppBuilder& invoke_handler(std::function<bool(Invocation&)> handler);
  AppBuilder& on_window_event(std::function<void(App&, HostWindow&, WindowEvent&)> hook);
  AppBuilder& on_page_load(std::function<void(App&, HostWindow&, PageLoad)> hook);
  // Receives messages about failures inside the host's own callbacks (e.g. a command that threw).
  AppBuilder& on_host_error(std::function<void(const std::string&)> sink);
  // Called on every way out of the process, right before _exit (flushes the log).
  AppBuilder& on_flush(std::function<void()> flush);
  // A page loaded again because its web process ended gets payloads of `event` sent to all pages
  // once more, in order, when it has loaded (so it can take up state it only learns from events).
  // Which ones: `keep` is called with the payloads kept so far and each one sent, and updates the
  // kept list; without it the last payload is kept.
  using ReplayKeep = std::function<void(std::vector<nlohmann::json>& kept, const nlohmann::json& payload)>;
  AppBuilder& replay_on_reload(std::string event, ReplayKeep keep = {});

  // Initialises the plugins (a second instance hands over and ends here with code 0), opens the
  // display and prepares the web context. Nothing and the App, or the error text.
  struct Built {
    std::unique_ptr<App> app;
    std::string error;
  };
  Built build(AppConfig config, std::vector<std::string> args);

 private:
  friend class App;
  struct Plan;
  std::shared_ptr<Plan> plan_;
};

class App final : public AppHandle, public HostServices {
 public:
  ~App() override;

  // Runs the event loop; never returns. When the loop becomes ready the configured windows are
  // created, then the setup hook runs, then the pages start loading.
  [[noreturn]] void run(std::function<void(App&, const RunEvent&)> run_event_hook);

  // Runs fn on the UI thread (directly when already on it). False when the loop has ended.
  bool post(std::function<void()> fn);

  // Exit path: hooks, flush, _exit. A code-less request ends with 0.
  void exit(std::optional<int> code);
  // Gives the single-instance guard up, starts this program again with the same arguments and
  // leaves through the exit path with 0.
  void restart();

  // Tray icon (GtkStatusIcon) with the default window icon.
  OpError create_tray(const TrayConfig& cfg);

  const AppConfig& config() const;
  void set_log_dir(std::string dir);
  // The file manager launcher that launcher() answers (set before run).
  void set_launcher(std::unique_ptr<Launcher> launcher);

  // AppHandle
  void emit(std::string_view event, const nlohmann::json& payload) override;
  void request_exit(int code) override;
  [[noreturn]] void exit_immediately(int code) override;
  std::shared_ptr<WindowRef> window(std::string_view label) override;
  void show_and_focus(std::string_view label) override;
  std::optional<std::string> resize_tray_menu(WindowRef& caller, double width, double height) override;
  std::shared_ptr<void> find_state(std::type_index type) const override;
  FolderResult documents_dir() override;
  std::optional<std::string> log_dir() override;
  std::optional<std::string> exe_dir() override;
  std::chrono::system_clock::time_point now() override;
  Launcher& launcher() override;

  // HostServices
  std::shared_ptr<HostWindow> find_window(std::string_view label) override;
  OpResult<PhysPos> cursor_position() override;
  OpResult<std::optional<MonitorInfo>> monitor_from_point(double x, double y) override;
  OpResult<std::shared_ptr<HostWindow>> create_window(const WindowConfig& cfg) override;
  std::uint32_t current_event_time() override;
  bool on_ui_thread() const override;

  // Sends an event to one window's page only.
  void emit_to(const std::string& label, std::string_view event, const nlohmann::json& payload);

  // Hooks for the kit functions the shell provides (show_and_focus, resize_tray_menu), so that
  // this framework does not depend on the kit.
  void set_focus_impl(std::function<void(App&, std::string_view)> f);
  void set_resize_tray_impl(std::function<std::optional<std::string>(App&, HostWindow&, double, double)> f);

  struct Impl;

 private:
  friend class AppBuilder;
  App();
  std::unique_ptr<Impl> impl_;
};

// The state behind a Responder (exposed for the host's own code only).
struct Responder::State {
  virtual ~State() = default;
  virtual void settle(bool ok, const std::string& json_or_error) = 0;
};

}  // namespace orv::host
