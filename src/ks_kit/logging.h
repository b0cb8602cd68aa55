#pragma once
// Logging: one daily file (UTC date) in the log folder with a fixed line layout, 15 days of
// retention, a ring of the last 1000 kit lines and a hook that logs fatal errors.
//
// File line:  "YYYY-MM-DD HH:MM:SS.mmm  INFO orv_app::scan: message"
// Ring line:  "YYYY-MM-DD HH:MM:SS.mmm [level text] message"
//
// Events raised before `init` are dropped (kit calls print their line to stderr instead).

#include <chrono>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::logging {

enum class Level { Info = 0, Warn = 1, Error = 2 };

inline constexpr const char* kVersion = "0.9.8";

// Target names used by the program.
inline constexpr const char* kTargetApp = "orv_app";
inline constexpr const char* kTargetScan = "orv_app::scan";
inline constexpr const char* kTargetCommands = "orv_app::commands";
inline constexpr const char* kTargetFocus = "orv_app::focus";
inline constexpr const char* kTargetTrayMenu = "orv_app::tray_menu";
inline constexpr const char* kTargetLogging = "orv_app::logging";
inline constexpr const char* kTargetFrontend = "frontend";

// Never fails; later calls only create their folder and touch their own day file. Log files
// are opened without waiting and only when they are regular files: when the day file is
// anything else (a FIFO, a folder), the run keeps its lines in the ring only and says so once
// on stderr.
// `filter` is e.g. "orv_app=info,frontend=info".
void init(const std::string& dir, const std::string& name, const std::string& filter);

// The kit's own log call: ring line (stderr line before init), then an event with target
// orv_app::logging at WARN for exactly "WARN", ERROR for exactly "ERROR", else INFO.
void emit(std::string_view level_text, std::string_view msg);
void log_info(std::string_view msg);
void log_warn(std::string_view msg);
void log_error(std::string_view msg);

// The last n ring lines, oldest first (copies); empty before init.
std::vector<std::string> log_recent(size_t n);

// LOG_DIR / "<name>.log.<local date>"; nothing before init.
std::optional<std::string> current_log_file();
std::optional<std::string> log_dir();

// The leveled facility used by every module.
bool enabled(std::string_view target, Level level);
void event(Level level, std::string_view target, std::string_view msg);
inline void info(std::string_view target, std::string_view msg) { event(Level::Info, target, msg); }
inline void warn(std::string_view target, std::string_view msg) { event(Level::Warn, target, msg); }
inline void error(std::string_view target, std::string_view msg) { event(Level::Error, target, msg); }

// Writes out what is queued for the file, waiting at most `limit`. Called on every way out of
// the process (exit paths, the terminate hook).
void flush(std::chrono::milliseconds limit = std::chrono::milliseconds(1000));

// Logs "panic: <where>: <what>" at ERROR (target orv_app::logging) for the exception in flight.
void log_panic(std::string_view where, std::exception_ptr ex);

// Runs `body`; an exception that escapes it is logged as a panic and ends only this call
// (use it as the outermost frame of every thread body).
template <class F>
void run_guarded(std::string_view where, F&& body) noexcept {
  try {
    body();
  } catch (...) {
    try {
      log_panic(where, std::current_exception());
    } catch (...) {
    }
  }
}

}  // namespace orv::logging
