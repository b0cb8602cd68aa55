#include "platform/clock.h"

#include <windows.h>

namespace orv::platform {

// The offset of the local time zone at `t`, with the daylight-saving rules of t's year.
std::optional<int64_t> local_utc_offset(SysTime t) {
  // FILETIME counts 100 ns ticks since 1601-01-01.
  constexpr int64_t kEpochTicks = 116444736000000000LL;
  const int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  const int64_t ticks = secs * 10000000LL + kEpochTicks;
  if (ticks < 0) return std::nullopt;
  FILETIME utc_ft{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32)};
  SYSTEMTIME utc, local;
  FILETIME local_ft;
  if (!::FileTimeToSystemTime(&utc_ft, &utc) || !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
      !::SystemTimeToFileTime(&local, &local_ft)) {
    return std::nullopt;
  }
  const int64_t local_ticks =
      static_cast<int64_t>((static_cast<uint64_t>(local_ft.dwHighDateTime) << 32) | local_ft.dwLowDateTime);
  return (local_ticks - ticks) / 10000000LL;
}

}  // namespace orv::platform
