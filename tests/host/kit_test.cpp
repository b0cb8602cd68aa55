#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

#include "fake_host.h"
#include "host/pending_geometry.h"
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
    w->visible = true;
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
  w->visible = true;
  w->size = {210, 108};
  w->pos = {1700, 900};
  EXPECT_EQ(resize_tray_menu(*w, 210, 100, instant()), std::nullopt);
  EXPECT_EQ(host.log->take(), (std::vector<std::string>{"outer_size", "outer_position", "scale_factor",
                                                        "set_size(210,100)", "set_position(1700,908)"}));
  FakeHost h2;
  auto w2 = h2.add("tray-menu");
  w2->visible = true;
  w2->size = {210, 108};
  EXPECT_EQ(resize_tray_menu(*w2, -5, 1e12, instant()), std::nullopt);
  EXPECT_TRUE(contains(h2.log->take(), "set_size(1,4096)"));
  FakeHost h3;
  auto w3 = h3.add("tray-menu");
  EXPECT_TRUE(resize_tray_menu(*w3, std::nan(""), 100, instant()).has_value());
  EXPECT_FALSE(contains(h3.log->take(), "set_size"));
}

TEST(TrayMenu, AHiddenPopUpIsNeitherResizedNorMovedByAFit) {
  // The page measures 0 px while it is not laid out: a hidden fit to 2 px would have the next show
  // placed for a 2 px window and then moved up by the real height.
  FakeHost host;
  auto w = host.add("tray-menu");
  w->size = {210, 108};
  TRAY_WEBVIEW_TOUCH.store(0);
  EXPECT_EQ(resize_tray_menu(*w, 210, 2, instant(555)), std::nullopt);
  EXPECT_EQ(TRAY_WEBVIEW_TOUCH.load(), 555);  // still the page's heartbeat
  auto ops = host.log->take();
  EXPECT_FALSE(contains(ops, "set_size"));
  EXPECT_FALSE(contains(ops, "set_position"));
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
  ASSERT_EQ(host->created.size(), 1u);
  EXPECT_TRUE(host->created[0].own_web_process);  // not the process that stopped answering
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

// ---- tray pop-up: a window that takes its size late -------------------------------------------

namespace {

// A window as a display server shows it: a move or resize takes effect only when the window
// reports it (confirm()), and meanwhile the host answers with the pending request, as the GTK host
// does. Logical pixels inside, physical at the interface.
class LaggingWindow : public FakeWindow {
 public:
  LaggingWindow(std::shared_ptr<OpLog> log, double s, int x, int y, int w, int h)
      : FakeWindow("tray-menu", std::move(log)), shown_{x, y, w, h}, asked_(shown_) {
    scale = s;
    visible = true;
  }
  void wait(std::int64_t us) { now_us_ += us; }
  std::vector<int> moves;  // the physical top of every move asked for

  host::OpResult<host::PhysSize> outer_size() override {
    auto [w, h] = pending_.size(shown_[2], shown_[3], now_us_);
    return host::OpResult<host::PhysSize>::ok({w * scale, h * scale});
  }
  host::OpResult<host::PhysPos> outer_position() override {
    auto [x, y] = pending_.position(shown_[0], shown_[1], now_us_);
    return host::OpResult<host::PhysPos>::ok({x * scale, y * scale});
  }
  host::OpError set_size(double w, double h) override {
    asked_[2] = static_cast<int>(std::lround(w));
    asked_[3] = static_cast<int>(std::lround(h));
    pending_.resized(asked_[2], asked_[3], now_us_);
    return std::nullopt;
  }
  host::OpError set_position(int x, int y) override {
    moves.push_back(y);
    asked_[0] = static_cast<int>(x / scale);
    asked_[1] = static_cast<int>(y / scale);
    pending_.moved(asked_[0], asked_[1], now_us_);
    return std::nullopt;
  }
  // The display server carries the requests out and the window reports its new figures.
  void confirm() {
    shown_ = asked_;
    pending_.configured(shown_[0], shown_[1], shown_[2], shown_[3], now_us_);
  }

 private:
  std::array<int, 4> shown_, asked_;
  host::PendingGeometry pending_;
  std::int64_t now_us_ = 1'000'000;
};

}  // namespace

TEST(TrayMenu, FitsBeforeTheWindowTakesItsSizeMoveItOnce) {
  for (double scale : {1.0, 1.25, 2.0}) {
    SCOPED_TRACE(scale);
    auto log = std::make_shared<OpLog>();
    LaggingWindow w(log, scale, 1000, 500, 210, 108);
    // The page fits twice (fit hook and its size observer) before the first size is taken.
    EXPECT_EQ(resize_tray_menu(w, 210, 101, instant()), std::nullopt);
    EXPECT_EQ(resize_tray_menu(w, 210, 101, instant()), std::nullopt);
    ASSERT_EQ(w.moves.size(), 1u);
    EXPECT_EQ(w.moves[0], to_pixel(500 * scale + (108 - 101) * scale));
    w.confirm();
    EXPECT_EQ(resize_tray_menu(w, 210, 101, instant()), std::nullopt);
    EXPECT_EQ(w.moves.size(), 1u);
    // A real change of height after that moves it again, from where it now is.
    EXPECT_EQ(resize_tray_menu(w, 210, 90, instant()), std::nullopt);
    ASSERT_EQ(w.moves.size(), 2u);
    EXPECT_EQ(w.moves[1], to_pixel(static_cast<int>(w.moves[0] / scale) * scale + 11 * scale));
  }
}

TEST(TrayMenu, AFitLongAfterTheShowKeepsTheBottomEdgeOfThePlacement) {
  // The pop-up is placed and shown while the window manager is busy; the page's fit comes a second
  // later, before the window manager has taken the window up (it still reads as 0,0).
  auto log = std::make_shared<OpLog>();
  LaggingWindow w(log, 1.0, 0, 0, 210, 108);
  EXPECT_EQ(w.set_position(1706, 16), std::nullopt);
  w.wait(1'000'000);
  EXPECT_EQ(resize_tray_menu(w, 210, 101, instant()), std::nullopt);
  ASSERT_EQ(w.moves.size(), 2u);
  EXPECT_EQ(w.moves[1], 16 + 7);
}

TEST(PendingGeometry, RequestsAnswerUntilShownOrHeldTooLong) {
  constexpr auto kHold = host::PendingGeometry::kHoldUs;
  host::PendingGeometry g;
  g.moved(10, 20, 0);
  g.resized(210, 101, 0);
  EXPECT_EQ(g.position(0, 0, 1000), std::make_pair(10, 20));
  EXPECT_EQ(g.size(210, 108, 1000), std::make_pair(210, 101));
  // A report of other figures (the window manager's earlier state) leaves the requests pending.
  g.configured(0, 0, 210, 108, 1500);
  EXPECT_EQ(g.size(210, 108, 2000), std::make_pair(210, 101));
  // The window shows the size: from then on its own figures count.
  g.configured(0, 0, 210, 101, 2500);
  EXPECT_EQ(g.size(210, 99, 3000), std::make_pair(210, 99));
  EXPECT_EQ(g.position(0, 0, 3000), std::make_pair(10, 20));
  // A request the window never shows stops counting the hold time after the first other report.
  EXPECT_EQ(g.position(0, 0, 1500 + kHold - 1), std::make_pair(10, 20));
  EXPECT_EQ(g.position(5, 6, 1500 + kHold), std::make_pair(5, 6));
  EXPECT_EQ(g.position(7, 8, 0), std::make_pair(7, 8));
}

TEST(PendingGeometry, AWindowManagerThatHasNotAnsweredYetLeavesTheRequestPending) {
  constexpr auto kHold = host::PendingGeometry::kHoldUs;
  constexpr auto kMax = host::PendingGeometry::kMaxHoldUs;
  // Shown and placed while the window manager is busy: for a second nothing is reported, and the
  // window itself still reads as the top-left corner it was made at.
  host::PendingGeometry g;
  g.moved(1706, 16, 0);
  EXPECT_EQ(g.position(0, 0, 2 * kHold), std::make_pair(1706, 16));
  // Its first report comes late; the hold runs from there.
  g.configured(0, 0, 210, 108, 2 * kHold);
  EXPECT_EQ(g.position(0, 0, 3 * kHold - 1), std::make_pair(1706, 16));
  EXPECT_EQ(g.position(0, 0, 3 * kHold), std::make_pair(0, 0));
  // A window manager that never answers at all is waited for kMaxHoldUs at most.
  g.resized(210, 101, 0);
  EXPECT_EQ(g.size(210, 108, kMax - 1), std::make_pair(210, 101));
  EXPECT_EQ(g.size(210, 108, kMax), std::make_pair(210, 108));
}

// ---- tray pop-up: a thread that cannot be started ------------------------------------------------

TEST(TrayMenuDeathTest, AThreadThatCannotStartEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Timing t = instant();
  t.spawn = [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  EXPECT_EXIT(
      {
        auto host = std::make_shared<FakeHost>();
        host->add("tray-menu");
        show_tray_menu(host, TRAY_MENU_CONFIG, t);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(101), "failed to spawn thread");
  EXPECT_EXIT(
      {
        recover_tray_menu_async(std::make_shared<FakeHost>(), TRAY_MENU_CONFIG, t);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(101), "failed to spawn thread");
}
