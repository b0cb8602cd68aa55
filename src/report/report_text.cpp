#include "report/report_text.h"

#include <ctime>

#include "platform/clock.h"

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
  constexpr int64_t kMaxOffset = 25L * 3600 + 59 * 60 + 59;
  const auto local = platform::local_utc_offset(t);
  const int64_t offset = local && *local >= -kMaxOffset && *local <= kMaxOffset ? *local : 0;
  const platform::Civil c = platform::civil_at(t, offset);
  if (c.year < -2000000 || c.year > 2000000) return {};
  const int64_t days = platform::days_from_civil(c.year, c.month, c.day);
  std::tm tm{};
  tm.tm_year = static_cast<int>(c.year - 1900);
  tm.tm_mon = static_cast<int>(c.month) - 1;
  tm.tm_mday = static_cast<int>(c.day);
  tm.tm_hour = static_cast<int>(c.hour);
  tm.tm_min = static_cast<int>(c.minute);
  tm.tm_sec = static_cast<int>(c.second);
  tm.tm_wday = static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
  tm.tm_yday = static_cast<int>(days - platform::days_from_civil(c.year, 1, 1));
  char buf[128];
  const size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

}  // namespace orv::report
