#include "report/size_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

TEST(HumanBytes, UnitsRoundingAndLimits) {
  struct Case {
    uint64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1280, "1.2 KB"},  // exact tie 1.25 goes to the even digit
      {1536, "1.5 KB"},
      {1792, "1.8 KB"},  // exact tie 1.75 goes to the even digit
      {(1u << 20) - 1, "1024.0 KB"},  // the unit is chosen before rounding
      {1u << 20, "1.0 MB"},
      {uint64_t{1} << 40, "1.0 TB"},
      {uint64_t{1} << 50, "1024.0 TB"},
      {uint64_t{1} << 60, "1048576.0 TB"},
      {std::numeric_limits<uint64_t>::max(), "16777216.0 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(orv::report::human_bytes(c.bytes), c.text) << c.bytes;
}

}  // namespace
