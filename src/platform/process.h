#pragma once
#include <cstdint>

namespace orv::platform {

// Resident memory of this process in bytes (from /proc/self/statm); 0 when it cannot be read.
uint64_t rss_bytes();

// Peak resident memory of this process in bytes (VmHWM); 0 when it cannot be read.
uint64_t peak_rss_bytes();

}  // namespace orv::platform
