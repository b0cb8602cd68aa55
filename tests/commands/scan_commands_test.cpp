// Scan commands and the event pump on real temp trees.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "commands/dispatch.h"
#include "fake_app.h"
#include "ks_kit/logging.h"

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
    set_paused(*app, app->st<ScanState>(), true);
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
  set_paused(*app, app->st<ScanState>(), true);  // no scan yet: nothing happens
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
  set_paused(*app, app->st<ScanState>(), true);
  std::optional<std::string> err;
  Responder r{[](std::string) {}, [&](std::string e) { err = e; }};
  ASSERT_TRUE(dispatch(app, nullptr, "start_scan", json{{"path", 5}}, false, r));
  ASSERT_TRUE(err);
  EXPECT_TRUE(is_scanning(app->st<ScanState>()));
  EXPECT_FALSE(app->st<ScanState>().handle->control->cancel.load());
  EXPECT_EQ(app->st<EpochState>().epoch.load(), 1u);
  set_paused(*app, app->st<ScanState>(), false);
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

// A folder whose name is not UTF-8 reaches the page as its lossy text (U+FFFD for the bad bytes),
// and "Rescan this folder" sends that text back: the walk takes the real folder. A path that
// exists as written is taken as it is; a text that fits no folder is refused as given.
TEST_F(ScanCommands, LossyPathTextScansTheRealFolder) {
  const std::string fffd = "\xEF\xBF\xBD";
  tmp.file("caf\xE9/sub\xE9/x.bin", 4);
  tmp.file("caf\xE9/y.bin", 2);
  tmp.file("lit" + fffd + "/y.bin", 6);
  tmp.file("lit\xFF/z.bin", 9);
  struct Case {
    std::string path;
    std::string root;
    int bytes;
  };
  const Case cases[] = {
      {tmp / ("caf" + fffd), tmp / "caf\xE9", 6},
      {tmp / ("caf" + fffd + "/sub" + fffd), tmp / "caf\xE9/sub\xE9", 4},
      {tmp / ("lit" + fffd), tmp / ("lit" + fffd), 6},
  };
  uint64_t epoch = 0;
  for (const Case& c : cases) {
    Status s = start(c.path);
    ASSERT_FALSE(s) << c.path << ": " << s->text;
    ++epoch;
    EXPECT_EQ(final_event(epoch)["bytes"], c.bytes) << c.path;
    auto page = list_children(app->st<TreeState>(), epoch, 0, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<scanner::ChildrenPage>(page));
    EXPECT_EQ(std::get<scanner::ChildrenPage>(page).path, c.root);
  }
  const std::string nothing = tmp / ("nope" + fffd);
  Status refused = start(nothing);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->text, "路径不存在: " + nothing);
  EXPECT_EQ(epoch_now(), epoch);
}

