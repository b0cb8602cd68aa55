/*
 * Checks which progress lines a scan writes to the log. Each scan runs in a forked child, which
 * sets up logging, flushes it and exits, so the parent's logging stays untouched. The parent then
 * reads the log file from a directory both share. Holding the root's listing keeps the scan alive
 * long enough for enough ticks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>

#include "fixture.h"
#include "ks_kit/logging.h"
#include "platform/clock.h"

namespace {

using namespace orv::scanner;

std::string today_file(const std::string& dir) {
  return dir + "/orvane.log." + orv::platform::date_text(std::chrono::system_clock::now(), 0);
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Runs a scan whose root listing is held until more than 25 progress events have arrived (at
// most a minute), and returns the number of progress events sent.
size_t held_scan(const std::string& root) {
  auto opt = orv::test::fast_options();
  opt.progress_interval = std::chrono::milliseconds(1);
  // Shared, since the hook runs on a scan thread and keeps its own reference.
  auto seen = std::make_shared<std::atomic<size_t>>(0);
  opt.before_list = [seen](const std::string&) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Lets go at the 31st event, safely past the 25th tick.
    while (seen->load() <= 30 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  auto [tx, rx] = make_event_channel();
  // The sender is moved away: one kept here would keep the loop below from ending.
  auto h = start(root, std::move(tx), make_shared_tree(root), 4, opt);
  size_t progress = 0;
  while (auto ev = rx.recv()) {  // until every sender is gone: late progress events count too
    if (std::holds_alternative<Event::Progress>(ev->body)) seen->store(++progress);
  }
  return progress;
}

TEST(WalkLog, ProgressLinesOnTheFirstTickAndEveryTwentyFifth) {
  // The "threadsafe" style would run the test again from its start in the child, with other
  // temporary directories than the parent reads.
  GTEST_FLAG_SET(death_test_style, "fast");
  orv::test::TempDir logs;
  orv::test::TempDir root;
  root.file("a", 3);
  // The child's memory is not the parent's, so the tick count comes back through a file.
  const std::string count_file = logs / "count";
  EXPECT_EXIT(
      {
        orv::logging::init(logs.path(), "orvane", "orv_app=info");
        const size_t n = held_scan(root.path());
        orv::logging::flush();
        std::ofstream(count_file) << n;
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  size_t ticks = 0;
  std::ifstream(count_file) >> ticks;
  ASSERT_GT(ticks, 25u);
  std::stringstream text;
  text << std::ifstream(today_file(logs.path())).rdbuf();
  // With 31 ticks, 1 + 31 / 25 = 2 lines: ticks 1 and 25.
  EXPECT_EQ(count(text.str(), " INFO orv_app::scan: progress bytes="), 1 + ticks / 25) << text.str();
  // The first tick comes before any folder is recorded.
  EXPECT_NE(text.str().find("  INFO orv_app::scan: progress bytes=0 files=0 dirs=0 done_dirs=0/1 tree_nodes=1 rss_mb="),
            std::string::npos);
}

TEST(WalkLog, NoProgressLinesWhenTheFilterRefusesScanInfo) {
  GTEST_FLAG_SET(death_test_style, "fast");
  orv::test::TempDir logs;
  orv::test::TempDir root;
  EXPECT_EXIT(
      {
        orv::logging::init(logs.path(), "orvane", "orv_app=info,orv_app::scan=warn");
        held_scan(root.path());
        orv::logging::flush();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::stringstream text;
  text << std::ifstream(today_file(logs.path())).rdbuf();
  // Proves that the log was written, so the missing progress lines are the filter's doing.
  EXPECT_NE(text.str().find("app start"), std::string::npos);
  EXPECT_EQ(text.str().find("progress"), std::string::npos);
}

}  // namespace
