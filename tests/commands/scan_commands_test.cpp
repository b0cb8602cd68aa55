// Scan commands and the event pump on real temp trees.

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "commands/dispatch.h"
#include "fake_app.h"

namespace orv::testing {
namespace {

using nlohmann::json;
using namespace commands;

scanner::ScanOptions fast() {
  scanner::ScanOptions o;
  o.progress_interval = std::chrono::milliseconds(20);
  o.idle_wait = std::chrono::milliseconds(5);
  o.monitor_wait = std::chrono::milliseconds(10);
  return o;
}

class ScanCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::instance().clear();
    app = std::make_shared<FakeApp>();
    app->manage_all();
    tmp.file("a/one.bin", 10);
    tmp.file("a/b/two.bin", 20);
    tmp.file("top.bin", 5);
  }
  Status start(const std::string& path) {
    return start_scan(app, app->st<ScanState>(), app->st<EpochState>(), app->st<TreeState>(), path, fast());
  }
  // Starts `path` and pauses it; true when the walk was caught before its end (the tree is wide
  // enough that it nearly always is). A scan that had already ended is cancelled.
  bool start_paused_midway(const std::string& path) {
    EXPECT_FALSE(start(path));
    set_paused(app->st<ScanState>(), true);
    auto control = app->st<ScanState>().handle->control;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (control->done_dirs.load() < control->total_dirs.load()) return true;
    cancel_scan(app->st<ScanState>());
    return false;
  }
  uint64_t epoch_now() { return app->st<EpochState>().epoch.load(); }
  // The final scan_event of `epoch`, once it has arrived.
  json final_event(uint64_t epoch) {
    json found;
    EXPECT_TRUE(app->wait_emits([&](const std::vector<Emit>& es) {
      for (const auto& e : es) {
        const auto& p = e.payload;
        if (e.event == "scan_event" && p.value("epoch", 0u) == epoch && (p["t"] == "done" || p["t"] == "cancel")) {
          found = p;
          return true;
        }
      }
      return false;
    })) << "no final event for epoch " << epoch;
    return found;
  }
  std::shared_ptr<FakeApp> app;
  TempDir tmp;
};

TEST_F(ScanCommands, FirstScanRunsToItsEndAndStaysScanning) {
  ASSERT_FALSE(start(tmp.path()));
  EXPECT_EQ(app->st<EpochState>().epoch.load(), 1u);
  json done = final_event(1);
  EXPECT_EQ(done["t"], "done");
  EXPECT_EQ(done["bytes"], 35);
  EXPECT_EQ(done["files"], 3);
  ASSERT_TRUE(LogCapture::instance().wait_for("start_scan worker pool launched epoch=1"));
  auto lines = LogCapture::instance().messages();
  auto first = std::find(lines.begin(), lines.end(), "start_scan path=" + tmp.path() + " epoch=1");
  ASSERT_NE(first, lines.end());
  // The pump of a tiny tree may log its summary in between.
  EXPECT_NE(std::find(first + 1, lines.end(), "start_scan worker pool launched epoch=1"), lines.end());

  // Events arrive in order: start first, the final one last of its scan's emitted ones up to it.
  auto emits = app->emits();
  EXPECT_EQ(emits.front().payload["t"], "start");
  EXPECT_EQ(emits.front().payload.dump(), json({{"epoch", 1}, {"path", tmp.path()}, {"t", "start"}}).dump());

  EXPECT_TRUE(is_scanning(app->st<ScanState>())) << "the handle stays after the end";
  cancel_scan(app->st<ScanState>());
  EXPECT_FALSE(is_scanning(app->st<ScanState>()));
  cancel_scan(app->st<ScanState>());  // a second cancel does nothing
  EXPECT_FALSE(is_scanning(app->st<ScanState>()));
  EXPECT_TRUE(app->exits().empty());
}

TEST_F(ScanCommands, SecondStartReplacesTheFirstWhoseFinalEventStillArrives) {
  for (int i = 0; i < 1000; ++i) tmp.dir("wide/d" + std::to_string(i));
  set_paused(app->st<ScanState>(), true);  // no scan yet: nothing happens
  EXPECT_FALSE(is_scanning(app->st<ScanState>()));
  bool caught = false;
  for (int attempt = 0; attempt < 10 && !caught; ++attempt) caught = start_paused_midway(tmp.path());
  ASSERT_TRUE(caught) << "every walk ended before it could be paused";
  const uint64_t first = epoch_now();
  ASSERT_FALSE(start(tmp.path()));
  EXPECT_EQ(epoch_now(), first + 1);
  EXPECT_EQ(final_event(first)["t"], "cancel") << "the replaced scan's pump still reports its end";
  EXPECT_EQ(final_event(first + 1)["t"], "done");
  std::lock_guard lk(app->st<TreeState>().mutex);
  EXPECT_EQ(app->st<TreeState>().epoch, first + 1);
}