// A folder chain deeper than PATH_MAX, made and removed piece by piece (the system takes no
// such path whole).
class DeepChain {
 public:
  DeepChain(const std::string& base, size_t at_least) : path_(base) {
    int fd = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const std::string piece(200, 'n');
    while (path_.size() <= at_least) {
      EXPECT_EQ(::mkdirat(fd, piece.c_str(), 0755), 0);
      fds_.push_back(fd);
      fd = ::openat(fd, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      EXPECT_GE(fd, 0);
      path_ += "/" + piece;
    }
    fds_.push_back(fd);
  }
  ~DeepChain() {
    (void)::unlinkat(fds_.back(), "deep.bin", 0);
    for (size_t i = fds_.size() - 1; i > 0; --i) {
      ::close(fds_[i]);
      (void)::unlinkat(fds_[i - 1], std::string(200, 'n').c_str(), AT_REMOVEDIR);
    }
    ::close(fds_[0]);
  }
  // Writes `size` bytes into deep.bin in the deepest folder.
  void file(size_t size) {
    const int fd = ::openat(fds_.back(), "deep.bin", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string bytes(size, 'x');
    ASSERT_EQ(::write(fd, bytes.data(), size), static_cast<ssize_t>(size));
    ::close(fd);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::vector<int> fds_;
};

TEST_F(ScanCommands, RootLongerThanPathMaxIsTakenAndWalked) {
  DeepChain deep(tmp.path(), PATH_MAX + 300);
  deep.file(7);
  struct stat st;
  ASSERT_NE(::stat(deep.path().c_str(), &st), 0) << "the fixture must be too long for the system's own lookup";
  ASSERT_EQ(errno, ENAMETOOLONG);

  Status s = start(deep.path());
  ASSERT_FALSE(s) << s->text;
  json done = final_event(1);
  EXPECT_EQ(done["t"], "done");
  EXPECT_EQ(done["files"], 1);
  EXPECT_EQ(done["bytes"], 7);

  // Long or not, a path that names nothing is still refused, and one that names a file passes.
  const std::string missing = deep.path() + "/missing";
  Status refused = start(missing);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->text, "路径不存在: " + missing);
  EXPECT_EQ(epoch_now(), 1u);
  EXPECT_FALSE(start(deep.path() + "/deep.bin"));
  EXPECT_EQ(final_event(2)["t"], "done");
}

// The autoscan start (the shell's bridge): in smoke mode nobody would ever end a run whose scan
// was refused, so the refusal ends it with 2; otherwise it is dropped.
TEST_F(ScanCommands, RefusedAutoscanEndsASmokeRunWithTwo) {
  struct Case {
    bool smoke;
    std::string path;
    std::string err;
    std::vector<int> exits;
  };
  const std::string gone = tmp / "gone";
  const Case cases[] = {
      {true, gone, "路径不存在: " + gone + "\n", {2}},
      {true, "", "路径不存在: \n", {2}},
      {false, gone, "", {}},
  };
  for (const Case& c : cases) {
    auto a = std::make_shared<FakeApp>();
    a->manage_all();
    a->st<SmokeMode>().flag->store(c.smoke);
    ::testing::internal::CaptureStderr();
    start_autoscan(a, c.path);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err) << c.path;
    EXPECT_EQ(a->exits(), c.exits) << c.path;
    EXPECT_EQ(a->st<EpochState>().epoch.load(), 0u);
  }
  // A start that is taken asks for nothing at once.
  ::testing::internal::CaptureStderr();
  start_autoscan(app, tmp.path());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(final_event(1)["t"], "done");
  EXPECT_TRUE(app->exits().empty());
}

TEST_F(ScanCommands, PauseHoldsTheWalkAndResumeFinishesIt) {
  for (int i = 0; i < 300; ++i) tmp.file("p/d" + std::to_string(i) + "/f", 1);
  ASSERT_FALSE(start(tmp.path()));
  set_paused(*app, app->st<ScanState>(), true);
  auto control = app->st<ScanState>().handle->control;
  // Once the pause is set no folder is taken, so only the folders already in hand (at most one per
  // worker) may still finish, however slowly the machine runs them.
  const uint64_t at_pause = control->done_dirs.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_LE(control->done_dirs.load() - at_pause, fast().workers) << "no folder is taken while paused";
  set_paused(*app, app->st<ScanState>(), false);
  json done = final_event(1);
  EXPECT_EQ(done["t"], "done");
  EXPECT_EQ(done["files"], 303);
}

// The pause lives in the walk. The pages hear every change with the scan's epoch, so a page loaded
// again learns (through the reload replay) that the scan it shows is paused.
TEST_F(ScanCommands, PauseAndResumeAreToldToThePagesWithTheScansEpoch) {
  const auto pauses = [&] {
    std::vector<std::string> got;
    for (const auto& e : app->emits())
      if (e.payload["t"] == "pause") got.push_back(e.event + " " + e.payload.dump());
    return got;
  };
  set_paused(*app, app->st<ScanState>(), true);  // no scan: nothing to tell
  EXPECT_TRUE(pauses().empty());
  ASSERT_FALSE(start(tmp.path()));
  ASSERT_FALSE(start(tmp.path()));
  set_paused(*app, app->st<ScanState>(), true);
  set_paused(*app, app->st<ScanState>(), false);
  EXPECT_EQ(pauses(), (std::vector<std::string>{R"(scan_event {"epoch":2,"paused":true,"t":"pause"})",
                                                R"(scan_event {"epoch":2,"paused":false,"t":"pause"})"}));
  cancel_scan(app->st<ScanState>());
  set_paused(*app, app->st<ScanState>(), true);
  EXPECT_EQ(pauses().size(), 2u) << "a cancelled scan is not paused";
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

// What a main page loaded again is sent of the scan events emitted so far: events as "t epoch"
// ("resume" is the pause event that clears the pause).
TEST(ReloadReplay, KeepsTheLatestScansStartItsPauseAndItsLatestEvent) {
  struct Case {
    std::vector<std::string> sent;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {{"start 1"}, {"start 1"}},
      {{"start 1", "progress 1", "progress 1", "done 1"}, {"start 1", "done 1"}},
      {{"start 1", "progress 1"}, {"start 1", "progress 1"}},
      {{"start 1", "cancel 1"}, {"start 1", "cancel 1"}},
      // A new scan replaces the kept one; the replaced scan's final event comes late and is left.
      {{"start 1", "progress 1", "start 2", "cancel 1", "progress 2"}, {"start 2", "progress 2"}},
      {{"start 1", "done 1", "start 2", "cancel 1"}, {"start 2"}},
      {{"start 2", "start 1"}, {"start 2"}},
      // Without its start (an event missed): the latest event alone, as before.
      {{"start 1", "done 1", "progress 3"}, {"progress 3"}},
      {{"progress 3", "done 3"}, {"done 3"}},
      // A paused scan comes back paused: its pause stays after its start, whatever comes later.
      {{"start 1", "progress 1", "pause 1", "progress 1", "progress 1"}, {"start 1", "pause 1", "progress 1"}},
      {{"start 1", "pause 1"}, {"start 1", "pause 1"}},
      {{"start 1", "pause 1", "pause 1", "progress 1"}, {"start 1", "pause 1", "progress 1"}},
      {{"start 1", "pause 1", "progress 1", "resume 1", "progress 1"}, {"start 1", "progress 1"}},
      {{"start 1", "pause 1", "resume 1", "pause 1"}, {"start 1", "pause 1"}},
      // Its end, or a new scan, ends the pause; a late pause of an ended or replaced scan is left.
      {{"start 1", "pause 1", "progress 1", "cancel 1"}, {"start 1", "cancel 1"}},
      {{"start 1", "pause 1", "done 1", "pause 1"}, {"start 1", "done 1"}},
      {{"start 1", "pause 1", "start 2", "pause 1", "progress 2"}, {"start 2", "progress 2"}},
      {{"start 1", "done 1", "pause 3"}, {"start 1", "done 1"}},
      {{"pause 1"}, {}},
  };
  const auto event = [](const std::string& text) {
    const size_t space = text.find(' ');
    const std::string t = text.substr(0, space);
    json e{{"t", t}, {"epoch", std::stoull(text.substr(space + 1))}};
    if (t == "pause" || t == "resume") e = pause_event(e["epoch"].get<uint64_t>(), t == "pause");
    return e;
  };
  for (const Case& c : cases) {
    std::vector<json> kept;
    std::string label;
    for (const std::string& e : c.sent) {
      keep_scan_events_for_reload(kept, event(e));
      label += e + ", ";
    }
    std::vector<std::string> got;
    for (const json& e : kept) {
      const std::string t = e["t"] == "pause" && e["paused"] == false ? "resume" : e["t"].get<std::string>();
      got.push_back(t + " " + std::to_string(e["epoch"].get<uint64_t>()));
    }
    EXPECT_EQ(got, c.kept) << label;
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

// ---- in a child process of its own -------------------------------------------------------------

namespace in_child {

class InChild : public InChildTest {};

enum class Order { PumpEndsIt, PageAnswersAfterThePump, PageFirst, AtOnce };

// One smoke run's ending, with standard output going to `out`.
[[noreturn]] void smoke_ending(Order order, const std::string& out) {
  stdout_to(out);
  auto app = std::make_shared<FakeApp>();
  app->manage_all();
  app->st<SmokeMode>().flag->store(true);
  std::pair<scanner::EventSender, scanner::EventReceiver> channel = scanner::make_event_channel();
  channel.first.send(scanner::Event(scanner::Event::Done{5, 1, 1, 9, 1, false}));
  channel.first.reset();
  auto pump = [app, rx = std::move(channel.second)]() mutable {
    run_pump(app, std::move(rx), scanner::make_shared_tree("/r"), 1);
  };
  const json stats = {{"files", 1}, {"t", "done"}};
  if (order == Order::PumpEndsIt) {  // the pump's exit request is carried out before the page answers
    pump();
    app->exit_immediately(0);
  }
  if (order == Order::PageAnswersAfterThePump) pump();
  if (order == Order::AtOnce) std::thread(std::move(pump)).detach();  // detached, as the real pump is
  smoke_done(*app, stats);
  _exit(9);
}

TEST_F(InChild, SmokeRunPrintsExactlyOneResultLineWhicheverSideEndsIt) {
  const std::string pump_line = R"(SMOKE_RESULT {"bytes":5,"cancelled":false,"dirs":1,"elapsed_ms":9,"files":1})";
  const std::string page_line = R"(SMOKE_RESULT {"files":1,"t":"done"})";
  struct Case {
    const char* name;
    Order order;
    int runs;
    std::vector<std::string> allowed;
  };
  const Case cases[] = {
      {"pump-ends-it", Order::PumpEndsIt, 1, {pump_line}},
      {"page-answers-after-the-pump", Order::PageAnswersAfterThePump, 1, {pump_line}},
      {"page-first", Order::PageFirst, 1, {page_line}},
      {"at-once", Order::AtOnce, 4, {pump_line, page_line}},
  };
  for (const Case& c : cases) {
    for (int run = 0; run < c.runs; ++run) {
      const std::string out = dir + "/" + c.name + "-" + std::to_string(run);
      EXPECT_EXIT(smoke_ending(c.order, out), ::testing::ExitedWithCode(0), "") << c.name;
      const std::string text = slurp(out);
      ASSERT_FALSE(text.empty()) << c.name << ": nothing on standard output";
      EXPECT_EQ(text.back(), '\n') << c.name;
      const std::string line = text.substr(0, text.size() - 1);
      EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), line), c.allowed.end())
          << c.name << ": standard output was\n" << text;
    }
  }
}

// Whether this process may become an unprivileged user (the thread limit below binds no root).
bool can_drop_to_nobody() {
  if (::geteuid() != 0) return true;
  const pid_t pid = ::fork();
  if (pid == 0) _exit(::setresuid(65534, 65534, 65534) == 0 ? 0 : 1);
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A scan started when no thread can be: logging set up first, then an unprivileged user whose
// thread count is over its limit.
[[noreturn]] void start_without_threads(const std::string& logs) {
  logging::init(logs, "orvane", "orv_app=info");
  logging::flush();  // the log file is open before the user changes
  auto app = std::make_shared<FakeApp>();
  app->manage_all();
  if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) _exit(3);
  const rlimit none{1, 1};
  if (::setrlimit(RLIMIT_NPROC, &none) != 0) _exit(4);
  (void)start_scan(app, app->st<ScanState>(), app->st<EpochState>(), app->st<TreeState>(), "/", fast());
  _exit(5);
}

// A thread of a scan that cannot be started ends the program, through the terminate hook, so
// the log says why.
TEST_F(InChild, AScanThreadThatCannotStartEndsTheProgramThroughTheCrashHandler) {
  if (!can_drop_to_nobody()) GTEST_SKIP() << "cannot leave root here, so no thread limit applies";
  const std::string logs = dir + "/logs";
  EXPECT_EXIT(start_without_threads(logs), ::testing::KilledBySignal(SIGABRT), "failed to spawn thread");
  std::string log;
  for (const auto& e : std::filesystem::directory_iterator(logs)) log += slurp(e.path().string());
  EXPECT_NE(log.find("ERROR orv_app::logging: panic: terminate: failed to spawn thread\n"), std::string::npos)
      << log;
}

}  // namespace in_child

}  // namespace
}  // namespace orv::testing
