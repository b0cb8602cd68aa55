#pragma once
// Wall-clock helpers: UTC offsets, civil dates and time stamps without <format> or chrono zones.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace orv::platform {

using SysTime = std::chrono::system_clock::time_point;

// The local UTC offset in seconds at `t`, or nothing when it cannot be determined.
std::optional<int64_t> local_utc_offset(SysTime t);

// Days since 1970-01-01 of a proleptic Gregorian date; a day past the month's end counts on
// into the next month (2021-02-31 is 2021-03-03).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d);

struct Civil {
  int64_t year;
  unsigned month, day, hour, minute, second, millis;
};

// The civil date and time of `t` shifted by `offset_s` seconds.
Civil civil_at(SysTime t, int64_t offset_s);

// "YYYY-MM-DD HH:MM:SS.mmm" of `t` shifted by `offset_s`.
std::string stamp_ms(SysTime t, int64_t offset_s);

// "YYYY-MM-DD" of `t` shifted by `offset_s`.
std::string date_text(SysTime t, int64_t offset_s);

// Milliseconds since the Unix epoch; 0 before it.
uint64_t unix_ms(SysTime t);

}  // namespace orv::platform
