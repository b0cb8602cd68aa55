#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "fake_host.h"
#include "ks_kit/focus.h"
#include "ks_kit/tray_menu.h"

using namespace orv;
using namespace orv::testing;
using namespace orv::tray_menu;

namespace {

bool contains(const std::vector<std::string>& lines, const std::string& needle) {
  for (const auto& l : lines)
    if (l.find(needle) != std::string::npos) return true;
  return false;
}
int count(const std::vector<std::string>& lines, const std::string& needle) {
  int n = 0;
  for (const auto& l : lines)
    if (l.find(needle) != std::string::npos) ++n;
  return n;
}

Timing instant(std::int64_t now = 1000) {
  Timing t;
  t.now_ms = [now] { return now; };
  t.sleep = [](std::chrono::milliseconds) {};
  t.watch_delay = std::chrono::milliseconds(0);
  return t;
}

}  // namespace

// ---- focus --------------------------------------------------------------------------------------

TEST(Focus, MissingWindowWarnsOnceAndTouchesNothing) {
  LogCapture cap;
  FakeHost host;
  host.add("other");
  focus::show_and_focus(host, "main");
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" WARN orv_app::focus: focus: window `main` not found"), std::string::npos) << lines[0];
  EXPECT_TRUE(host.log->take().empty());
}

TEST(Focus, StepsInOrderAndOnTopRestored) {
  struct Case {
    bool on_top;
    bool query_fails;
    std::set<std::string> failing;
    bool want_on_top;
  } cases[] = {
      {false, false, {}, false},
      {true, false, {}, true},
      {true, true, {}, false},  // an unanswered query counts as not on top
      {false, false, {"show", "unminimize", "set_focus", "set_skip_taskbar(true)"}, false},
  };
  for (const auto& c : cases) {
    FakeHost host;
    auto w = host.add("main");
    w->on_top = c.on_top;
    w->failing = c.failing;
    if (c.query_fails) w->failing.insert("is_always_on_top");
    focus::show_and_focus(host, "main");
    std::vector<std::string> want = {"is_always_on_top",
                                     "show",
                                     "unminimize",
                                     "set_focus",
                                     "set_always_on_top(true)",
                                     "set_focus",
                                     c.want_on_top ? "set_always_on_top(true)" : "set_always_on_top(false)",
                                     "set_skip_taskbar(true)",
                                     "set_skip_taskbar(false)"};
    EXPECT_EQ(host.log->take(), want);
    EXPECT_EQ(w->on_top, c.want_on_top);
    EXPECT_FALSE(w->skip_taskbar);
  }
}

// ---- tray pop-up: pure steps ----------------------------------------------------------------------

TEST(TrayMenu, PlacementAtTheCursor) {
  const host::MonitorInfo m1{0, 0, 1920, 1080, 1};
  struct Case {
    const char* name;
    host::PhysPos cursor;
    std::optional<host::MonitorInfo> mon;
    std::optional<host::PhysSize> outer;
    Placement want;
  } cases[] = {
      {"bottom-right tray", {1800, 1060}, m1, host::PhysSize{210, 101}, {1706, 951}},
      {"room on both axes", {100, 100}, m1, host::PhysSize{210, 101}, {100, 100}},
      {"exactly at the right edge stays", {1710, 100}, m1, host::PhysSize{210, 101}, {1710, 100}},
      {"one past the right edge flips", {1711, 100}, m1, host::PhysSize{210, 101}, {1706, 100}},
      {"exactly at the bottom limit stays", {100, 931}, m1, host::PhysSize{210, 101}, {100, 931}},
      {"one past the bottom limit flips", {100, 932}, m1, host::PhysSize{210, 101}, {100, 823}},
      {"no monitor: the cursor", {1800, 1060}, std::nullopt, host::PhysSize{210, 101}, {1800, 1060}},
      {"size unknown: record × scale", {1800, 1060}, m1, std::nullopt, {1706, 944}},
      // 1.5: bottom limit 72 px above the edge; record size 315 × 162.
      {"scale 1.5", {2800, 1600}, host::MonitorInfo{0, 0, 2880, 1620, 1.5}, std::nullopt, {2561, 1430}},
      {"scale 1.25", {2300, 1300}, host::MonitorInfo{0, 0, 2400, 1350, 1.25}, std::nullopt, {2134, 1157}},
      {"scale 2", {3800, 2100}, host::MonitorInfo{0, 0, 3840, 2160, 2}, std::nullopt, {3416, 1876}},
      {"second monitor", {3700, 1000}, host::MonitorInfo{1920, 0, 1920, 1080, 1}, host::PhysSize{210, 101},
       {3626, 891}},
      {"monitor left of the origin", {-50, 10}, host::MonitorInfo{-1920, 0, 1920, 1080, 1}, host::PhysSize{210, 101},
       {-214, 10}},
  };
  for (const auto& c : cases) {
    Placement p = place_popup(c.cursor, c.mon, c.outer, TRAY_MENU_CONFIG);
    EXPECT_EQ(p.x, c.want.x) << c.name;
    EXPECT_EQ(p.y, c.want.y) << c.name;
  }
}

