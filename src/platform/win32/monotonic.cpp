/*
 * Reads the performance counter as nanoseconds and ends the process on request.
 */
#include "platform/monotonic.h"

#include <windows.h>

namespace orv::platform {

std::chrono::nanoseconds monotonic_now() {
  static const LONGLONG freq = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    // The fallback to 1 keeps the divisions below from dividing by zero.
    return f.QuadPart > 0 ? f.QuadPart : 1;
  }();
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  // Whole seconds first, so the nanosecond product cannot overflow.
  const LONGLONG secs = now.QuadPart / freq;
  // At 10000000 ticks a second, 25000000 ticks give 2 seconds and a rest of 5000000, which is
  // 500000000 ns.
  const LONGLONG rest = now.QuadPart % freq;
  return std::chrono::seconds(secs) + std::chrono::nanoseconds(rest * 1000000000LL / freq);
}

void end_process(int code) { ::ExitProcess(static_cast<UINT>(code)); }

}  // namespace orv::platform
