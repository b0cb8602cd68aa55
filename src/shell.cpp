/*
 * Holds the shell's decisions as free functions that keep no state between calls, so each result
 * depends on its arguments. Whatever must outlast one call belongs to the caller: the once flag of
 * the autoscan choice, and the watchdog's stale flag, which goes in as an argument and comes back
 * in the outcome for the next tick. Only the context thread and the close request act directly, by
 * running a body or hiding a window.
 */
#include "shell.h"

#include <string_view>

#include "package_info.h"
#include "platform/threads.h"

namespace orv::shell {

static_assert(std::string_view(kVersion) == kPackageVersion, "the program's version is the project's version");

host::AppConfig app_config() {
  host::AppConfig c;
  c.product_name = kProduct;
  c.version = kVersion;
  c.identifier = kIdentifier;
  c.package_name = kPackageName;
  c.description = kPackageDescription;
  c.authors = kPackageAuthors;
  host::WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = kProduct;
  main.width = 1100;
  main.height = 750;
  main.min_width = 720;
  main.min_height = 500;
  main.center = true;
  main.decorated = false;
  main.resizable = true;
  main.visible = true;
  main.focused = true;
  c.windows.push_back(main);
  return c;
}

ContextRun run_on_context_thread(const std::function<void()>& body) {
  bool completed = false;
  // The catch-all is needed because an exception leaving a thread's function would end the
  // process. Capturing locals by reference relies on the wait for the thread.
  const int rc = platform::run_on_new_thread(kContextStackBytes, kContextThreadName, [&] {
    try {
      body();
      completed = true;
    } catch (...) {
      completed = false;
    }
  });
  if (rc != 0) return ContextRun{rc, false};
  return ContextRun{0, completed};
}

CommandLine parse_args(const std::vector<std::string>& args) {
  CommandLine cl;
  std::size_t i = 1;
  while (i < args.size()) {
    const std::string& a = args[i];
    const bool has_next = i + 1 < args.size();
    // The next argument is taken whatever it looks like: "--smoke --exit-after-scan" makes
    // "--exit-after-scan" the path and leaves the exit flag unset.
    if (a == "--smoke" && has_next) {
      cl.smoke_path = args[i + 1];
      i += 2;
    } else if (a == "--autoscan" && has_next) {
      cl.autoscan_path = args[i + 1];
      i += 2;
    } else if (a == "--exit-after-scan") {
      cl.exit_after_scan = true;
      i += 1;
    } else if (a.size() >= 2 && a.compare(0, 2, "--") == 0) {
      if (a == "--smoke") cl.smoke_without_path = true;
      i += 1;
    } else {
      cl.autoscan_path = a;
      i += 1;
    }
  }
  return cl;
}

TrayAction tray_action(const host::TrayEvent& ev) {
  if (ev.kind != host::TrayEvent::Kind::Click || ev.state != host::ButtonState::Up) return TrayAction::None;
  if (ev.button == host::MouseButton::Left) return TrayAction::ShowMain;
  if (ev.button == host::MouseButton::Right) return TrayAction::ShowPopup;
  return TrayAction::None;
}

void on_close_requested(bool smoke, host::HostWindow& w, bool& prevent) {
  if (smoke) return;
  // Set before hiding, so a failed hide still keeps the window open.
  prevent = true;
  (void)w.hide();
}

std::optional<std::string> autoscan_choice(const std::optional<std::string>& smoke_path,
                                           const std::optional<std::string>& autoscan_path,
                                           std::atomic<bool>& once) {
  const std::optional<std::string>& path = smoke_path ? smoke_path : autoscan_path;
  if (!path) return std::nullopt;
  // Tested after the path, so a call without one does not use up the single start; the atomic
  // exchange lets just one of several concurrent callers win.
  if (once.exchange(true)) return std::nullopt;
  return path;
}

std::string exit_requested_line(std::optional<int> code) {
  return "app exit requested code=" + (code ? "Some(" + std::to_string(*code) + ")" : std::string("None"));
}

TickOutcome watchdog_tick(bool has_scan, Visibility vis, std::uint64_t heartbeat_ms, std::uint64_t now_ms,
                          bool stale) {
  TickOutcome out;
  out.stale = stale;
  if (!has_scan) {
    out.stale = false;
    return out;
  }
  // Nothing can be judged here, so the stale state carries over unchanged.
  if (vis != Visibility::Visible || heartbeat_ms == 0) return out;
  // Avoids unsigned wrap-around: heartbeat 5000 with now 4990 gives age 0.
  out.age_ms = now_ms > heartbeat_ms ? now_ms - heartbeat_ms : 0;
  // An age of exactly 8000 still passes; 8001 is stale, logged only on the change.
  if (out.age_ms > kHeartbeatLimitMs) {
    out.stale = true;
    if (!stale) {
      out.line = TickOutcome::Line::Lost;
      out.text = "webview heartbeat lost " + std::to_string(out.age_ms) + "ms — 渲染进程疑似崩溃/冻结(扫描中心跳对账)";
    }
  } else {
    out.stale = false;
    if (stale) {
      out.line = TickOutcome::Line::Recovered;
      out.text = "webview heartbeat recovered (静默 " + std::to_string(out.age_ms) + "ms 后恢复)";
    }
  }
  return out;
}

}  // namespace orv::shell
