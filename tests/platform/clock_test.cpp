/*
 * Checks the arithmetic between calendar dates, day numbers and text stamps on fixed moments, so
 * that the results do not hang on the machine's clock or zone. Only the local offset is asked of
 * the real clock, and there it is enough that one is found.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

namespace {

using namespace orv::platform;

SysTime ms(int64_t v) { return SysTime(std::chrono::milliseconds(v)); }

TEST(Clock, DayNumbersOfTheProlepticCalendar) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(days_from_civil(2026, 12, 17), 20804);
  EXPECT_EQ(days_from_civil(2021, 2, 31), days_from_civil(2021, 3, 3));  // runs on past the month
  EXPECT_EQ(days_from_civil(2020, 2, 30), days_from_civil(2020, 3, 1));
  EXPECT_EQ(days_from_civil(1, 1, 1), -719162);
}

TEST(Clock, StampsAndDatesWithAnOffset) {
  const int64_t t = (days_from_civil(2026, 12, 17) * 86400 + 19 * 3600 + 3 * 60) * 1000 + 123;
  EXPECT_EQ(stamp_ms(ms(t), 0), "2026-12-17 19:03:00.123");
  EXPECT_EQ(stamp_ms(ms(t), 5 * 3600), "2026-12-18 00:03:00.123");
  EXPECT_EQ(date_text(ms(t), -20 * 3600), "2026-12-16");
  // One millisecond before the epoch must round down to day -1; division that truncates toward
  // zero would give day 0.
  EXPECT_EQ(stamp_ms(ms(-1), 0), "1969-12-31 23:59:59.999");
  EXPECT_EQ(stamp_ms(ms(0), 0), "1970-01-01 00:00:00.000");
  const Civil c = civil_at(ms(t), 0);
  EXPECT_EQ(c.year, 2026);
  EXPECT_EQ(c.month, 12u);
  EXPECT_EQ(c.day, 17u);
  EXPECT_EQ(c.millis, 123u);
}

TEST(Clock, UnixMillisecondsNeverNegative) {
  EXPECT_EQ(unix_ms(ms(1999)), 1999u);
  EXPECT_EQ(unix_ms(ms(-5)), 0u);
  EXPECT_TRUE(local_utc_offset(std::chrono::system_clock::now()).has_value());
}

}  // namespace
