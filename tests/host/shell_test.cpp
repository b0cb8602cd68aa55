/*
 * Feeds the shell's decision functions plain values and checks what they return, mostly through
 * tables with one row per rule. State that must outlast one call, such as the once flag of the
 * startup scan or the watchdog's stale flag, is passed in by the caller, so each case sets its own
 * starting point. The window-closing test works on a fake host, and real threads appear where a
 * race or a thread's own attributes are the subject.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>
#include <thread>

#include "fake_host.h"
#include "shell.h"

using namespace orv;
using namespace orv::shell;

// An option that takes a value takes the next argument whatever it looks like: "--smoke
// --exit-after-scan" yields the smoke path "--exit-after-scan" and leaves exit_after false. A bare
// argument and --autoscan write the same field and the last one wins, so "--autoscan /x /y" gives
// "/y". Unknown arguments with two dashes are skipped, while "-x" and "-" count as paths.
TEST(CommandLine, Table) {
  using O = std::optional<std::string>;
  struct Case {
    std::vector<std::string> args;
    // Unset and empty differ: the row with one empty argument expects a path that is present but
    // empty.
    O smoke, autoscan;
    bool exit_after;
    // Set when --smoke comes last with no value. A path from an earlier --smoke survives that, as
    // the "/a" row shows.
    bool smoke_without_path = false;
  } cases[] = {
      {{}, {}, {}, false},
      {{"/data"}, {}, "/data", false},
      {{"a", "b"}, {}, "b", false},
      {{"--autoscan", "/x", "/y"}, {}, "/y", false},
      {{"/y", "--autoscan", "/x"}, {}, "/x", false},
      {{"--smoke"}, {}, {}, false, true},
      {{"--smoke", "/a", "--smoke"}, "/a", {}, false, true},
      {{"/a", "--smoke"}, {}, "/a", false, true},
      {{"--autoscan"}, {}, {}, false},
      {{"--smoke", "--exit-after-scan"}, "--exit-after-scan", {}, false},
      {{"--verbose", "/"}, {}, "/", false},
      {{"-x"}, {}, "-x", false},
      {{""}, {}, "", false},
      {{"--SMOKE", "/c"}, {}, "/c", false},
      {{"--smoke", "/a", "--smoke", "/b"}, "/b", {}, false},
      {{"--exit-after-scan=1"}, {}, {}, false},
      {{"--autoscan", "/p", "--exit-after-scan"}, {}, "/p", true},
      {{"--smoke", "/s", "--autoscan", "/a", "-"}, "/s", "-", false},
      {{"/bad\xff\xfename"}, {}, "/bad\xff\xfename", false},
  };
  for (const auto& c : cases) {
    // The program's own name comes first and must be skipped, or the row without arguments would
    // report it as a scan path.
    std::vector<std::string> argv = {"/usr/bin/orvane"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    CommandLine cl = parse_args(argv);
    std::string name = ::testing::PrintToString(c.args);
    EXPECT_EQ(cl.smoke_path, c.smoke) << name;
    EXPECT_EQ(cl.autoscan_path, c.autoscan) << name;
    EXPECT_EQ(cl.exit_after_scan, c.exit_after) << name;
    EXPECT_EQ(cl.smoke_without_path, c.smoke_without_path) << name;
  }
}

// A click acts on the button's release, so a press followed by its release gives one action, not
// two.
TEST(TrayIcon, EventMapping) {
  using host::ButtonState;
  using host::MouseButton;
  using host::TrayEvent;
  struct Case {
    TrayEvent::Kind kind;
    MouseButton button;
    ButtonState state;
    TrayAction want;
  } cases[] = {
      {TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Up, TrayAction::ShowMain},
      {TrayEvent::Kind::Click, MouseButton::Right, ButtonState::Up, TrayAction::ShowPopup},
      {TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Down, TrayAction::None},
      {TrayEvent::Kind::Click, MouseButton::Right, ButtonState::Down, TrayAction::None},
      {TrayEvent::Kind::Click, MouseButton::Middle, ButtonState::Up, TrayAction::None},
      {TrayEvent::Kind::DoubleClick, MouseButton::Left, ButtonState::Down, TrayAction::None},
  };
  for (const auto& c : cases) {
    TrayEvent ev;
    ev.kind = c.kind;
    ev.button = c.button;
    ev.state = c.state;
    EXPECT_EQ(tray_action(ev), c.want);
  }
}

TEST(Hooks, CloseRequestHidesUnlessSmoke) {
  orv::testing::FakeHost host;
  auto w = host.add("main");
  w->visible = true;
  bool prevent = false;
  on_close_requested(false, *w, prevent);
  EXPECT_TRUE(prevent);
  EXPECT_FALSE(w->visible);
  w->visible = true;
  w->failing = {"hide"};
  prevent = false;
  on_close_requested(false, *w, prevent);  // a failed hide is dropped; the close stays prevented
  EXPECT_TRUE(prevent);
  EXPECT_TRUE(w->visible);
  // The call before left this true; it must start false to show that a smoke run does not set it.
  prevent = false;
  auto before = host.log->take().size();
  on_close_requested(true, *w, prevent);
  EXPECT_FALSE(prevent);
  EXPECT_EQ(host.log->take().size(), before);
}

// The smoke path wins over the autoscan path, and the flag is used up only by a call that returns
// a path.
TEST(Hooks, AutoscanStartsOnceWithTheSmokePathFirst) {
  std::atomic<bool> once{false};
  EXPECT_EQ(autoscan_choice(std::nullopt, std::nullopt, once), std::nullopt);
  EXPECT_FALSE(once.load());  // no path: the flag stays unset
  EXPECT_EQ(autoscan_choice(std::string("/s"), std::string("/a"), once), "/s");
  EXPECT_EQ(autoscan_choice(std::string("/s"), std::string("/a"), once), std::nullopt);
  std::atomic<bool> once2{false};
  EXPECT_EQ(autoscan_choice(std::nullopt, std::string("/a"), once2), "/a");

  // Two page-load events at once start one scan.
  for (int round = 0; round < 50; ++round) {
    // Each round needs a fresh flag, because a used one would turn both threads away.
    std::atomic<bool> flag{false};
    std::atomic<int> starts{0};
    // Both threads test and set the same flag. If that were a separate load and store, both could
    // pass and starts would reach 2.
    auto load = [&] {
      if (autoscan_choice(std::nullopt, std::string("/p"), flag)) ++starts;
    };
    std::thread a(load), b(load);
    a.join();
    b.join();
    EXPECT_EQ(starts.load(), 1);
  }
}

// Exit code 0 is still a code and must not read like a missing one.
TEST(Hooks, RunEventLines) {
  EXPECT_EQ(exit_requested_line(0), "app exit requested code=Some(0)");
  EXPECT_EQ(exit_requested_line(3), "app exit requested code=Some(3)");
  EXPECT_EQ(exit_requested_line(std::nullopt), "app exit requested code=None");
}

// A line is produced only when the state changes, and the limit is exclusive: 8000 ms is fresh,
// 8001 ms is lost. A heartbeat later than now counts as age 0; plain unsigned subtraction would
// wrap to a huge age and report a loss.
TEST(Watchdog, TickTable) {
  using L = TickOutcome::Line;
  // A fixed time in milliseconds keeps the ages exact, with no clock involved.
  const std::uint64_t now = 1'700'000'000'000;
  struct Case {
    const char* name;
    bool has_scan;
    // Unless the window is visible, the age is not judged and stale comes back as it went in, even
    // at 30000 ms.
    Visibility vis;
    // 0 stands for no heartbeat so far; taken as a time, it would look lost at once.
    std::uint64_t hb;
    bool stale;
    bool want_stale;
    L want_line;
    const char* text;
  } cases[] = {
      {"no scan resets silently", false, Visibility::Visible, now - 20000, true, false, L::None, ""},
      {"age 8000 is fresh", true, Visibility::Visible, now - 8000, false, false, L::None, ""},
      {"age 8001 is lost", true, Visibility::Visible, now - 8001, false, true, L::Lost,
       "webview heartbeat lost 8001ms — 渲染进程疑似崩溃/冻结(扫描中心跳对账)"},
      {"already lost: no second line", true, Visibility::Visible, now - 30000, true, true, L::None, ""},
      {"back after silence", true, Visibility::Visible, now - 1500, true, false, L::Recovered,
       "webview heartbeat recovered (静默 1500ms 后恢复)"},
      {"hidden keeps the state", true, Visibility::Hidden, now - 30000, true, true, L::None, ""},
      {"hidden keeps fresh", true, Visibility::Hidden, now - 30000, false, false, L::None, ""},
      {"missing window", true, Visibility::Missing, now - 30000, false, false, L::None, ""},
      {"failed question", true, Visibility::Failed, now - 30000, false, false, L::None, ""},
      {"no heartbeat yet", true, Visibility::Visible, 0, false, false, L::None, ""},
      {"heartbeat in the future is fresh", true, Visibility::Visible, now + 5000, true, false, L::Recovered,
       "webview heartbeat recovered (静默 0ms 后恢复)"},
  };
  for (const auto& c : cases) {
    auto out = watchdog_tick(c.has_scan, c.vis, c.hb, now, c.stale);
    EXPECT_EQ(out.stale, c.want_stale) << c.name;
    EXPECT_EQ(out.line, c.want_line) << c.name;
    EXPECT_EQ(out.text, c.text) << c.name;
  }
}

TEST(Configuration, ProductPackageAndMainWindow) {
  const host::AppConfig c = app_config();
  EXPECT_EQ(c.product_name, "Orvane");
  EXPECT_EQ(c.version, "0.9.8");
  EXPECT_EQ(c.identifier, "com.orv.analyzer");
  // The package information, carried from the build's project metadata.
  EXPECT_EQ(c.package_name, "orv-app");
  EXPECT_EQ(c.description, "Orvane - 硬盘空间分析");
  EXPECT_EQ(c.authors, "");
  // Has to stop the test on failure, since windows[0] is read next.
  ASSERT_EQ(c.windows.size(), 1u);
  const host::WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Orvane");
  EXPECT_EQ(w.width, 1100);
  EXPECT_EQ(w.height, 750);
  EXPECT_EQ(w.min_width, 720);
  EXPECT_EQ(w.min_height, 500);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.decorated);
  EXPECT_TRUE(w.resizable && w.visible && w.focused);
  EXPECT_FALSE(w.transparent || w.always_on_top || w.skip_taskbar);
}

TEST(ContextBuilder, RunsOnANamedThreadWithAn8MiBStack) {
  // Linux limits a thread name to 16 bytes with its terminator; "context builder" has 15
  // characters and just fits.
  char name[16] = {};
  size_t stack = 0;
  bool other_thread = false;
  const std::thread::id caller = std::this_thread::get_id();
  // The body writes to this function's locals by reference, so the call must not return before the
  // body has ended.
  ContextRun run = run_on_context_thread([&] {
    other_thread = std::this_thread::get_id() != caller;
    pthread_getname_np(pthread_self(), name, sizeof name);
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  EXPECT_EQ(run.spawn_error, 0);
  EXPECT_TRUE(run.completed);
  EXPECT_TRUE(other_thread);
  EXPECT_STREQ(name, "context builder");
  EXPECT_EQ(stack, 8388608u);

  // An exception that escapes a thread's function ends the whole process, so it has to be caught
  // on the new thread. The thread did start, hence spawn_error stays 0 and only completed tells of
  // the failure.
  run = run_on_context_thread([] { throw std::runtime_error("context failed"); });
  EXPECT_EQ(run.spawn_error, 0);
  EXPECT_FALSE(run.completed) << "a body that fails is told apart";
}
