#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <tuple>

#include "fixture.h"

namespace {

using namespace orv::scanner;
using orv::test::run_scan;
using orv::test::numbered;
using orv::test::TempDir;

// The first event is the start event, exactly one final event comes last, everything between
// is progress; `cur` and `path` are valid JSON text.
void expect_event_shape(const orv::test::ScanResult& r, const std::string& root, uint64_t epoch) {
  ASSERT_GE(r.events.size(), 2u);
  const auto* s = std::get_if<Event::Start>(&r.events.front().body);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->path, root);
  EXPECT_EQ(s->epoch, epoch);
  EXPECT_TRUE(r.events.back().is_done());
  for (size_t i = 1; i + 1 < r.events.size(); ++i) {
    const auto* p = std::get_if<Event::Progress>(&r.events[i].body);
    ASSERT_NE(p, nullptr) << "event " << i;
    EXPECT_EQ(p->epoch, epoch);
    EXPECT_NO_THROW((void)r.events[i].to_json().dump());
  }
}

TEST(Walk, CountsFilesBytesAndFoldersOfASmallTree) {
  TempDir t;
  t.dir("a/b");
  t.dir("c");
  t.file("top.bin", 100);
  t.file("a/x", 10);
  t.file("a/b/y", 20);
  t.file("a/b/z", 30);
  const auto r = run_scan(t.path(), 7);
  expect_event_shape(r, t.path(), 7);
  EXPECT_FALSE(r.done.cancelled);
  EXPECT_EQ(r.done.bytes, 160u);
  EXPECT_EQ(r.done.files, 4u);
  // Each recorded folder counts once itself and once in its parent: 4 folders, 3 entries.
  EXPECT_EQ(r.done.dirs, 4u + 3u);
  EXPECT_EQ(r.handle->control->done_dirs.load(), 4u);
  EXPECT_EQ(r.handle->control->total_dirs.load(), 4u);
  std::lock_guard lk(r.tree->mutex);
  const ScanTree& tree = r.tree->tree;
  ASSERT_EQ(tree.node_count(), 4u);
  EXPECT_EQ(tree.nodes[0].size, 160u);
  EXPECT_EQ(tree.nodes[0].files, 4u);
  EXPECT_EQ(tree.nodes[0].dirs, 3u);
  std::set<std::string> paths;
  for (NodeIndex i = 0; i < tree.node_count(); ++i) {
    EXPECT_TRUE(tree.nodes[i].done);
    EXPECT_FALSE(tree.nodes[i].denied);
    paths.insert(tree.path_of(i));
  }
  EXPECT_EQ(paths, (std::set<std::string>{t.path(), t / "a", t / "a/b", t / "c"}));
}

TEST(Walk, RootWithATrailingSeparatorIsWalkedAsGiven) {
  TempDir t;
  t.dir("a/b");
  t.file("a/b/f", 4);
  const std::string root = t.path() + "/";
  const auto r = run_scan(root);
  expect_event_shape(r, root, 1);
  EXPECT_EQ(r.done.files, 1u);
  std::lock_guard lk(r.tree->mutex);
  ASSERT_EQ(r.tree->tree.node_count(), 3u);
  EXPECT_EQ(r.tree->tree.nodes[0].name, root);
  EXPECT_EQ(r.tree->tree.path_of(2), t.path() + "/a/b");  // no doubled separator
  for (const auto& n : r.tree->tree.nodes) EXPECT_FALSE(n.denied);
}

TEST(Walk, FolderCountersOfEmptyAndNearlyEmptyRoots) {
  struct Case {
    std::vector<std::string> dirs;
    uint64_t dirs_figure, done_dirs, total_dirs;
  };
  const Case cases[] = {
      {{}, 1, 1, 1},
      {{"x", "y"}, 5, 3, 3},  // 2 + 1 + 1 + 1
  };
  for (const auto& c : cases) {
    TempDir t;
    for (const auto& d : c.dirs) t.dir(d);
    const auto r = run_scan(t.path());
    EXPECT_FALSE(r.done.cancelled);
    EXPECT_EQ(r.done.dirs, c.dirs_figure);
    EXPECT_EQ(r.handle->control->done_dirs.load(), c.done_dirs);
    EXPECT_EQ(r.handle->control->total_dirs.load(), c.total_dirs);
  }
}

TEST(Walk, MissingRootIsOneDeniedFolder) {
  TempDir t;
  const auto r = run_scan(t / "not-there");
  EXPECT_FALSE(r.done.cancelled);
  EXPECT_EQ(r.done.bytes, 0u);
  EXPECT_EQ(r.done.files, 0u);
  EXPECT_EQ(r.done.dirs, 1u);
  std::lock_guard lk(r.tree->mutex);
  ASSERT_EQ(r.tree->tree.node_count(), 1u);
  EXPECT_TRUE(r.tree->tree.nodes[0].done);
  EXPECT_TRUE(r.tree->tree.nodes[0].denied);
}

TEST(Walk, LinksAndLoopsAreCountedButNeverEntered) {
  TempDir t;
  t.dir("real/inner");
  t.file("real/inner/f", 50);
  ASSERT_EQ(::symlink("..", (t / "real/up").c_str()), 0);         // a loop back to the root
  ASSERT_EQ(::symlink(t.path().c_str(), (t / "self").c_str()), 0);  // absolute, to the root
  ASSERT_EQ(::symlink("real/inner/f", (t / "to_file").c_str()), 0);
  const auto r = run_scan(t.path());
  EXPECT_FALSE(r.done.cancelled);
  // Files: f and the link to it (12 bytes of link text).
  EXPECT_EQ(r.done.files, 2u);
  EXPECT_EQ(r.done.bytes, 50u + 12u);
  std::lock_guard lk(r.tree->mutex);
  EXPECT_EQ(r.tree->tree.node_count(), 3u);       // root, real, inner
  EXPECT_EQ(r.tree->tree.nodes[0].dirs, 2u + 2u);  // real, inner + the two folder links
}

