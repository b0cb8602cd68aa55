#include "report/report_text.h"

#include <ctime>

namespace orv::report {

std::string html_esc(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

void append_csv_field(std::string& out, std::string_view text) {
  if (text.find_first_of(",\"\n\r") == std::string_view::npos) {
    out.append(text);
    return;
  }
  out.push_back('"');
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

std::string csv_field(std::string_view text) {
  std::string out;
  append_csv_field(out, text);
  return out;
}

std::string local_time_text(std::chrono::system_clock::time_point t, const char* pattern) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  constexpr long kMaxOffset = 25L * 3600 + 59 * 60 + 59;
  bool ok = localtime_r(&secs, &tm) != nullptr && tm.tm_gmtoff >= -kMaxOffset && tm.tm_gmtoff <= kMaxOffset;
  if (!ok) {
    tm = std::tm{};
    if (gmtime_r(&secs, &tm) == nullptr) return {};
  }
  char buf[128];
  const size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

}  // namespace orv::report
