#include "report/size_text.h"

#include <array>
#include <charconv>

namespace orv::report {

std::string human_bytes(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr std::array<const char*, 4> kUnits{"KB", "MB", "GB", "TB"};
  constexpr double kStep = 1.0 / 1024.0;  // exact, so each step is an exact division
  double x = static_cast<double>(bytes) * kStep;
  size_t unit = 0;
  while (x >= 1024.0 && unit + 1 < kUnits.size()) {
    x *= kStep;
    ++unit;
  }
  // to_chars rounds the exact binary value correctly, ties to even.
  std::array<char, 64> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, 1);
  std::string out(buf.data(), res.ptr);
  out.push_back(' ');
  out.append(kUnits[unit]);
  return out;
}

}  // namespace orv::report
