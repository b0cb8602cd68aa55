#pragma once
// The monotonic clock of timed spans, and leaving the process.

#include <chrono>

namespace orv::platform {

// Time since an arbitrary fixed point; never goes backwards.
std::chrono::nanoseconds monotonic_now();

// Ends the process with `code` at once, without static destructors. Flush first.
[[noreturn]] void end_process(int code);

}  // namespace orv::platform