TEST(Walk, HostileNamesAreWalkedAsRawBytes) {
  TempDir t;
  const std::string bad = "caf\xE9\n\x01name";
  t.dir(bad);
  t.file(bad + "/inside", 9);
  const auto r = run_scan(t.path());
  EXPECT_EQ(r.done.files, 1u);
  EXPECT_EQ(r.done.bytes, 9u);
  std::lock_guard lk(r.tree->mutex);
  ASSERT_EQ(r.tree->tree.node_count(), 2u);
  EXPECT_EQ(r.tree->tree.nodes[1].name, bad);
  EXPECT_FALSE(r.tree->tree.nodes[1].denied);
  EXPECT_EQ(r.tree->tree.path_of(1), t / bad);
  for (const auto& e : r.events) EXPECT_NO_THROW((void)e.to_json().dump());
}

TEST(Walk, ChainFarDeeperThanPathMax) {
  TempDir t;
  const std::string name = "level_of_a_deep_chain";  // 21 bytes: 2000 levels make ~44 KB
  t.chain("", name, 2000);
  const auto r = run_scan(t.path());
  EXPECT_FALSE(r.done.cancelled);
  EXPECT_EQ(r.done.files, 1u);
  EXPECT_EQ(r.done.bytes, 7u);
  std::lock_guard lk(r.tree->mutex);
  const ScanTree& tree = r.tree->tree;
  ASSERT_EQ(tree.node_count(), 2001u);
  for (const auto& n : tree.nodes) {
    EXPECT_TRUE(n.done);
    EXPECT_FALSE(n.denied);
  }
  EXPECT_EQ(tree.nodes[0].dirs, 2000u);
  EXPECT_EQ(tree.nodes[2000].files, 1u);
  EXPECT_EQ(tree.nodes[0].files, 1u);
}

TEST(Walk, FlatFolderOfTwoHundredThousandFiles) {
  TempDir t;
  t.dir("flat");
  t.many_files("flat", 200000);
  const auto r = run_scan(t.path());
  EXPECT_FALSE(r.done.cancelled);
  EXPECT_EQ(r.done.files, 200000u);
  EXPECT_EQ(r.done.bytes, 199999u);  // 0,1,2 repeating: 66,666 full cycles + 0 + 1
  std::lock_guard lk(r.tree->mutex);
  EXPECT_EQ(r.tree->tree.node_count(), 2u);
}

TEST(Walk, FolderVanishingBeforeItsListingIsDeniedAndTheWalkGoesOn) {
  TempDir t;
  t.dir("victim/below");
  t.dir("keeper");
  t.file("keeper/k", 4);
  const std::string victim = t / "victim";
  auto opt = orv::test::fast_options();
  opt.before_list = [victim](const std::string& path) {
    if (path == victim) orv::test::remove_tree(victim);
  };
  const auto r = run_scan(t.path(), 1, opt);
  EXPECT_FALSE(r.done.cancelled);
  EXPECT_EQ(r.done.files, 1u);
  std::lock_guard lk(r.tree->mutex);
  const ScanTree& tree = r.tree->tree;
  EXPECT_EQ(tree.node_count(), 3u);
  for (NodeIndex i = 1; i < tree.node_count(); ++i) {
    EXPECT_TRUE(tree.nodes[i].done);
    EXPECT_EQ(tree.nodes[i].denied, tree.nodes[i].name == "victim");
  }
}

TEST(Walk, FolderCutByTheTimeLimitIsRecordedAsTimedOut) {
  TempDir t;
  t.dir("sub");
  t.file("a", 10);
  auto opt = orv::test::fast_options();
  opt.folder_time_limit = std::chrono::nanoseconds(0);  // over the limit at the first check
  const auto r = run_scan(t.path(), 1, opt);
  EXPECT_FALSE(r.done.cancelled);
  EXPECT_EQ(r.done.files, 0u);
  EXPECT_EQ(r.done.dirs, 1u);
  std::lock_guard lk(r.tree->mutex);
  ASSERT_EQ(r.tree->tree.node_count(), 1u);
  EXPECT_TRUE(r.tree->tree.nodes[0].done);
  EXPECT_TRUE(r.tree->tree.nodes[0].timed_out);
  EXPECT_FALSE(r.tree->tree.nodes[0].denied);
}

// A scan whose first listing (the root's) waits until the test lets it go.
struct HeldScan {
  std::promise<void> release;
  std::shared_future<void> go{release.get_future().share()};
  std::shared_ptr<std::promise<void>> entered = std::make_shared<std::promise<void>>();
  std::future<void> held{entered->get_future()};
  std::shared_ptr<SharedTree> tree;
  std::weak_ptr<SharedTree> weak;
  EventReceiver rx;
  std::shared_ptr<ScanHandle> handle;

