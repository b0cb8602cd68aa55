/*
 * Reads the monotonic clock as nanoseconds, and ends the process at once without running exit
 * handlers.
 */
#include "platform/monotonic.h"

#include <time.h>

#include <cstdlib>

namespace orv::platform {

std::chrono::nanoseconds monotonic_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

void end_process(int code) { std::_Exit(code); }

}  // namespace orv::platform