TEST(TrayMenu, PixelConversion) {
  EXPECT_EQ(to_pixel(12.9), 12);
  EXPECT_EQ(to_pixel(-12.9), -12);
  EXPECT_EQ(to_pixel(std::nan("")), 0);
  EXPECT_EQ(to_pixel(1e300), std::numeric_limits<int>::max());
  EXPECT_EQ(to_pixel(-1e300), std::numeric_limits<int>::min());
  EXPECT_EQ(to_pixel(std::numeric_limits<double>::infinity()), std::numeric_limits<int>::max());
}

TEST(TrayMenu, ResizeKeepsTheBottomEdge) {
  EXPECT_EQ(keep_bottom_y(101, 101, 1, 500), std::nullopt);
  EXPECT_EQ(keep_bottom_y(135, 100, 1.25, 500), 510);  // 8 logical smaller at 1.25: 10 physical down
  EXPECT_EQ(keep_bottom_y(100.5, 100, 1, 500), std::nullopt);  // |Δ| = 0.5 moves nothing
  EXPECT_EQ(keep_bottom_y(101, 100, 1, 500), 501);
  EXPECT_EQ(keep_bottom_y(100, 120, 2, 500), 360);
}

TEST(TrayMenu, StaleDecision) {
  EXPECT_TRUE(is_stale(999, 1000, 3, 3));
  EXPECT_FALSE(is_stale(1000, 1000, 3, 3));
  EXPECT_FALSE(is_stale(1200, 1000, 3, 3));
  EXPECT_FALSE(is_stale(0, 1000, 4, 3));
}

// ---- tray pop-up: with a fake host ----------------------------------------------------------------

TEST(TrayMenu, ResizeFailuresStillCountAsHeartbeat) {
  for (const char* failing : {"outer_size", "outer_position", "scale_factor", "set_size"}) {
    FakeHost host;
    auto w = host.add("tray-menu");
    w->failing = {failing};
    TRAY_WEBVIEW_TOUCH.store(0);
    auto err = resize_tray_menu(*w, 210, 90, instant(777));
    EXPECT_TRUE(err.has_value()) << failing;
    EXPECT_EQ(TRAY_WEBVIEW_TOUCH.load(), 777) << failing;
  }
}

TEST(TrayMenu, ResizeClampsPageSizesAndMovesTheTop) {
  FakeHost host;
  auto w = host.add("tray-menu");
  w->size = {210, 108};
  w->pos = {1700, 900};
  EXPECT_EQ(resize_tray_menu(*w, 210, 100, instant()), std::nullopt);
  EXPECT_EQ(host.log->take(), (std::vector<std::string>{"outer_size", "outer_position", "scale_factor",
                                                        "set_size(210,100)", "set_position(1700,908)"}));
  FakeHost h2;
  auto w2 = h2.add("tray-menu");
  w2->size = {210, 108};
  EXPECT_EQ(resize_tray_menu(*w2, -5, 1e12, instant()), std::nullopt);
  EXPECT_TRUE(contains(h2.log->take(), "set_size(1,4096)"));
  FakeHost h3;
  auto w3 = h3.add("tray-menu");
  EXPECT_TRUE(resize_tray_menu(*w3, std::nan(""), 100, instant()).has_value());
  EXPECT_FALSE(contains(h3.log->take(), "set_size"));
}

TEST(TrayMenu, PositionAndShowReportsEachFailureAndGoesOn) {
  LogCapture cap;
  FakeHost host;
  auto w = host.add("tray-menu");
  w->failing = {"set_position", "show", "set_focus"};
  position_and_show_tray_menu(host, *w, TRAY_MENU_CONFIG);
  auto lines = cap.lines();
  EXPECT_TRUE(contains(lines, "ERROR orv_app::tray_menu: tray-menu set_position failed: set_position failed"));
  EXPECT_TRUE(contains(lines, "tray-menu show failed: "));
  EXPECT_TRUE(contains(lines, "tray-menu set_focus failed: "));

  LogCapture cap2;
  FakeHost h2;
  auto w2 = h2.add("tray-menu");
  h2.cursor.reset();
  position_and_show_tray_menu(h2, *w2, TRAY_MENU_CONFIG);
  EXPECT_EQ(count(cap2.lines(), "tray-menu cursor_position failed: no pointer"), 1);
  EXPECT_TRUE(h2.log->take().empty());
  EXPECT_FALSE(w2->visible);
}