  HeldScan(const std::string& root, const std::string& hold_at,
           ScanOptions opt = orv::test::fast_options()) {
    auto go_copy = go;
    auto entered_copy = entered;
    opt.before_list = [go_copy, entered_copy, hold_at](const std::string& path) {
      if (path != hold_at) return;
      entered_copy->set_value();  // the held folder is listed once per scan
      go_copy.wait();
    };
    tree = make_shared_tree(root);
    weak = tree;
    auto [tx, r] = make_event_channel();
    rx = std::move(r);
    handle = start(root, std::move(tx), tree, 1, opt);
  }
  // Drains events until the final one; returns it and counts the progress events seen.
  Event::Done finish(size_t* progress = nullptr) {
    while (auto ev = rx.recv()) {
      if (ev->is_done()) return std::get<Event::Done>(ev->body);
      if (progress) ++*progress;
    }
    ADD_FAILURE() << "the channel closed without a final event";
    return {};
  }
  // True once every scan thread has let go of the tree (the test's own reference stays).
  bool threads_gone() {
    rx.close();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (weak.use_count() > 1) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
};

TEST(Walk, PauseHoldsTheFiguresWhileProgressGoesOnThenResumeFinishes) {
  TempDir t;
  for (int i = 0; i < 30; ++i) {
    t.dir(numbered("d", i));
    t.file(numbered("d", i, "/f"), 10);
  }
  HeldScan s(t.path(), t.path());
  s.held.wait();  // a worker holds the root: pausing now cannot stop it from being listed
  s.handle->set_paused(true);
  s.release.set_value();
  Control& c = *s.handle->control;
  // The root finishes; every worker then waits before taking a subfolder.
  while (c.done_dirs.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // At least 150 ms pass, and at least two progress events arrive (however slowly the
  // machine runs them: a minute at most).
  size_t progress = 0;
  const auto start = std::chrono::steady_clock::now();
  const auto window = start + std::chrono::milliseconds(150);
  const auto limit = start + std::chrono::seconds(60);
  for (auto now = start; (now < window || progress < 2) && now < limit; now = std::chrono::steady_clock::now()) {
    if (auto ev = s.rx.recv_for(std::chrono::milliseconds(10))) {
      ASSERT_FALSE(ev->is_done());
      ++progress;
    }
  }
  EXPECT_GE(progress, 2u);
  EXPECT_EQ(c.done_dirs.load(), 1u);
  EXPECT_EQ(c.files.load(), 0u);
  s.handle->set_paused(false);
  const auto done = s.finish();
  EXPECT_FALSE(done.cancelled);
  EXPECT_EQ(done.files, 30u);
  EXPECT_EQ(done.bytes, 300u);
  EXPECT_TRUE(s.threads_gone());
}

TEST(Walk, CancelWhilePausedEndsEveryThread) {
  TempDir t;
  for (int i = 0; i < 20; ++i) t.dir(numbered("d", i));
  HeldScan s(t.path(), t.path());
  s.held.wait();  // a worker holds the root: pausing now cannot stop it from being listed
  s.handle->set_paused(true);
  s.release.set_value();
  while (s.handle->control->done_dirs.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  s.handle->cancel();
  s.handle->cancel();  // a second cancel changes nothing
  const auto done = s.finish();
  EXPECT_TRUE(done.cancelled);
  EXPECT_EQ(done.dirs, 21u);
  EXPECT_TRUE(s.threads_gone());
  std::lock_guard lk(s.handle->control->pause_lock);  // the handle stays usable
  EXPECT_TRUE(s.handle->control->paused);
}

TEST(Walk, CancelDuringAListingLeavesThatFolderUnrecorded) {
  TempDir t;
  t.dir("big/sub");
  for (int i = 0; i < 3000; ++i) t.file("big/f" + std::to_string(i), 1);
  for (const uint32_t chunk : {4096u, 16u}) {  // one thread, or look-ups in chunks
    auto opt = orv::test::fast_options();
    opt.lookup_chunk = chunk;
    HeldScan s(t.path(), t / "big", opt);
    // The root is recorded and "big" queued; its listing is held, cancelled, then let go.
    while (s.handle->control->done_dirs.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    s.handle->cancel();
    s.release.set_value();
    const auto done = s.finish();
    EXPECT_TRUE(done.cancelled);
    EXPECT_EQ(done.files, 0u);
    EXPECT_TRUE(s.threads_gone());
    std::lock_guard lk(s.tree->mutex);
    const ScanTree& tree = s.tree->tree;
    ASSERT_EQ(tree.node_count(), 2u);  // root and big; big's subfolder was never created
    EXPECT_TRUE(tree.nodes[0].done);
    EXPECT_FALSE(tree.nodes[1].done);
    EXPECT_TRUE(tree.nodes[1].children.empty());
  }
}

TEST(Walk, CancelBeforeTheRootIsListedSendsOneCancelEvent) {
  TempDir t;
  for (int i = 0; i < 50; ++i) t.dir(numbered("d", i, "/e"));
  for (int round = 0; round < 3; ++round) {
    std::promise<void> cancelled_p;
    auto cancelled_f = cancelled_p.get_future().share();
    auto opt = orv::test::fast_options();
    opt.before_list = [cancelled_f](const std::string&) { cancelled_f.wait(); };
    auto tree = make_shared_tree(t.path());
    std::weak_ptr<SharedTree> weak = tree;
    auto [tx, rx] = make_event_channel();
    auto h = start(t.path(), std::move(tx), tree, 2, opt);
    h->cancel();
    cancelled_p.set_value();
    int finals = 0;
    bool cancelled = false;
    while (auto ev = rx.recv()) {
      if (ev->is_done()) {
        ++finals;
        cancelled = std::get<Event::Done>(ev->body).cancelled;
      }
    }
    // The channel closes once every sender is gone: the monitor sent exactly one final event.
    EXPECT_EQ(finals, 1);
    EXPECT_TRUE(cancelled);
    while (weak.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard lk(tree->mutex);
    EXPECT_EQ(tree->tree.node_count(), 1u);
    EXPECT_FALSE(tree->tree.nodes[0].done);
  }
}

TEST(Walk, ScanGoesOnWhenNobodyListens) {
  TempDir t;
  for (int i = 0; i < 10; ++i) t.file(numbered("f", i), 1);
  auto tree = make_shared_tree(t.path());
  std::weak_ptr<SharedTree> weak = tree;
  auto [tx, rx] = make_event_channel();
  rx.close();
  auto h = start(t.path(), std::move(tx), tree, 1, orv::test::fast_options());
  while (weak.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::lock_guard lk(tree->mutex);
  EXPECT_EQ(tree->tree.nodes[0].files, 10u);
}

TEST(Walk, UnreadableSubfolderIsDeniedForAnOrdinaryUser) {
  if (!orv::test::probe_runs_as_nobody()) GTEST_SKIP() << "cannot run the probe as uid 65534 here";
  TempDir t;
  t.dir("open");
  t.file("open/f", 3);
  t.dir("closed/deeper");
  t.file("closed/x", 100);
  ASSERT_EQ(::chmod((t / "closed").c_str(), 0000), 0);
  const auto out = orv::test::run_probe(orv::test::kAsNobody, "scan '" + t.path() + "'");
  ASSERT_TRUE(out.has_value()) << "the probe did not run as uid 65534";
  EXPECT_EQ((*out)["done"].dump(), R"({"bytes":3,"dirs":5,"elapsed_ms":)" +
                                       (*out)["done"]["elapsed_ms"].dump() + R"(,"epoch":1,"files":1,"t":"done"})");
  bool saw_closed = false;
  for (const auto& n : (*out)["nodes"]) {
    if (n["path"] == t / "closed") {
      saw_closed = true;
      EXPECT_EQ(n["done"], true);
      EXPECT_EQ(n["denied"], true);
      EXPECT_EQ(n["files"], 0);
    } else {
      EXPECT_EQ(n["denied"], false);
    }
  }
  EXPECT_TRUE(saw_closed);

  ASSERT_EQ(::chmod(t.path().c_str(), 0000), 0);
  const auto root = orv::test::run_probe(orv::test::kAsNobody, "scan '" + t.path() + "'");
  ::chmod(t.path().c_str(), 0755);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ((*root)["done"]["dirs"], 1);
  EXPECT_EQ((*root)["done"]["files"], 0);
  EXPECT_EQ((*root)["nodes"].size(), 1u);
  EXPECT_EQ((*root)["nodes"][0]["denied"], true);
}

TEST(Walk, MountBelowTheRootIsCountedButNeverEntered) {
  TempDir t;
  t.dir("root/mnt");
  t.file("root/own", 5);
  t.dir("elsewhere/sub");
  t.file("elsewhere/big", 1000);
  // A bind mount keeps the device number of its source, so only the mount-root test sees it.
  const std::string cmd = "unshare -m sh -c 'mount --bind \"$1\" \"$2\" && exec \"$0\" scan \"$3\"' '" +
                          std::string(ORV_SCAN_PROBE) + "' '" + (t / "elsewhere") + "' '" + (t / "root/mnt") +
                          "' '" + (t / "root") + "' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  if (::pclose(p) != 0 || text.empty()) GTEST_SKIP() << "bind mounts in a private namespace are not permitted here";
  const auto j = nlohmann::json::parse(text);
  EXPECT_EQ(j["done"]["files"], 1);
  EXPECT_EQ(j["done"]["bytes"], 5);
  EXPECT_EQ(j["done"]["dirs"], 2);  // the root itself + the mount point in its parent
  EXPECT_EQ(j["nodes"].size(), 1u);
}


TEST(Walk, CancelThatStopsTheLastFolderIsReportedAsCancelled) {
  // The monitor may be between its cancel check and its end-of-walk check while the last folder
  // gives up on the cancel: the walk then ends short and must still say so.
  TempDir t;
  t.file("f", 1);
  for (int round = 0; round < 300; ++round) {
    std::promise<void> go_p;
    auto go = go_p.get_future().share();
    auto opt = orv::test::fast_options();
    opt.monitor_wait = std::chrono::milliseconds(0);  // the monitor checks as often as it can
    opt.progress_interval = std::chrono::milliseconds(1);
    opt.before_list = [go](const std::string&) { go.wait(); };
    auto tree = make_shared_tree(t.path());
    std::weak_ptr<SharedTree> weak = tree;
    auto [tx, rx] = make_event_channel();
    auto h = start(t.path(), std::move(tx), std::move(tree), 1, opt);
    h->cancel();
    go_p.set_value();
    std::optional<Event::Done> done;
    while (auto ev = rx.recv()) {
      if (ev->is_done()) done = std::get<Event::Done>(ev->body);
    }
    ASSERT_TRUE(done);
    ASSERT_TRUE(done->cancelled) << "round " << round;
    ASSERT_TRUE(orv::test::wait_threads_gone(weak));
  }
}

// Figures of every node by path, for comparing two scans of the same tree.
std::map<std::string, std::tuple<uint64_t, uint64_t, uint64_t, bool, bool, bool>> nodes_by_path(const ScanTree& tree) {
  std::map<std::string, std::tuple<uint64_t, uint64_t, uint64_t, bool, bool, bool>> out;
  for (NodeIndex i = 0; i < tree.node_count(); ++i) {
    const TreeNode& n = tree.nodes[i];
    out[tree.path_of(i)] = {n.size, n.files, n.dirs, n.done, n.denied, n.timed_out};
  }
  return out;
}

TEST(Walk, AncestorSwappedForALinkWhileItsSubfoldersWaitLeadsNowhereOutsideTheRoot) {
  // root/a/b/c is walked; just before b is listed, a is moved aside and replaced by a link to a
  // folder outside the root that has the same shape. Reached through a's own descriptor, b is
  // still the real one (now under a.moved); reached from the root by its names it is denied.
  // Either way nothing of the outside folder is counted.
  struct Case {
    bool keep_open;
    uint64_t bytes, files;
    bool b_denied;
  };
  for (const Case c : {Case{true, 3 + 5, 2, false}, Case{false, 0, 0, true}}) {
    TempDir t;
    t.dir("root/a/b/c");
    t.file("root/a/b/f", 3);
    t.file("root/a/b/c/inside", 5);
    t.dir("outside/b/c/deeper");
    t.file("outside/b/f", 100000);
    t.file("outside/b/c/secret", 7000);
    const std::string root = t / "root";
    auto opt = orv::test::fast_options();
    opt.keep_folders_open = c.keep_open;
    opt.before_list = [&t, root](const std::string& path) {
      if (path != root + "/a/b") return;
      ASSERT_EQ(::rename((root + "/a").c_str(), (root + "/a.moved").c_str()), 0);
      ASSERT_EQ(::symlink((t / "outside").c_str(), (root + "/a").c_str()), 0);
    };
    const auto r = run_scan(root, 1, opt);
    EXPECT_FALSE(r.done.cancelled);
    EXPECT_EQ(r.done.bytes, c.bytes) << "keep_open " << c.keep_open;
    EXPECT_EQ(r.done.files, c.files) << "keep_open " << c.keep_open;
    std::lock_guard lk(r.tree->mutex);
    const ScanTree& tree = r.tree->tree;
    for (NodeIndex i = 0; i < tree.node_count(); ++i) {
      EXPECT_EQ(tree.nodes[i].name == "b" && tree.nodes[i].denied, c.b_denied && tree.nodes[i].name == "b");
      EXPECT_NE(tree.nodes[i].name, "deeper");
    }
  }
}

TEST(Walk, LongNamesFarBeyondPathMaxGiveExactFigures) {
  // 20 levels of 255-byte names (about 5 KB of path), then 30 folders of one file each.
  const std::string name(255, 'n');
  for (const bool keep_open : {true, false}) {
    TempDir t;
    t.chain("", name, 20);
    std::string bottom = t.path();
    for (int i = 0; i < 20; ++i) bottom += "/" + name;
    ASSERT_GT(bottom.size(), 4096u);
    const int fd = orv::platform::open_dir(bottom, false);  // piece by piece
    ASSERT_GE(fd, 0);
    uint64_t want = 7;  // the chain's own "leaf"
    for (int i = 0; i < 30; ++i) {
      std::string sub = std::to_string(i);
      sub.resize(255, 's');
      ASSERT_EQ(::mkdirat(fd, sub.c_str(), 0755), 0);
      const int f = ::openat(fd, (sub + "/f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(f, 0);
      ASSERT_EQ(::ftruncate(f, 100 + i), 0);
      ::close(f);
      want += 100 + static_cast<uint64_t>(i);
    }
    ::close(fd);
    auto opt = orv::test::fast_options();
    opt.keep_folders_open = keep_open;
    const auto r = run_scan(t.path(), 1, opt);
    EXPECT_FALSE(r.done.cancelled);
    EXPECT_EQ(r.done.bytes, want);
    EXPECT_EQ(r.done.files, 31u);
    EXPECT_EQ(r.done.dirs, 1u + 2 * (20u + 30u));
    std::lock_guard lk(r.tree->mutex);
    const ScanTree& tree = r.tree->tree;
    ASSERT_EQ(tree.node_count(), 51u);
    for (NodeIndex i = 0; i < tree.node_count(); ++i) {
      EXPECT_TRUE(tree.nodes[i].done);
      EXPECT_FALSE(tree.nodes[i].denied) << "keep_open " << keep_open << " node " << i;
    }
    EXPECT_EQ(tree.path_of(20), bottom);
    EXPECT_EQ(tree.nodes[20].size, want);
    EXPECT_EQ(tree.nodes[20].files, 31u);
  }
}

// A tree with one big folder of every kind of entry, for comparing a listing split in chunks
// with one on a single thread.
void big_mixed_tree(const TempDir& t) {
  t.dir("big");
  t.many_files("big", 3000);
  for (int i = 0; i < 40; ++i) {
    t.dir("big/sub" + std::to_string(i));
    t.file("big/sub" + std::to_string(i) + "/g", static_cast<size_t>(i));
  }
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(::symlink("sub0", (t / ("big/dirlink" + std::to_string(i))).c_str()), 0);
    ASSERT_EQ(::symlink("f1", (t / ("big/filelink" + std::to_string(i))).c_str()), 0);
  }
}

TEST(Walk, BigFolderListedInChunksOrWarmedAheadGivesTheSameTreeFiguresAndEvents) {
  TempDir t;
  big_mixed_tree(t);
  auto one = orv::test::fast_options();
  one.lookup_chunk = 0;
  const auto serial = run_scan(t.path(), 1, one);
  for (const uint32_t chunk : {1u, 7u, 64u, 4096u}) {
    auto split = orv::test::fast_options();
    split.lookup_chunk = chunk;
    split.cold_disk = chunk == 7;  // subfolders warmed ahead in the background as well
    const auto r = run_scan(t.path(), 1, split);
    EXPECT_FALSE(r.done.cancelled);
    EXPECT_EQ(r.done.bytes, serial.done.bytes) << chunk;
    EXPECT_EQ(r.done.files, serial.done.files) << chunk;
    EXPECT_EQ(r.done.dirs, serial.done.dirs) << chunk;
    EXPECT_EQ(r.done.files, 3000u + 40u + 10u);
    EXPECT_EQ(r.handle->control->done_dirs.load(), 42u);
    EXPECT_TRUE(std::holds_alternative<Event::Start>(r.events.front().body));
    std::scoped_lock lk(r.tree->mutex, serial.tree->mutex);
    EXPECT_EQ(nodes_by_path(r.tree->tree), nodes_by_path(serial.tree->tree)) << chunk;
  }
}

TEST(Walk, PauseIsHonouredAroundAFolderListedInChunks) {
  TempDir t;
  big_mixed_tree(t);
  auto opt = orv::test::fast_options();
  opt.lookup_chunk = 16;
  {
    // Paused while the big folder is in hand: it is listed whole and recorded, and none of its
    // subfolders is taken until the scan resumes.
    HeldScan s(t.path(), t / "big", opt);
    s.held.wait();
    s.handle->set_paused(true);
    s.release.set_value();
    Control& c = *s.handle->control;
    while (c.done_dirs.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(c.done_dirs.load(), 2u);
    EXPECT_EQ(c.files.load(), 3000u + 10u);
    EXPECT_EQ(c.total_dirs.load(), 42u);
    s.handle->set_paused(false);
    const auto done = s.finish();
    EXPECT_FALSE(done.cancelled);
    EXPECT_EQ(done.files, 3000u + 40u + 10u);
    EXPECT_TRUE(s.threads_gone());
  }
}

size_t open_descriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// The descriptors of the process that name something on a file system: inotify instances (a
// scan tree keeps one watching its root, on no file system) and the like aside.
size_t descriptors_on_file_systems() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    n += std::filesystem::read_symlink(e.path(), ec).string().rfind("anon_inode:", 0) != 0;
  }
  return n;
}

TEST(Walk, EveryFolderKeptOpenIsClosedWhenTheWalkEnds) {
  TempDir t;
  for (int i = 0; i < 30; ++i) {
    for (int j = 0; j < 10; ++j) t.dir(numbered(numbered("p", i, "/c"), j, "/g"));
  }
  (void)run_scan(t.path());  // the look-up pool and the descriptor table are set up by now
  const size_t before = open_descriptors();
  const size_t before_on_file_systems = descriptors_on_file_systems();
  for (const bool keep_open : {true, false}) {
    for (const bool cold : {false, true}) {
      auto opt = orv::test::fast_options();
      opt.keep_folders_open = keep_open;
      opt.cold_disk = cold;
      auto r = run_scan(t.path(), 1, opt);
      EXPECT_EQ(r.handle->control->done_dirs.load(), 1u + 30u + 300u + 300u);
      // Once the scan's threads have ended (warming tasks that run count among them), nothing of
      // the scanned file system is left open while the tree lives on, the root neither: only the
      // watch on the root, and that goes with the tree.
      EXPECT_EQ(descriptors_on_file_systems(), before_on_file_systems) << "keep_open " << keep_open << " cold " << cold;
      EXPECT_LE(open_descriptors(), before + 1) << "keep_open " << keep_open << " cold " << cold;
      r = {};
      EXPECT_EQ(open_descriptors(), before) << "keep_open " << keep_open << " cold " << cold;
    }
  }
}

TEST(Walk, QueuedFoldersWarmedAheadGiveTheSameTreeAsOneThreadAndLeaveNothingOpen) {
  // Many siblings at every level, so that warming tasks and workers open subfolders of the same
  // folders at once; the workers are slowed down a little so that warming runs ahead of them.
  TempDir t;
  for (int i = 0; i < 12; ++i) {
    for (int j = 0; j < 12; ++j) {
      const std::string sub = numbered(numbered("p", i, "/c"), j);
      t.dir(sub + "/g");
      t.file(sub + "/f", static_cast<size_t>(i * 12 + j));
      t.file(sub + "/g/h", 1000);
    }
    ASSERT_EQ(::symlink("..", (t / ("p" + std::to_string(i) + "/up")).c_str()), 0);
  }
  auto one = orv::test::fast_options();
  one.workers = 1;
  const auto serial = run_scan(t.path(), 1, one);
  const size_t before = descriptors_on_file_systems();
  for (const bool keep_open : {true, false}) {
    for (int round = 0; round < 3; ++round) {
      auto opt = orv::test::fast_options();
      opt.keep_folders_open = keep_open;
      opt.cold_disk = true;
      opt.before_list = [](const std::string&) { std::this_thread::sleep_for(std::chrono::microseconds(200)); };
      const auto r = run_scan(t.path(), 1, opt);
      EXPECT_FALSE(r.done.cancelled);
      EXPECT_EQ(r.done.files, 12u * 12u * 2u);
      {
        std::scoped_lock lk(r.tree->mutex, serial.tree->mutex);
        EXPECT_EQ(nodes_by_path(r.tree->tree), nodes_by_path(serial.tree->tree)) << "keep_open " << keep_open;
        for (NodeIndex i = 0; i < r.tree->tree.node_count(); ++i) EXPECT_FALSE(r.tree->tree.nodes[i].denied);
      }
      // Nothing of the scanned file system is left open while the tree lives on, the root neither.
      EXPECT_EQ(descriptors_on_file_systems(), before) << "keep_open " << keep_open;
    }
  }
}

TEST(Walk, StatxRefusedFallsBackToFstatatWithTheSameFigures) {
  TempDir t;
  t.dir("a/b");
  t.file("a/x", 1234);
  t.file("a/b/y", 56789);
  ASSERT_EQ(::symlink("a", (t / "dirlink").c_str()), 0);
  ASSERT_EQ(::symlink("a/x", (t / "filelink").c_str()), 0);
  const auto plain = orv::test::run_probe("", "scan '" + t.path() + "'");
  ASSERT_TRUE(plain.has_value());
  const auto refused = orv::test::run_probe("", "--refuse-statx scan '" + t.path() + "'");
  if (!refused) GTEST_SKIP() << "a seccomp filter cannot be installed here";
  EXPECT_EQ((*refused)["nodes"], (*plain)["nodes"]);
  EXPECT_EQ((*refused)["done"]["bytes"], 1234 + 56789 + 3);
  EXPECT_EQ((*refused)["done"]["files"], 3);
  EXPECT_EQ((*refused)["done"]["dirs"], (*plain)["done"]["dirs"]);
  for (const auto& n : (*refused)["nodes"]) EXPECT_EQ(n["denied"], false) << n["path"];
}

// A 4-ary tree six levels deep below `rel`, one file of one byte in every folder: 5,461 of each.
// 2,000 folders `head`0 to `head`1999, each of two subfolders a and b holding one file: every
// folder of the first level waits with its descriptor for its subfolders, so a walk's descriptor
// budget fills at once.
void folders_of_two(const TempDir& t, const std::string& head) {
  for (int i = 0; i < 2000; ++i) {
    for (const char* sub : {"/a", "/b"}) {
      const std::string dir = numbered(head, i, sub);
      t.dir(dir);
      t.file(dir + "/f", 1);
    }
  }
}

void four_ary_tree(const TempDir& t, const std::string& rel, int levels) {
  t.dir(rel);
  t.file(rel + "/f", 1);
  if (levels == 0) return;
  for (const char* sub : {"a", "b", "c", "d"}) four_ary_tree(t, rel + "/" + sub, levels - 1);
}

// Whether this process may drop the page cache (root, /proc/sys writable).
bool may_drop_page_cache() { return ::geteuid() == 0 && ::access("/proc/sys/vm/drop_caches", W_OK) == 0; }

void drop_page_cache() {
  ::sync();
  const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "3", 1), 1);
  ::close(fd);
}

// UBSan's type checks (in the ASan build) open a pipe now and then: a process that runs out of
// descriptors fails them.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUbsanTypeChecks = true;
#else
constexpr bool kUbsanTypeChecks = false;
#endif

// A folder is denied because the system refuses it, never because the walk holds too many
// descriptors of its own: with few descriptors left to the process (the scan in a child under
// prlimit), kept folders and warm-ups stay within a quarter of what is free, and a folder that
// finds none free gets them back from kept folders, or waits for the walk's own, before it is
// called denied. "--leave-free" takes descriptors away after the budget was settled.
TEST(Walk, FewDescriptorsLeftDenyNoReadableFolder) {
  if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit is not installed";
  TempDir t;
  folders_of_two(t, "wide/d");
  four_ary_tree(t, "deep", 6);
  struct Tree {
    const char* name;
    uint64_t files, folders;
  };
  const Tree trees[] = {{"wide", 4000, 6001}, {"deep", 5461, 5461}};
  struct Case {
    unsigned limit;
    const char* flags;
    bool cache_dropped;
  };
  const Case cases[] = {
      {24, "", false},
      {24, "--cold", false},
      {64, "--leave-free 4", false},
      {64, "--cold --leave-free 4", false},
      {24, "", true},  // read from the disk: the walk warms ahead by itself
  };
  for (const Case& c : cases) {
    if (c.cache_dropped && !may_drop_page_cache()) continue;
    if (kUbsanTypeChecks && std::string_view(c.flags).find("--leave-free") != std::string_view::npos) continue;
    if (c.cache_dropped) drop_page_cache();  // the one tree's scan leaves the other's cold
    for (const Tree& tree : trees) {
      const std::string what = std::string(tree.name) + " limit " + std::to_string(c.limit) + " " + c.flags +
                               (c.cache_dropped ? " cold cache" : "");
      const auto out = orv::test::run_probe("/usr/bin/prlimit --nofile=" + std::to_string(c.limit),
                                            std::string(c.flags) + " tally '" + (t / tree.name) + "'");
      ASSERT_TRUE(out.has_value()) << what;
      EXPECT_EQ((*out)["denied"], 0) << what;
      EXPECT_EQ((*out)["not_done"], 0) << what;
      EXPECT_EQ((*out)["folders"], tree.folders) << what;
      EXPECT_EQ((*out)["done"]["files"], tree.files) << what;
      EXPECT_EQ((*out)["done"]["bytes"], tree.files) << what;
    }
  }
}

// The descriptor limit that leaves a child started now `left` descriptors to open: besides the
// three standard ones it inherits those of this process that are not closed on exec, and only
// those numbered below the limit take a place.
unsigned limit_leaving(unsigned left) {
  std::vector<int> inherited = {0, 1, 2};
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(e.path().filename().string());
    const int flags = ::fcntl(fd, F_GETFD);
    if (fd > 2 && flags >= 0 && !(flags & FD_CLOEXEC)) inherited.push_back(fd);
  }
  for (unsigned limit = left;;) {
    unsigned below = 0;
    for (const int fd : inherited) below += static_cast<unsigned>(fd) < limit;
    if (below + left == limit) return limit;
    limit = below + left;
  }
}

// With a single descriptor left beyond the root's, the folders are listed one after another,
// exactly; with none, the root's subfolders are denied (the system refuses them) and the scan
// still ends at once.
TEST(Walk, LastFewDescriptorsAreTakenInTurn) {
  if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit is not installed";
  if (kUbsanTypeChecks) GTEST_SKIP() << "UBSan's type checks open a pipe, which a process out of descriptors cannot";
  TempDir t;
  four_ary_tree(t, "deep", 4);
  struct Case {
    unsigned left;  // descriptors the probe may open besides those it inherits
    uint64_t files, denied;
  };
  for (const Case c : {Case{1, 1, 4}, Case{2, 341, 0}, Case{3, 341, 0}, Case{5, 341, 0}}) {
    for (const char* flags : {"", "--cold"}) {
      const std::string what = std::to_string(c.left) + " left " + flags;
      const auto out = orv::test::run_probe("/usr/bin/prlimit --nofile=" + std::to_string(limit_leaving(c.left)),
                                            std::string(flags) + " tally '" + (t / "deep") + "'");
      ASSERT_TRUE(out.has_value()) << what;
      EXPECT_EQ((*out)["done"]["t"], "done") << what;
      EXPECT_EQ((*out)["not_done"], 0) << what;
      EXPECT_EQ((*out)["done"]["files"], c.files) << what;
      EXPECT_EQ((*out)["denied"], c.denied) << what;
    }
  }
}

// The nodes of a probe's scan in path order (the walk records them in the order it gets to them).
nlohmann::json by_path(nlohmann::json nodes) {
  std::sort(nodes.begin(), nodes.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
    return a["path"].get<std::string>() < b["path"].get<std::string>();
  });
  return nodes;
}

// Shell commands that go from the current folder down the chain of `depth` folders named `name`.
std::string cd_chain(const std::string& name, int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += "cd " + name + " && ";
  return out;
}

// The walk keeps within a quarter of what is free when the first scan starts, so that the rest of
// the process (web views, logs, sockets) can go on opening files: with 60 descriptors free beyond
// the 193 the probe holds already, another thread that takes up to 24 of them, gives them back and
// takes them again while the walk runs is never refused one. A walk that keeps folders or warms
// them ahead beyond that quarter (or sizes it by the limit alone, as if the 193 were free) leaves
// it none now and then; its figures stay exact all the same, since the walk retries.
TEST(Walk, DescriptorsBeyondTheBudgetAreLeftToTheRestOfTheProcess) {
  if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit is not installed";
  TempDir t;
  folders_of_two(t, "d");
  struct Case {
    const char* flags;
    bool cache_dropped;  // warm-ups then wait for the disk, each holding its folder open
  };
  for (const Case c : {Case{"", false}, Case{"--cold", false}, Case{"", true}}) {
    if (c.cache_dropped && !may_drop_page_cache()) continue;
    for (int round = 0; round < 2; ++round) {
      if (c.cache_dropped) drop_page_cache();
      const std::string what = std::string(c.flags) + (c.cache_dropped ? " cold cache" : "") + " round " +
                               std::to_string(round);
      const auto out = orv::test::run_probe("/usr/bin/prlimit --nofile=" + std::to_string(limit_leaving(60 + 193)),
                                            "--hold 193 --neighbour 24 " + std::string(c.flags) + " tally '" +
                                                t.path() + "'");
      ASSERT_TRUE(out.has_value()) << what;
      EXPECT_GT((*out)["neighbour"][0], 0) << what;
      EXPECT_EQ((*out)["neighbour"][1], 0) << what << ": opens refused to the rest of the process";
      EXPECT_EQ((*out)["denied"], 0) << what;
      EXPECT_EQ((*out)["folders"], 6001) << what;
      EXPECT_EQ((*out)["done"]["files"], 4000) << what;
    }
  }
}

TEST(Walk, MountRootsAreNeverEnteredWhateverTheLookUpsAllowed) {
  // Each mount in a private namespace, the scan with every look-up the system offers, without
  // statx (as under a strict container profile), and without file handles either.
  TempDir t;
  t.dir("root/sub");
  t.dir("root/m");
  t.file("root/a", 1000);
  t.file("root/sub/b", 500);
  t.file("root/f", 10);
  t.dir("outside/deep");
  t.file("outside/deep/c", 8500);
  t.file("outside/g", 7000);
  // A mount below a folder whose mount checks have no descriptor to spare for a moment.
  t.dir("brief/p/m");
  t.file("brief/p/f", 100);
  // Where the mount table cannot tell by the path: below a folder whose name ends as a removed
  // folder's path does, and below a path longer than PATH_MAX.
  t.dir("del/x (deleted)/m");
  t.file("del/x (deleted)/f", 100);
  const std::string long_name(250, 'c');
  t.dir("long");
  t.chain("long", long_name, 18);  // 4,500 bytes of names
  // Many folders at once with few descriptors, each tenth holding a mount.
  for (int i = 0; i < 300; ++i) {
    const std::string d = numbered("wide/d", i);
    t.dir(d + "/e");
    t.dir(d + "/g");
    t.file(d + "/e/f", 1);
    if (i % 30 == 0) t.dir(d + "/m");
  }
  {
    // The chain's innermost folder gets a folder to mount on.
    int fd = ::open((t / "long").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < 18 && fd >= 0; ++i) {
      const int next = ::openat(fd, long_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
    }
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::mkdirat(fd, "m", 0755), 0);
    ::close(fd);
  }
  struct Case {
    const char* what;
    std::string mount;  // commands run in the namespace before the scan
    std::string scanned;
    uint64_t bytes, files;
    size_t nodes;  // the folders recorded: a mount point is a counted folder of its parent, never a node
    std::string limit = {};  // what runs the probe (a descriptor limit)
    std::string flags = {};
    int rounds = 1;
  };
  const std::string root = t / "root";
  const std::string outside = t / "outside";
  std::string wide_mounts;
  for (int i = 0; i < 300; i += 30) wide_mounts += "mount --bind \"" + outside + "\" \"" + t / numbered("wide/d", i) + "/m\" && ";
  const std::vector<Case> cases = {
      {"the root bound into itself", "mount --bind \"" + root + "\" \"" + root + "/m\"", root, 1510, 3, 2},
      {"an outside folder bound inside", "mount --bind \"" + outside + "\" \"" + root + "/m\"", root, 1510, 3, 2},
      {"a tmpfs inside", "mount -t tmpfs none \"" + root + "/m\" && head -c 3000 /dev/zero > \"" + root + "/m/in\"",
       root, 1510, 3, 2},
      // Stays a file, counted with the size of the file bound over it.
      {"a file bound over a file", "mount --bind \"" + (t / "outside/g") + "\" \"" + root + "/f\"", root, 8500, 3, 3},
      {"below a folder named as a removed one", "mount --bind \"" + outside + "\" \"" + t / "del/x (deleted)/m" + "\"",
       t / "del", 100, 1, 2},
      {"below a path longer than PATH_MAX",
       "cd \"" + t / "long" + "\" && " + cd_chain(long_name, 18) + "mount -c --bind \"" + outside + "\" m", t / "long", 7,
       1, 19},
      {"with 24 descriptors, 8 of them inherited, and few left", wide_mounts + "exec 3</dev/null 4</dev/null 5</dev/null "
       "6</dev/null 7</dev/null && exec prlimit --nofile=24", t / "wide", 300, 300, 901, "", "--leave-free 6", 5},
      // Where a subfolder is mounted told by the devices alone for want of descriptors (the look at
      // it, or the mount table's), which misses a bind mount: the folder is listed again once
      // descriptors come back, so the mount point is found in the listing, not as it is opened.
      {"a mount check with no descriptor to spare", "mount --bind \"" + outside + "\" \"" + t / "brief/p/m" + "\"",
       t / "brief", 100, 1, 2, "", "--no-descriptor-for 30 O_PATH"},
      {"the mount table with no descriptor to spare", "mount --bind \"" + outside + "\" \"" + t / "brief/p/m" + "\"",
       t / "brief", 100, 1, 2, "", "--no-descriptor-for 25 /proc/self/mountinfo"},
  };
  if (!orv::test::run_probe("", "--refuse-statx --refuse-handles list /")) {
    GTEST_SKIP() << "a seccomp filter cannot be installed here";
  }
  for (const Case& c : cases) {
    if (kUbsanTypeChecks && !c.flags.empty()) continue;
    const std::string run = c.mount.find("exec prlimit") != std::string::npos ? " \"$0\" \"$@\"" : " && exec \"$0\" \"$@\"";
    // bash: it goes down a chain of folders longer than PATH_MAX, which dash refuses to.
    const std::string in_namespace = "unshare -m bash -c '" + c.mount + run + "'";
    const auto plain = orv::test::run_probe(in_namespace, c.flags + " scan '" + c.scanned + "'");
    if (!plain) GTEST_SKIP() << "mounts in a private namespace are not permitted here";
    for (int round = 0; round < c.rounds; ++round) {
      for (const char* refused : {"", "--refuse-statx", "--refuse-statx --refuse-handles"}) {
        const std::string what = std::string(c.what) + " " + refused;
        const auto j = orv::test::run_probe(in_namespace, std::string(refused) + " " + c.flags + " scan '" + c.scanned + "'");
        ASSERT_TRUE(j.has_value()) << what;
        EXPECT_EQ((*j)["done"]["bytes"], c.bytes) << what;
        EXPECT_EQ((*j)["done"]["files"], c.files) << what;
        EXPECT_EQ((*j)["done"]["dirs"], (*plain)["done"]["dirs"]) << what;
        EXPECT_EQ(by_path((*j)["nodes"]), by_path((*plain)["nodes"])) << what;
        EXPECT_EQ((*j)["nodes"].size(), c.nodes) << what;
      }
    }
  }
}

// A mount made on a folder while the scan runs, at any moment: bound and taken off again in a
// loop over a subfolder of a folder of many files, with a huge file on the mount. The subfolder
// may be found a mount root when its folder is listed, or become one only when it is opened; it
// is never entered either way.
TEST(Walk, AMountMadeDuringTheScanIsNeverEntered) {
  TempDir t;
  t.dir("root/spot");
  t.many_files("root", 100000);
  t.dir("outside");
  t.file("outside/marker", size_t{1} << 40);
  if (!orv::test::run_probe("", "--refuse-statx --refuse-handles list /")) {
    GTEST_SKIP() << "a seccomp filter cannot be installed here";
  }
  const std::string toggle = "while :; do mount --bind \"" + (t / "outside") + "\" \"" + (t / "root/spot") +
                             "\" && umount \"" + (t / "root/spot") + "\"; done";
  std::string scans;
  for (const char* refused : {"", "--refuse-statx", "--refuse-statx --refuse-handles"}) {
    for (int i = 0; i < 5; ++i) scans += "\"$0\" " + std::string(refused) + " tally \"" + t / "root" + "\"; ";
  }
  const std::string cmd = "unshare -m sh -c '(" + toggle + ") 2>/dev/null & toggler=$!; " + scans +
                          "kill $toggler' '" + ORV_SCAN_PROBE + "' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  size_t runs = 0;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const auto j = nlohmann::json::parse(out.substr(at, end - at), nullptr, false);
    at = end + 1;
    if (j.is_discarded()) continue;
    ++runs;
    EXPECT_EQ(j["done"]["bytes"], 99999u) << "run " << runs;  // file i holds i % 3 bytes
    EXPECT_EQ(j["done"]["files"], 100000u) << "run " << runs;
    EXPECT_EQ(j["denied"], 0) << "run " << runs;
    EXPECT_EQ(j["not_done"], 0) << "run " << runs;
  }
  if (runs == 0) GTEST_SKIP() << "mounts in a private namespace are not permitted here";
  EXPECT_EQ(runs, 15u);
}

}  // namespace
