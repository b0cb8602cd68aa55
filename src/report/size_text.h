#pragma once
// The size text of the reports and of the console program: "1023 B", "1.2 KB", ... "16777216.0 TB".

#include <cstdint>
#include <string>

namespace orv::report {

std::string human_bytes(uint64_t bytes);

}  // namespace orv::report
