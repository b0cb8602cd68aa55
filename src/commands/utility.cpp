// open_explorer, open_log_dir, load_user_rules, debug_log, is_smoke_mode, tray_menu_action.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "commands/commands.h"
#include "commands/log.h"
#include "platform/dir_list.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/path_kind.h"
#include "platform/read_file.h"
#include "platform/utf8.h"

namespace orv::commands {
namespace {

// Nesting levels a rules file may use (the records need two).
constexpr int kMaxRulesDepth = 256;

// A rules file is a few kilobytes; a larger one is refused unread, as an invalid one is.
constexpr uint64_t kMaxRulesBytes = 1024 * 1024;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// The page knows a name that is not valid UTF-8 only by its lossy text (U+FFFD in place of the
// bad bytes). Finds the real path behind such a text, one component at a time: a component that
// exists as written is taken as it is, otherwise the first entry of the folder, in listing order
// (bytewise), whose lossy text is the component. Nothing when some component has no match.
std::optional<std::string> real_path_of(const std::string& text) {
  std::string real;
  if (!text.empty() && text.front() == platform::kSep) real.push_back(platform::kSep);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(platform::kSep, pos);
    if (end == std::string::npos) end = text.size();
    const std::string_view part = std::string_view(text).substr(pos, end - pos);
    pos = end + 1;
    if (part.empty()) continue;
    const auto joined = [&real](std::string_view name) {
      return real.empty() ? std::string(name) : platform::join(real, name);
    };
    std::string next = joined(part);
    if (platform::path_kind(next, /*follow_links=*/false) == platform::PathKind::none) {
      if (part.find(kReplacement) == std::string_view::npos) return std::nullopt;  // no other name fits
      std::vector<std::string> names = platform::entry_names(real.empty() ? "." : real);
      std::sort(names.begin(), names.end());
      const auto match = std::find_if(names.begin(), names.end(),
                                      [part](const std::string& n) { return platform::lossy_utf8(n) == part; });
      if (match == names.end()) return std::nullopt;
      next = joined(*match);
    }
    real = std::move(next);
  }
  return real;
}

}  // namespace

std::optional<std::string> existing_path(const std::string& text) {
  if (platform::entry_exists(text)) return text;
  // A text with a NUL byte names nothing: the system would see only what comes before it.
  if (text.find('\0') != std::string::npos || text.find(kReplacement) == std::string::npos) return std::nullopt;
  return real_path_of(text);
}

std::string parent_folder(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == platform::kSep) p.pop_back();
  const size_t slash = p.rfind(platform::kSep);
  if (slash == std::string::npos || p.size() <= 1) return {};  // "foo", "", "/"
  p.resize(slash);
  while (p.size() > 1 && p.back() == platform::kSep) p.pop_back();
  if (p.empty()) p.push_back(platform::kSep);  // "/foo" -> "/"
  return p;
}

void open_explorer(host::AppHandle& app, const std::string& path) {
  if (path.empty()) return;
  if (const std::optional<std::string> item = existing_path(path)) {
    // Select the item in its folder; the item itself is never opened or run.
    app.launcher().reveal_item(*item);
    return;
  }
  const std::string parent = parent_folder(path);
  // A text with a NUL byte names no folder: the system would see only what comes before it.
  if (parent.empty() || parent.find('\0') != std::string::npos) return;
  const std::string folder = existing_path(parent).value_or(parent);
  // Never hand a file to the opener.
  if (platform::path_kind(folder, /*follow_links=*/true) == platform::PathKind::other) return;
  app.launcher().open_folder(folder);
}

bool open_log_dir(host::AppHandle& app) {
  const std::optional<std::string> dir = app.log_dir();
  if (!dir) return false;
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);  // a failure shows when the folder is opened
  return app.launcher().open_folder(*dir);
}

nlohmann::json load_user_rules(host::AppHandle& app) {
  const nlohmann::json empty = nlohmann::json::array();
  const std::optional<std::string> dir = app.exe_dir();
  if (!dir) return empty;
  // Only a regular file is read: a folder or a pipe of that name gives no rules and never waits.
  const std::optional<std::string> text = platform::read_file(platform::join(*dir, "rules.json"), kMaxRulesBytes);
  if (!text) return empty;
  // A byte-order mark is refused (the JSON reader would skip it).
  if (text->size() >= 3 && text->compare(0, 3, "\xEF\xBB\xBF") == 0) return empty;
  // The reply is written out recursively, so a document nested deeper than any rules file needs
  // is refused rather than allowed to exhaust the stack.
  bool too_deep = false;
  const nlohmann::json::parser_callback_t depth_check = [&too_deep](int depth, nlohmann::json::parse_event_t,
                                                                     nlohmann::json&) {
    if (depth > kMaxRulesDepth) too_deep = true;
    return true;
  };
  nlohmann::json j = nlohmann::json::parse(*text, depth_check, /*allow_exceptions=*/false);
  if (too_deep || j.is_discarded() || !j.is_array()) return empty;
  return j;
}

void debug_log(const std::string& msg) { log_info("frontend", msg); }

bool is_smoke_mode(const SmokeMode& smoke) { return smoke.flag && smoke.flag->load(); }

void tray_menu_action(host::AppHandle& app, host::WindowRef* caller, const std::string& action) {
  if (caller) (void)caller->hide();
  if (action == "quit") {
    app.request_exit(0);
  } else if (action == "prefs") {
    app.show_and_focus("main");
    try {
      app.emit("open-settings", nullptr);
    } catch (...) {
    }
  }
}

}  // namespace orv::commands
