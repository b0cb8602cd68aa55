/*
 * Turns time points into civil dates and text with plain integer arithmetic. civil_at adds the
 * offset first, then splits the sum into a day number and a time of day; date_text and stamp_ms
 * print those fields through put. No state is kept between calls.
 */
#include "platform/clock.h"

#include <charconv>

namespace orv::platform {
namespace {

// Rounds down where / truncates toward zero: -1 by 86400000 gives -1, not 0, so times before 1970
// fall on the previous day. b must not be 0.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Width counts digits only and the sign comes before the padding: -5 at width 4 gives -0005.
// Longer numbers are not cut.
void put(std::string& s, int64_t v, int width) {
  char buf[24];
  const bool neg = v < 0;
  const auto r = std::to_chars(buf, buf + sizeof buf, neg ? -v : v);
  const int len = static_cast<int>(r.ptr - buf);
  if (neg) s.push_back('-');
  for (int i = len; i < width; ++i) s.push_back('0');
  s.append(buf, r.ptr);
}

// Civil date of a day number (days since 1970-01-01).
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Counts from 0000-03-01, which puts the leap day last in its year. Day 0 gives era 4, yoe 369,
  // doy 306 and mp 10, hence 1970-01-01 once January moves into the next year.
  z += 719468;
  const int64_t era = floor_div(z, 146097);
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

}  // namespace

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Day 1 of the month, then d - 1 days on (so a day past the month's end runs on).
  y -= m <= 2;
  const int64_t era = floor_div(y, 400);
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Days before the month in a year starting in March: May is month 2, and 308 / 5 gives 61, March
  // plus April.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468 + static_cast<int64_t>(d) - 1;
}

Civil civil_at(SysTime t, int64_t offset_s) {
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() +
                     offset_s * 1000;
  const int64_t days = floor_div(ms, 86400000);
  // Never negative, because days was rounded down: ms = -1 gives day -1 and 86399999, that is
  // 23:59:59.999.
  const int64_t in_day = ms - days * 86400000;
  Civil c{};
  civil_from_days(days, c.year, c.month, c.day);
  c.hour = static_cast<unsigned>(in_day / 3600000);
  c.minute = static_cast<unsigned>(in_day / 60000 % 60);
  c.second = static_cast<unsigned>(in_day / 1000 % 60);
  c.millis = static_cast<unsigned>(in_day % 1000);
  return c;
}

std::string date_text(SysTime t, int64_t offset_s) {
  const Civil c = civil_at(t, offset_s);
  std::string s;
  s.reserve(10);
  put(s, c.year, 4);
  s.push_back('-');
  put(s, c.month, 2);
  s.push_back('-');
  put(s, c.day, 2);
  return s;
}

std::string stamp_ms(SysTime t, int64_t offset_s) {
  const Civil c = civil_at(t, offset_s);
  std::string s = date_text(t, offset_s);
  s.push_back(' ');
  put(s, c.hour, 2);
  s.push_back(':');
  put(s, c.minute, 2);
  s.push_back(':');
  put(s, c.second, 2);
  s.push_back('.');
  put(s, c.millis, 3);
  return s;
}

uint64_t unix_ms(SysTime t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace orv::platform
