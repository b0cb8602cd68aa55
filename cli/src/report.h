#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "green_list.h"
#include "node.h"

namespace orv::cli {

using uint128 = unsigned __int128;

inline constexpr const char* kTool = "orvane-cli";
inline constexpr const char* kVersion = "0.9.8";

// Everything one run prints, in the order of the JSON document.
struct Report {
  std::string path;
  uint64_t total_bytes = 0;
  uint64_t files = 0;
  uint64_t dirs = 0;
  uint64_t denied = 0;
  uint128 elapsed_ms = 0;
  Node tree;  // its path is `path`
  GreenList greens;
};

// Appends a name, pattern, path or typed argument as the terminal is to show it: text that is
// not valid UTF-8 first made so (each ill-formed part U+FFFD, as names and paths are shown), then
// each control character (U+0000 to U+001F, U+007F to U+009F) as "\xHH" and each invisible
// format character that turns text around or breaks its line (the bidirectional controls U+061C,
// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069, the separators U+2028 and U+2029, and
// U+FEFF) as "\uHHHH", in lower-case hex, so that no text can move the cursor, set the
// terminal's title, start an escape sequence or turn its line around. Everything else is kept.
void append_shown(std::string& out, std::string_view text);

// Decimal digits of an unsigned 128-bit value.
std::string u128_text(uint128 v);

// Receives a printer's text in pieces, in order, as it is produced. The pieces are cut at
// arbitrary places; together they are the whole text.
using Sink = std::function<void(std::string_view)>;

// The Chinese text report, every line ended by a line feed.
void write_text_report(const Report& report, uint64_t top, const Sink& sink);

// The pretty JSON document followed by one line feed.
void write_json_report(const Report& report, const Sink& sink);

// The same texts collected whole; the JSON document without its final line feed.
std::string format_text_report(const Report& report, uint64_t top);
std::string format_json_report(const Report& report);

}  // namespace orv::cli