TEST(TrayMenu, PlacedOnTheMonitorUnderTheCursor) {
  FakeHost host;
  auto w = host.add("tray-menu");
  w->monitor = host::MonitorInfo{0, 0, 1920, 1080, 1};  // where the pop-up was created
  host.monitor = host::MonitorInfo{1920, 0, 1920, 1080, 1};
  host.cursor = host::PhysPos{3800, 1060};
  position_and_show_tray_menu(host, *w, TRAY_MENU_CONFIG);
  EXPECT_EQ(w->pos.x, 3840 - 210 - 4);
  EXPECT_EQ(w->pos.y, 1060 - 101 - 8);
  host.monitor.reset();  // unknown under the cursor: the window's own monitor
  host.cursor = host::PhysPos{1800, 1060};
  position_and_show_tray_menu(host, *w, TRAY_MENU_CONFIG);
  EXPECT_EQ(w->pos.x, 1706);
}

TEST(TrayMenu, RecreateWaitsForTheOldWindowThenBuilds) {
  FakeHost host;
  auto old = host.add("tray-menu");
  int polls = 0;
  Timing t = instant();
  t.sleep = [&](std::chrono::milliseconds) {
    if (++polls == 3) host.remove("tray-menu");
  };
  std::uint64_t gen = TRAY_MENU_GEN.load();
  auto r = recreate_tray_menu_sync(host, TRAY_MENU_CONFIG, t);
  ASSERT_TRUE(r) << r.error;
  EXPECT_EQ(polls, 3);
  EXPECT_EQ(TRAY_MENU_GEN.load(), gen + 1);
  EXPECT_NE(host.find_window("tray-menu").get(), old.get());
}

TEST(TrayMenu, RecreateGivesUpAfterAHundredPolls) {
  LogCapture cap;
  FakeHost host;
  auto old = host.add("tray-menu");
  old->failing = {"destroy"};
  int polls = 0;
  Timing t = instant();
  t.sleep = [&](std::chrono::milliseconds d) {
    EXPECT_EQ(d.count(), 10);
    ++polls;
  };
  std::uint64_t gen = TRAY_MENU_GEN.load();
  auto r = recreate_tray_menu_sync(host, TRAY_MENU_CONFIG, t);
  EXPECT_FALSE(r);
  EXPECT_EQ(polls, 100);
  EXPECT_EQ(TRAY_MENU_GEN.load(), gen);
  EXPECT_EQ(count(cap.lines(), "tray-menu destroy failed: destroy failed"), 1);
  host.ui_thread = true;
  EXPECT_FALSE(recreate_tray_menu_sync(host, TRAY_MENU_CONFIG, t));
}

TEST(TrayMenu, StalePageIsRecreatedOnceAndShown) {
  LogCapture cap;
  auto host = std::make_shared<FakeHost>();
  auto w = host->add("tray-menu");
  w->on_destroy = [h = host.get()] { h->remove("tray-menu"); };
  TRAY_WEBVIEW_TOUCH.store(0);
  std::uint64_t gen = TRAY_MENU_GEN.load();
  show_tray_menu(host, TRAY_MENU_CONFIG, instant(5000));
  for (int i = 0; i < 200 && TRAY_MENU_GEN.load() == gen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (int i = 0; i < 200 && !contains(cap.lines(), "recreated after webview failure"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto lines = cap.lines();
  EXPECT_EQ(count(lines, "INFO orv_app::tray_menu: show_tray_menu invoked"), 1);
  EXPECT_EQ(count(lines, "ERROR orv_app::tray_menu: tray-menu webview stale (no heartbeat since show at 5000), recreating window"), 1);
  EXPECT_EQ(count(lines, "INFO orv_app::tray_menu: tray-menu window recreated after webview failure"), 1);
  EXPECT_EQ(TRAY_MENU_GEN.load(), gen + 1);
  auto fresh = std::static_pointer_cast<FakeWindow>(host->find_window("tray-menu"));
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh.get(), w.get());
  EXPECT_TRUE(fresh->visible);
  EXPECT_EQ(host->creates.load(), 1);
  EXPECT_TRUE(contains(host->log->take(), std::string("eval:") + kFitHookScript));
}

TEST(TrayMenu, AnsweringPageStaysSilent) {
  LogCapture cap;
  auto host = std::make_shared<FakeHost>();
  host->add("tray-menu");
  TRAY_WEBVIEW_TOUCH.store(6000);  // the page answered after the show at 5000
  Timing t = instant(5000);
  std::atomic<bool> slept{false};
  t.sleep = [&](std::chrono::milliseconds) { slept = true; };
  show_tray_menu(host, TRAY_MENU_CONFIG, t);
  for (int i = 0; i < 200 && !slept; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(contains(cap.lines(), "stale"));
  EXPECT_EQ(host->creates.load(), 0);

  LogCapture cap2;
  auto none = std::make_shared<FakeHost>();
  show_tray_menu(none, TRAY_MENU_CONFIG, instant());
  EXPECT_TRUE(contains(cap2.lines(), "WARN orv_app::tray_menu: tray-menu window `tray-menu` not found"));
}
