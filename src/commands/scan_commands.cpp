// start_scan, cancel_scan, set_paused, is_scanning, scan_heartbeat, the event pump, smoke_done.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "commands/commands.h"
#include "commands/log.h"
#include "ks_kit/logging.h"
#include "platform/clock.h"
#include "platform/dir_list.h"
#include "platform/files.h"
#include "platform/monotonic.h"

namespace orv::commands {
namespace {

constexpr auto kDumpReplace = nlohmann::json::error_handler_t::replace;

template <class T>
std::shared_ptr<T> required_state(const host::AppHandle& app, const char* type_name) {
  auto s = app.state<T>();
  if (!s) throw std::logic_error(std::string("state() called before manage() for ") + type_name);
  return s;
}

void cancel_locked(std::shared_ptr<scanner::ScanHandle>& handle) {
  if (handle) handle->cancel();
}

// A thread of a scan that cannot be started ends the program. It goes through the terminate
// hook, so the log says why ("panic: ...") before the process aborts.
[[noreturn]] void spawn_failed() noexcept {
  try {
    throw std::runtime_error("failed to spawn thread");
  } catch (...) {
    std::terminate();
  }
}

// The one SMOKE_RESULT line of a smoke run on standard output. The pump (after the final
// event) and smoke_done (the page's answer to it) race to end the program; whichever comes
// first writes its line, the other writes nothing. The line is written under the lock, so the
// loser never ends the process while the winner is half-way through it.
std::mutex g_smoke_out_mutex;
bool g_smoke_out_written = false;

void print_smoke_line_once(const std::string& line) {
  std::lock_guard lk(g_smoke_out_mutex);
  if (g_smoke_out_written) return;
  g_smoke_out_written = true;
  const std::string text = line + "\n";
  std::fflush(stdout);
  (void)platform::write_all(STDOUT_FILENO, text.data(), text.size());  // a failure changes nothing: the end is 0
}

}  // namespace

Status start_scan(const std::shared_ptr<host::AppHandle>& app, ScanState& scan, EpochState& epochs,
                  TreeState& trees, const std::string& path, const scanner::ScanOptions& options) {
  // One start at a time: the page's and the autoscan thread's starts must not interleave.
  std::lock_guard start_lock(scan.start_mutex);

  {
    std::lock_guard lk(scan.mutex);
    std::shared_ptr<scanner::ScanHandle> old = std::move(scan.handle);
    scan.handle.reset();
    cancel_locked(old);
  }

  // The path must name something, tested as the walk opens it (piece by piece when it is longer
  // than the system takes at once). A text with a NUL byte names nothing: the system would test
  // only what comes before it. A folder whose name is not UTF-8 comes back from the page as its
  // lossy text; the walk gets the real folder behind it.
  const std::optional<std::string> root = existing_path(path);
  if (!root) return Refusal{"路径不存在: " + path};

  const uint64_t epoch = epochs.epoch.fetch_add(1) + 1;
  log_info(kTarget, "start_scan path=" + *root + " epoch=" + std::to_string(epoch));

  auto tree = scanner::make_shared_tree(*root);
  {
    std::lock_guard lk(trees.mutex);
    trees.epoch = epoch;
    trees.tree = tree;
  }

  auto [tx, rx] = scanner::make_event_channel();
  try {
    std::thread([app, rx = std::move(rx), tree, epoch]() mutable {
      logging::run_guarded("event pump", [&] { run_pump(app, std::move(rx), tree, epoch); });
    }).detach();
  } catch (const std::system_error&) {
    spawn_failed();
  }

  std::shared_ptr<scanner::ScanHandle> handle;
  try {
    handle = scanner::start(*root, std::move(tx), tree, epoch, options);
  } catch (...) {
    std::terminate();  // the engine could not start its threads; the hook logs its text
  }
  {
    std::lock_guard lk(scan.mutex);
    scan.handle = std::move(handle);
    scan.epoch = epoch;
  }
  log_info(kTarget, "start_scan worker pool launched epoch=" + std::to_string(epoch));
  return std::nullopt;
}

void start_autoscan(const std::shared_ptr<host::AppHandle>& app, const std::string& path) {
  auto scan = required_state<ScanState>(*app, "orv::commands::ScanState");
  auto epochs = required_state<EpochState>(*app, "orv::commands::EpochState");
  auto trees = required_state<TreeState>(*app, "orv::commands::TreeState");
  auto smoke = required_state<SmokeMode>(*app, "orv::commands::SmokeMode");
  Status refused = start_scan(app, *scan, *epochs, *trees, path);
  if (!refused || !smoke->flag || !smoke->flag->load()) return;
  // Nobody else would ever end a smoke run whose scan never started.
  const std::string text = refused->text + "\n";
  std::fflush(stderr);
  (void)platform::write_all(STDERR_FILENO, text.data(), text.size());
  app->request_exit(2);
}

void cancel_scan(ScanState& scan) {
  std::lock_guard lk(scan.mutex);
  std::shared_ptr<scanner::ScanHandle> old = std::move(scan.handle);
  scan.handle.reset();
  cancel_locked(old);
}

nlohmann::json pause_event(uint64_t epoch, bool paused) {
  return {{"epoch", epoch}, {"paused", paused}, {"t", "pause"}};
}

void set_paused(host::AppHandle& app, ScanState& scan, bool paused) {
  std::lock_guard lk(scan.mutex);
  if (!scan.handle) return;
  scan.handle->set_paused(paused);
  // The pause lives in the walk, not in the page: a page loaded again learns it from this event.
  // Emitted under the lock, so the pages hear the changes in the order they were made.
  try {
    app.emit("scan_event", pause_event(scan.epoch, paused));
  } catch (...) {
    // A failed emission is dropped, as the pump's are.
  }
}

bool is_scanning(ScanState& scan) {
  std::lock_guard lk(scan.mutex);
  return scan.handle != nullptr;
}

void scan_heartbeat(HeartbeatState& hb, std::chrono::system_clock::time_point now) {
  hb.cell->store(platform::unix_ms(now));
}

void keep_scan_events_for_reload(std::vector<nlohmann::json>& kept, const nlohmann::json& event) {
  const auto epoch_of = [](const nlohmann::json& e) -> uint64_t {
    const auto it = e.find("epoch");
    return it != e.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
  };
  const auto kind = [](const nlohmann::json& e) -> std::string {
    const auto it = e.find("t");
    return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const auto is_pause = [&](const nlohmann::json& e) { return kind(e) == "pause"; };
  const uint64_t epoch = epoch_of(event);
  if (!kept.empty() && epoch < epoch_of(kept.front())) return;
  // Whether the event belongs to the kept scan, whose start was seen.
  const bool follows = !kept.empty() && epoch == epoch_of(kept.front()) && kind(kept.front()) == "start";
  if (is_pause(event)) {
    // Only a scan still going is paused: the pause is kept after the start while it holds.
    if (!follows) return;
    const std::string last = kind(kept.back());
    if (last == "done" || last == "cancel") return;
    kept.erase(std::remove_if(kept.begin() + 1, kept.end(), is_pause), kept.end());
    const auto paused = event.find("paused");
    if (paused != event.end() && *paused == true) kept.insert(kept.begin() + 1, event);
    return;
  }
  if (kind(event) == "start" || !follows) {
    kept = {event};
    return;
  }
  // The latest other event replaces the one before; the scan's end ends its pause.
  const bool ends = kind(event) == "done" || kind(event) == "cancel";
  const auto dropped = [&](const nlohmann::json& e) { return ends || !is_pause(e); };
  kept.erase(std::remove_if(kept.begin() + 1, kept.end(), dropped), kept.end());
  kept.push_back(event);
}

nlohmann::json smoke_result(const scanner::Event::Done& done) {
  nlohmann::json j = nlohmann::json::object();
  j["bytes"] = done.bytes;
  j["cancelled"] = done.cancelled;
  j["dirs"] = done.dirs;
  j["elapsed_ms"] = done.elapsed_ms;
  j["files"] = done.files;
  return j;
}

void run_pump(std::shared_ptr<host::AppHandle> app, scanner::EventReceiver events,
              std::shared_ptr<scanner::SharedTree> tree, uint64_t epoch) {
  while (std::optional<scanner::Event> ev = events.recv()) {
    try {
      app->emit("scan_event", ev->to_json());
    } catch (...) {
      // A failed emission is dropped; the pump goes on.
    }
    if (!ev->is_done()) continue;
    const scanner::Event::Done done = std::get<scanner::Event::Done>(ev->body);
    events.close();  // later sends of this scan's threads fail at once

    size_t tree_nodes;
    {
      std::lock_guard lk(tree->mutex);
      tree_nodes = tree->tree.node_count();
    }
    log_info(kTarget, "scan summary epoch=" + std::to_string(epoch) + " bytes=" + std::to_string(done.bytes) +
                          " files=" + std::to_string(done.files) + " dirs=" + std::to_string(done.dirs) +
                          " elapsed_ms=" + std::to_string(done.elapsed_ms) +
                          " cancelled=" + (done.cancelled ? "true" : "false") +
                          " tree_nodes=" + std::to_string(tree_nodes) +
                          " rss_mb=" + std::to_string(scanner::rss_mb()));

    auto smoke = required_state<SmokeMode>(*app, "orv::commands::SmokeMode");
    if (smoke->flag && smoke->flag->load()) {
      const std::string line = "SMOKE_RESULT " + smoke_result(done).dump(-1, ' ', false, kDumpReplace);
      log_info(kTarget, line);
      print_smoke_line_once(line);
      app->request_exit(0);
      return;
    }
    if (done.cancelled) return;
    if (!required_state<ExitAfterScan>(*app, "orv::commands::ExitAfterScan")->value) return;
    log_info(kTarget, "--exit-after-scan: 扫描正常完成,进程自动退出");
    app->request_exit(0);
    return;
  }
  // Every sender is gone without a final event: no summary, no exit.
}

void smoke_done(host::AppHandle& app, const nlohmann::json& stats) {
  const std::string line = "SMOKE_RESULT " + stats.dump(-1, ' ', false, kDumpReplace);
  log_info(kTarget, line);
  print_smoke_line_once(line);
  std::fflush(stdout);
  app.exit_immediately(0);
  platform::end_process(0);  // exit_immediately does not return; this only keeps the promise if it did
}

}  // namespace orv::commands