TEST_F(ScanCommands, MissingPathCancelsTheRunningScanAndKeepsItsTree) {
  for (int i = 0; i < 1000; ++i) tmp.dir("wide/d" + std::to_string(i));
  bool caught = false;
  for (int attempt = 0; attempt < 10 && !caught; ++attempt) caught = start_paused_midway(tmp.path());
  ASSERT_TRUE(caught) << "every walk ended before it could be paused";
  const uint64_t first = epoch_now();
  const std::string gone = tmp / "no/such/folder";
  Status s = start(gone);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->text, "路径不存在: " + gone);
  EXPECT_EQ(epoch_now(), first);
  EXPECT_FALSE(is_scanning(app->st<ScanState>()));
  EXPECT_EQ(final_event(first)["t"], "cancel");
  auto page = list_children(app->st<TreeState>(), first, 0, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<scanner::ChildrenPage>(page));
  EXPECT_EQ(std::get<scanner::ChildrenPage>(page).path, tmp.path());
}

TEST_F(ScanCommands, BadPathArgumentLeavesTheScanRunning) {
  ASSERT_FALSE(start(tmp.path()));
  set_paused(app->st<ScanState>(), true);
  std::optional<std::string> err;
  Responder r{[](std::string) {}, [&](std::string e) { err = e; }};
  ASSERT_TRUE(dispatch(app, nullptr, "start_scan", json{{"path", 5}}, false, r));
  ASSERT_TRUE(err);
  EXPECT_TRUE(is_scanning(app->st<ScanState>()));
  EXPECT_FALSE(app->st<ScanState>().handle->control->cancel.load());
  EXPECT_EQ(app->st<EpochState>().epoch.load(), 1u);
  set_paused(app->st<ScanState>(), false);
  EXPECT_EQ(final_event(1)["t"], "done");
}

// A page string may carry a NUL byte; the system would only see the text before it, so the
// check would pass for an existing folder and the walk would scan that folder under another name.
TEST_F(ScanCommands, PathWithANulByteDoesNotExist) {
  const std::string path = tmp.path() + std::string("\0/elsewhere", 11);
  std::optional<std::string> err;
  Responder r{[](std::string) {}, [&](std::string e) { err = e; }};
  ASSERT_TRUE(dispatch(app, nullptr, "start_scan", json{{"path", path}}, false, r));
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, "路径不存在: " + path);
  EXPECT_EQ(epoch_now(), 0u);
  EXPECT_FALSE(is_scanning(app->st<ScanState>()));
}

TEST_F(ScanCommands, PauseHoldsTheWalkAndResumeFinishesIt) {
  for (int i = 0; i < 300; ++i) tmp.file("p/d" + std::to_string(i) + "/f", 1);
  ASSERT_FALSE(start(tmp.path()));
  set_paused(app->st<ScanState>(), true);
  auto control = app->st<ScanState>().handle->control;
  // Once the pause is set no folder is taken, so only the folders already in hand (at most one per
  // worker) may still finish, however slowly the machine runs them.
  const uint64_t at_pause = control->done_dirs.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_LE(control->done_dirs.load() - at_pause, fast().workers) << "no folder is taken while paused";
  set_paused(app->st<ScanState>(), false);
  json done = final_event(1);
  EXPECT_EQ(done["t"], "done");
  EXPECT_EQ(done["files"], 303);
}

TEST_F(ScanCommands, OverlappingStartsLeaveExactlyOneLiveScan) {
  // One worker over a wide tree: no walk ends by itself within the test's few steps.
  for (int i = 0; i < 10000; ++i) tmp.dir("o/d" + std::to_string(i));
  scanner::ScanOptions slow = fast();
  slow.workers = 1;
  for (int round = 0; round < 3; ++round) {
    auto starter = [&] {
      ASSERT_FALSE(start_scan(app, app->st<ScanState>(), app->st<EpochState>(), app->st<TreeState>(), tmp.path(), slow));
    };
    std::thread t1(starter), t2(starter);
    t1.join();
    t2.join();
    ScanState& scan = app->st<ScanState>();
    std::shared_ptr<scanner::ScanHandle> stored;
    {
      std::lock_guard lk(scan.mutex);
      stored = scan.handle;
    }
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->control->cancel.load()) << "the stored scan is the live one";
    const uint64_t epoch = app->st<EpochState>().epoch.load();
    EXPECT_EQ(epoch, 2u * (round + 1));
    {
      std::lock_guard lk(app->st<TreeState>().mutex);
      EXPECT_EQ(app->st<TreeState>().epoch, epoch) << "TreeState in step with EpochState";
    }
    // Cancelling the stored scan stops everything: no walk of this round runs on out of reach.
    cancel_scan(scan);
    EXPECT_EQ(final_event(epoch - 1)["t"], "cancel");
    EXPECT_EQ(final_event(epoch)["t"], "cancel");
  }
}

