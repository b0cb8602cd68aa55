#pragma once
// The command functions behind the dispatch. Each takes what the dispatch supplies (the
// application, the managed states, the calling window) and the page's arguments, and gives its
// result or a refusal text. The shell's autoscan thread calls start_scan directly.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/states.h"
#include "host/app_handle.h"
#include "scanner/children_page.h"
#include "scanner/event.h"
#include "scanner/walk.h"

namespace orv::commands {

// A refusal text for the page.
struct Refusal {
  std::string text;
};
template <class T>
using Result = std::variant<T, Refusal>;
// Nothing on success, else the refusal.
using Status = std::optional<Refusal>;

// ---- scans -----------------------------------------------------------------------------------

// Cancels the running scan, checks `path` ("路径不存在: " + path), takes the next epoch, installs
// a new tree, starts the event pump and the walk. `options` exist for tests.
Status start_scan(const std::shared_ptr<host::AppHandle>& app, ScanState& scan, EpochState& epochs,
                  TreeState& trees, const std::string& path, const scanner::ScanOptions& options = {});
// The shell's autoscan thread: start_scan with the registered states. In smoke mode a refused
// start ends the run: the refusal text goes to standard error and the program is asked to end
// with code 2. Otherwise a refusal is dropped.
void start_autoscan(const std::shared_ptr<host::AppHandle>& app, const std::string& path);

void cancel_scan(ScanState& scan);
// Pauses or resumes the latest scan and tells the pages so: a "scan_event" {"epoch", "paused",
// "t": "pause"} (pause_event), which also reaches a page loaded again (keep_scan_events_for_reload).
void set_paused(host::AppHandle& app, ScanState& scan, bool paused);
nlohmann::json pause_event(uint64_t epoch, bool paused);
bool is_scanning(ScanState& scan);
void scan_heartbeat(HeartbeatState& hb, std::chrono::system_clock::time_point now);

// The event pump of one scan: emits every event as "scan_event", then after the final one logs
// the summary and carries out smoke mode and --exit-after-scan. Runs on its own thread.
void run_pump(std::shared_ptr<host::AppHandle> app, scanner::EventReceiver events,
              std::shared_ptr<scanner::SharedTree> tree, uint64_t epoch);

// Which scan events a main page loaded again (its web process ended) is sent once more, given the
// ones kept so far and the next one emitted: the latest scan's "start", its "pause" while it is
// paused, and its latest other event, so the page shows that scan's path, status, pause and
// progress as before. Late events of a scan that another has replaced change nothing.
void keep_scan_events_for_reload(std::vector<nlohmann::json>& kept, const nlohmann::json& event);

// {"bytes":..,"cancelled":..,"dirs":..,"elapsed_ms":..,"files":..}
nlohmann::json smoke_result(const scanner::Event::Done& done);

// Logs "SMOKE_RESULT " + stats and prints that line unless the pump has printed its own, then
// ends the process with 0. A smoke run prints one SMOKE_RESULT line, whichever side is first.
[[noreturn]] void smoke_done(host::AppHandle& app, const nlohmann::json& stats);

// ---- children and export ---------------------------------------------------------------------

inline constexpr uint32_t kDefaultFileCap = 5000;
Result<scanner::ChildrenPage> list_children(TreeState& trees, uint64_t epoch, uint32_t idx,
                                            std::optional<uint32_t> cap);

// Writes Orvane-Report-<stamp>.csv and .html into the Documents folder; gives the HTML path.
// Existing files are never replaced: a taken pair of names moves on to "<name> (2)", (3), ...
Result<std::string> export_scan_report(host::AppHandle& app, TreeState& trees, uint64_t epoch,
                                       const std::string& lang);

// ---- utilities -------------------------------------------------------------------------------

void open_explorer(host::AppHandle& app, const std::string& path);
bool open_log_dir(host::AppHandle& app);
nlohmann::json load_user_rules(host::AppHandle& app);
void debug_log(const std::string& msg);
bool is_smoke_mode(const SmokeMode& smoke);
void tray_menu_action(host::AppHandle& app, host::WindowRef* caller, const std::string& action);

// The entry that the page's path text names: the text itself when it exists; otherwise, when it
// holds U+FFFD (what the page shows for bytes that are not UTF-8), the real path behind it, found
// one component at a time (a component that exists as written first, else the folder's first
// entry in bytewise order whose lossy text is the component); nothing when there is none.
std::optional<std::string> existing_path(const std::string& text);

// The parent folder of `path` for the file manager: the text without its last component and
// without trailing separators ("/" for a top-level item); empty when there is none.
std::string parent_folder(const std::string& path);

}  // namespace orv::commands
