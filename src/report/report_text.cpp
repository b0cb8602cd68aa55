#include "report/report_text.h"

#include <cstdint>
#include <ctime>

#include "platform/clock.h"

namespace orv::report {
namespace {

constexpr std::string_view kFsi = "\u2068";
constexpr std::string_view kPdi = "\u2069";

// The code point at `pos` of valid UTF-8 and its length in bytes (a stray byte counts alone).
char32_t code_point_at(std::string_view s, size_t pos, size_t& len) {
  const auto b = static_cast<unsigned char>(s[pos]);
  len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (pos + len > s.size()) len = 1;
  if (len == 1) return b;
  char32_t cp = b & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
  return cp;
}

// Right-to-left scripts (Arabic digits included) and the explicit marks, embeddings, overrides
// and isolates: what can reorder text.
bool reorders(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFE) ||
         (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

// Paragraph separators end every isolate.
bool ends_paragraph(char32_t c) {
  return c == '\n' || c == '\r' || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2029;
}

// One stretch without separators: as it is when nothing in it reorders; else FSI, the stretch,
// PDI, with an FSI more in front for each PDI of the stretch that would close ours and a PDI
// more after it for each isolate the stretch leaves open.
void append_isolated(std::string& out, std::string_view piece) {
  bool any = false;
  size_t open = 0, stray = 0;
  for (size_t pos = 0, len = 0; pos < piece.size(); pos += len) {
    const char32_t c = code_point_at(piece, pos, len);
    any = any || reorders(c);
    if (c >= 0x2066 && c <= 0x2068) {
      ++open;
    } else if (c == 0x2069) {
      if (open > 0) --open;
      else ++stray;
    }
  }
  if (!any) {
    out.append(piece);
    return;
  }
  for (size_t i = 0; i <= stray; ++i) out.append(kFsi);
  out.append(piece);
  for (size_t i = 0; i <= open; ++i) out.append(kPdi);
}

}  // namespace

std::string isolate_names(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 16);
  size_t start = 0;
  for (size_t pos = 0, len = 0; pos < path.size(); pos += len) {
    const char32_t c = code_point_at(path, pos, len);
    if (c != '/' && c != '\\' && !ends_paragraph(c)) continue;
    append_isolated(out, path.substr(start, pos - start));
    out.append(path.substr(pos, len));
    start = pos + len;
  }
  append_isolated(out, path.substr(start));
  return out;
}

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