TEST_F(ScanCommands, HeartbeatStoresTheWallClock) {
  auto& hb = app->st<HeartbeatState>();
  const uint64_t before = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  Responder r{[](std::string) {}, [](std::string) {}};
  ASSERT_TRUE(dispatch(app, nullptr, "scan_heartbeat", json::object(), false, r));
  const uint64_t after = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  EXPECT_GE(hb.cell->load(), before);
  EXPECT_LE(hb.cell->load(), after);
  scan_heartbeat(hb, std::chrono::system_clock::time_point(std::chrono::milliseconds(-5)));
  EXPECT_EQ(hb.cell->load(), 0u) << "before 1970";
}

// ---- the pump, fed by hand -------------------------------------------------------------------

struct PumpCase {
  bool smoke;
  bool exit_after;
  bool cancelled;
  bool smoke_line;
  bool exit_after_line;
  bool exit_requested;
};

TEST(Pump, OutcomeTable) {
  const PumpCase cases[] = {
      {false, false, false, false, false, false}, {false, false, true, false, false, false},
      {false, true, false, false, true, true},    {false, true, true, false, false, false},
      {true, false, false, true, false, true},    {true, false, true, true, false, true},
      {true, true, false, true, false, true},     {true, true, true, true, false, true},
  };
  for (const PumpCase& c : cases) {
    LogCapture::instance().clear();
    auto app = std::make_shared<FakeApp>();
    app->manage_all();
    app->st<SmokeMode>().flag->store(c.smoke);
    app->st<ExitAfterScan>().value = c.exit_after;
    auto tree = scanner::make_shared_tree("/r");
    auto [tx, rx] = scanner::make_event_channel();
    tx.send(scanner::Event(scanner::Event::Start{"/r", 7}));
    tx.send(scanner::Event(scanner::Event::Progress{"/r", 1, 2, 3, 7, 4, 5}));
    tx.send(scanner::Event(scanner::Event::Done{123, 10, 4, 100, 7, c.cancelled}));
    tx.send(scanner::Event(scanner::Event::Progress{"/r", 1, 2, 3, 7, 4, 5}));  // after the final one: not emitted
    run_pump(app, std::move(rx), tree, 7);
    EXPECT_FALSE(tx.send(scanner::Event(scanner::Event::Start{"/r", 7}))) << "the pump dropped its receiver";

    const std::string label = std::string("smoke=") + (c.smoke ? "1" : "0") + " exit_after=" +
                              (c.exit_after ? "1" : "0") + " cancelled=" + (c.cancelled ? "1" : "0");
    std::vector<std::string> expected = {
        "scan summary epoch=7 bytes=123 files=10 dirs=4 elapsed_ms=100 cancelled=" +
        std::string(c.cancelled ? "true" : "false") + " tree_nodes=1 rss_mb="};
    if (c.smoke_line)
      expected.push_back(std::string("SMOKE_RESULT {\"bytes\":123,\"cancelled\":") + (c.cancelled ? "true" : "false") +
                         ",\"dirs\":4,\"elapsed_ms\":100,\"files\":10}");
    if (c.exit_after_line) expected.push_back("--exit-after-scan: 扫描正常完成,进程自动退出");
    auto lines = LogCapture::instance().messages();
    ASSERT_EQ(lines.size(), expected.size()) << label;
    EXPECT_EQ(lines[0].rfind(expected[0], 0), 0u) << label << ": " << lines[0];
    EXPECT_GT(lines[0].size(), expected[0].size());
    for (size_t i = 1; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << label;
    EXPECT_EQ(app->exits(), c.exit_requested ? std::vector<int>{0} : std::vector<int>{}) << label;

    auto emits = app->emits();
    ASSERT_EQ(emits.size(), 3u) << label;
    EXPECT_EQ(emits[0].payload.dump(), R"({"epoch":7,"path":"/r","t":"start"})");
    EXPECT_EQ(emits[1].payload.dump(),
              R"({"bytes":1,"cur":"/r","dirs":3,"done_dirs":4,"epoch":7,"files":2,"t":"progress","total_dirs":5})");
    EXPECT_EQ(emits[2].payload.dump(), std::string(R"({"bytes":123,"dirs":4,"elapsed_ms":100,"epoch":7,"files":10,"t":")") +
                                           (c.cancelled ? "cancel" : "done") + "\"}");
  }
}

TEST(Pump, ChannelClosingWithoutFinalEventEndsQuietly) {
  LogCapture::instance().clear();
  auto app = std::make_shared<FakeApp>();
  app->manage_all();
  app->st<SmokeMode>().flag->store(true);
  auto [tx, rx] = scanner::make_event_channel();
  tx.send(scanner::Event(scanner::Event::Start{"/r", 1}));
  tx.reset();
  run_pump(app, std::move(rx), scanner::make_shared_tree("/r"), 1);
  EXPECT_EQ(app->emits().size(), 1u);
  EXPECT_TRUE(LogCapture::instance().messages().empty());
  EXPECT_TRUE(app->exits().empty());
}

TEST(Pump, SmokeResultObject) {
  EXPECT_EQ(smoke_result(scanner::Event::Done{123, 10, 4, 100, 1, false}).dump(),
            R"({"bytes":123,"cancelled":false,"dirs":4,"elapsed_ms":100,"files":10})");
}

}  // namespace
}  // namespace orv::testing
