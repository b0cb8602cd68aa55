#include "platform/path.h"
#include "platform/utf8.h"

#include <gtest/gtest.h>

namespace {

using orv::platform::is_valid_utf8;
using orv::platform::lossy_utf8;

TEST(LossyUtf8, KeepsValidTextAndReplacesEachBadSubpart) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"中文 ü", "中文 ü"},
      {"a\xFF" "b", "a" + fffd + "b"},
      {"\xC3", fffd},                         // truncated two-byte sequence
      {"\xE4\xB8", fffd},                     // truncated three-byte sequence: one subpart
      {"\xED\xA0\x80", fffd + fffd + fffd},   // encoded surrogate: each byte on its own
      {"\xC0\xAF", fffd + fffd},              // overlong
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"line\nbreak", "line\nbreak"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out);
    EXPECT_TRUE(is_valid_utf8(lossy_utf8(c.in)));
  }
}

#ifndef _WIN32  // the Windows build's join (backslash) is tested in listing_win32_test.cpp
TEST(PathJoin, AddsOneSeparatorUnlessPresent) {
  EXPECT_EQ(orv::platform::join("/home", "x"), "/home/x");
  EXPECT_EQ(orv::platform::join("/", "x"), "/x");
  EXPECT_EQ(orv::platform::join("/data/", "x"), "/data/x");
  EXPECT_EQ(orv::platform::join("", "x"), "/x");
}
#endif

}  // namespace
