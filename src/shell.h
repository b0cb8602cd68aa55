#pragma once
// The GUI program's shell, in the pieces that decide things: the configuration record, the
// context builder thread, the command line, the tray icon's event mapping, the window event
// hook, the autoscan bridge's choice, the run-event lines and one step of the heartbeat
// watchdog. lib.cpp wires them to the host.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/app.h"
#include "host/tray_event.h"
#include "host/window_api.h"

namespace orv::shell {

inline constexpr const char* kProduct = "Orvane";
inline constexpr const char* kVersion = "0.9.8";
inline constexpr const char* kIdentifier = "com.orv.analyzer";

// The application's configuration record: product, version, identifier, the package
// information (name, description and authors, from the build's project metadata) and the
// window `main`. The program adds the page table and the window icon, which are linked into it.
host::AppConfig app_config();

// The start-up thread that builds the application context: its name (Linux keeps 15 bytes of
// a thread name) and its stack.
inline constexpr const char* kContextThreadName = "context builder";
inline constexpr std::size_t kContextStackBytes = 8388608;
struct ContextRun {
  int spawn_error = 0;     // the system's error when the thread could not be created
  bool completed = false;  // the body ran and returned without throwing
};
// Runs `body` on a new thread with that name and stack and waits for it.
ContextRun run_on_context_thread(const std::function<void()>& body);

struct CommandLine {
  std::optional<std::string> smoke_path;
  std::optional<std::string> autoscan_path;
  bool exit_after_scan = false;
  bool smoke_without_path = false;  // "--smoke" came last: a smoke run with nothing to scan
};

// Reads the command line (args[0], the program's path, is skipped). Exact, case-sensitive
// matches; the last value wins; other "--" arguments are ignored; anything else is a path.
// A last "--smoke" sets nothing but `smoke_without_path`.
CommandLine parse_args(const std::vector<std::string>& args);

enum class TrayAction { None, ShowMain, ShowPopup };
// Left release shows the main window; right release shows the pop-up; everything else nothing.
TrayAction tray_action(const host::TrayEvent& ev);

// A close request: in smoke mode it goes ahead; otherwise it is prevented and the window hidden
// (a failed hide is dropped).
void on_close_requested(bool smoke, host::HostWindow& w, bool& prevent);

// The autoscan bridge's choice for one page-load event: the path to scan when this event is the
// one that starts the scan (smoke path before autoscan path; at most once per process).
std::optional<std::string> autoscan_choice(const std::optional<std::string>& smoke_path,
                                           const std::optional<std::string>& autoscan_path,
                                           std::atomic<bool>& once);

// "app exit requested code=Some(n)" / "app exit requested code=None".
std::string exit_requested_line(std::optional<int> code);

// One check of the heartbeat watchdog.
enum class Visibility { Visible, Hidden, Missing, Failed };
struct TickOutcome {
  bool stale = false;
  enum class Line { None, Lost, Recovered } line = Line::None;
  std::uint64_t age_ms = 0;
  std::string text;  // the log line's text, empty for None
};
inline constexpr std::uint64_t kHeartbeatLimitMs = 8000;
TickOutcome watchdog_tick(bool has_scan, Visibility vis, std::uint64_t heartbeat_ms, std::uint64_t now_ms,
                          bool stale);

}  // namespace orv::shell
