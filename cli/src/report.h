#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
  Node tree;
  std::vector<Node> greens;
};

// Decimal digits of an unsigned 128-bit value.
std::string u128_text(uint128 v);

// The Chinese text report, every line ended by a line feed.
std::string format_text_report(const Report& report, uint64_t top);

// The pretty JSON document, without the final line feed.
std::string format_json_report(const Report& report);

}  // namespace orv::cli
