#pragma once
// Text helpers shared by the HTML and CSV reports.

#include <chrono>
#include <string>
#include <string_view>

namespace orv::report {

// Escapes & < > and the double quote for HTML element content and quoted attribute values.
// The apostrophe is left as it is.
std::string html_esc(std::string_view text);

// A path as HTML text shows it, each of its names (the parts between "/" and "\\") that holds
// right-to-left letters or direction marks made a directional isolate of its own (FSI ... PDI), so
// it can reorder only itself, never the names after it or the text around the path. Other names
// are left as they are. `path` is UTF-8.
std::string isolate_names(std::string_view path);

// One CSV field: quoted (inner quotes doubled) when the text holds a comma, a double quote,
// LF or CR; otherwise unchanged.
std::string csv_field(std::string_view text);
void append_csv_field(std::string& out, std::string_view text);

// Local time of `t` formatted with strftime's `pattern` (e.g. "%Y-%m-%d %H:%M:%S"). Falls back to
// UTC when the local offset is unknown or beyond +-25:59:59; empty when formatting fails.
std::string local_time_text(std::chrono::system_clock::time_point t, const char* pattern);

}  // namespace orv::report
