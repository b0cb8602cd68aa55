/*
 * Finds the local zone's offset from UTC in seconds at the given instant, daylight saving
 * included.
 */
#include "platform/clock.h"

#include <time.h>

namespace orv::platform {

std::optional<int64_t> local_utc_offset(SysTime t) {
  const time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm tmv;
  if (!::localtime_r(&secs, &tmv)) return std::nullopt;
  return static_cast<int64_t>(tmv.tm_gmtoff);
}

}  // namespace orv::platform
