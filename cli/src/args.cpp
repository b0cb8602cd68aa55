/*
 * Reads the arguments in one pass from left to right into an Options. Help or an unrecognised dash
 * argument ends the pass at once, so the first of these wins. Otherwise a path, the last one if
 * several are given, means Run and none means NoPath.
 */
#include "args.h"

#include <charconv>

namespace orv::cli {
namespace {

// Strips one plus sign, so "++5" fails the digit check. A value too big for T gives nullopt, as
// "4294967296" does for uint32_t.
template <typename T>
std::optional<T> parse_number(const std::string& text) {
  std::string_view s = text;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  T value{};
  const auto r = std::from_chars(s.data(), s.data() + s.size(), value, 10);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

const char* const kUsage =
    "Orvane CLI v0.9.8\n"
    "用法: orv-cli <path> [--json] [--depth N] [--top N]\n"
    "  <path>   要分析的目录或盘符\n"
    "  --json   JSON 输出(含树明细与全部绿标清单)\n"
    "  --depth  明细保留层级(默认 1,总量统计始终全树)\n"
    "  --top    文本输出每清单条数上限(默认 20)\n"
    "内置 37 条红绿规则 + exe 同目录 rules.json 用户规则;只看不删,全程本机。\n";

std::optional<uint32_t> parse_u32(const std::string& text) { return parse_number<uint32_t>(text); }
std::optional<uint64_t> parse_u64(const std::string& text) { return parse_number<uint64_t>(text); }

Options parse_args(const std::vector<std::string>& args) {
  Options o;
  bool have_path = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      o.action = Options::Action::Help;
      return o;
    }
    if (a == "--json") {
      o.json = true;
    } else if (a == "--depth") {
      o.depth = 1;
      if (i + 1 < args.size()) {
        // The next argument is consumed even if it is no number: "--depth --json" leaves depth at
        // 1 and JSON off.
        if (auto v = parse_u32(args[++i])) o.depth = *v;
      }
    } else if (a == "--top") {
      o.top = 20;
      if (i + 1 < args.size()) {
        if (auto v = parse_u64(args[++i])) o.top = *v;
      }
    } else if (!a.empty() && a.front() == '-') {
      o.action = Options::Action::Unknown;
      o.unknown = a;
      return o;
    } else {
      o.path = a;
      have_path = true;
    }
  }
  o.action = have_path ? Options::Action::Run : Options::Action::NoPath;
  return o;
}

}  // namespace orv::cli
