// The scan engine and the reports in the Windows build: drive-letter paths, directory searches
// on real folders, a whole parallel scan, the drive list and the report file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/dir_list.h"
#include "platform/letter_drives.h"
#include "report/csv_report.h"
#include "report/report_model.h"
#include "scanner/drives.h"
#include "scanner/enum_dir.h"
#include "scanner/scan_tree.h"
#include "scanner/walk.h"
#include "temp_dir.h"

namespace orv {
namespace {

using platform::testing::TempDir;
using scanner::NodeIndex;
using scanner::ScanTree;

// path_of puts one backslash between parts unless the root text already ends with one, so "C:" and
// "C:\" give the same path for Users. With no names the root text comes back unchanged, and an
// empty root still gets the separator.
TEST(EngineWin32, PathOfWithDrives) {
  struct Case {
    std::string root;
    std::vector<std::string> names;
    std::string path;
  } cases[] = {
      {"C:\\", {"Users", "Public"}, "C:\\Users\\Public"},
      {"C:", {"Users"}, "C:\\Users"},
      {"C:", {"Windows"}, "C:\\Windows"},
      {"C:\\", {"Windows"}, "C:\\Windows"},
      {"D:\\data\\", {"x"}, "D:\\data\\x"},
      {"", {"x"}, "\\x"},
      {"C:\\", {}, "C:\\"},
      {"C:", {}, "C:"},
  };
  for (const Case& c : cases) {
    ScanTree t(c.root);
    NodeIndex at = 0;
    // Each new node becomes the parent of the next, starting from node 0, the root, so at ends on
    // the deepest one.
    for (const auto& n : c.names) at = t.create(n, at);
    EXPECT_EQ(t.path_of(at), c.path) << c.root;
  }
}

TEST(EngineWin32, ReportRowsAndCsvWithBackslashes) {
  // The tree is filled by hand with no scan behind it. Node t gets no size and no done flag, which
  // is why its CSV row ends up with 0 and false.
  ScanTree t("C:\\scan root");
  t.nodes[0].size = 30;
  t.nodes[0].done = true;
  const NodeIndex a = t.create("a,b", 0);
  t.nodes[a].size = 20;
  t.nodes[a].done = true;
  t.create("t", a);
  const report::RootSummary s = report::summarize(t);
  // Only direct children are summarized: t lies one level deeper and is left out.
  ASSERT_EQ(s.children.size(), 1u);
  EXPECT_EQ(s.children[0].path, "C:\\scan root\\a,b");
  EXPECT_EQ(report::top_dirs(t, 5).at(1).path, "C:\\scan root\\a,b\\t");

  // Collects the written bytes in memory. The default error_code it returns means success, which
  // is also why the checks on write_csv and the file sink use ASSERT_FALSE.
  struct Sink : report::ByteSink {
    std::error_code write(std::string_view b) override {
      out.append(b);
      return {};
    }
    std::string out;
  } sink;
  ASSERT_FALSE(report::write_csv(t, sink));
  // Only the paths holding a comma are quoted; a space or a backslash needs no quoting and is not
  // doubled. Parents come before their children, and rows end in a plain line feed.
  EXPECT_EQ(sink.out,
            "path,size_bytes,files,dirs,done,denied,timed_out\n"
            "C:\\scan root,30,0,0,true,false,false\n"
            "\"C:\\scan root\\a,b\",20,0,0,true,false,false\n"
            "\"C:\\scan root\\a,b\\t\",0,0,0,false,false,false\n");
}

TEST(EngineWin32, ReportFileKeepsLineFeedsAndTakesUnicodePaths) {
  TempDir t;
  const std::string file = t.at("报告 ü.csv");
  report::BufferedFileSink sink;
  ASSERT_FALSE(sink.open(file, 4));
  ASSERT_FALSE(sink.write("a,b\n"));
  ASSERT_FALSE(sink.write("c\n"));
  ASSERT_FALSE(sink.close());
  // Read back through the Windows API, because a text-mode stream would turn CR LF into LF and
  // hide the very difference this test looks for.
  const HANDLE h = ::CreateFileW(platform::win32::widen(file).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buf[64];
  DWORD n = 0;
  ::ReadFile(h, buf, sizeof buf, &n, nullptr);
  ::CloseHandle(h);
  // Exactly six bytes; with CR LF line ends there would be eight.
  EXPECT_EQ(std::string(buf, n), "a,b\nc\n");
  report::BufferedFileSink missing;
  // Opening does not create missing parent folders; it reports the error instead.
  EXPECT_EQ(missing.open(t.at("no\\such\\dir.csv")), std::errc::no_such_file_or_directory);
}

TEST(EngineWin32, ListingEntriesAndEnds) {
  TempDir t;
  t.dir("sub");
  // Seven bytes past 4 GiB: a listing that dropped the high half of the size would report 7.
  t.file("big.bin", 4294967296ull + 7);
  t.file("数据.txt", 3);
  // The same folder with no, one and three trailing backslashes must list alike.
  for (const std::string& path : {t.root(), t.root() + "\\", t.root() + "\\\\\\"}) {
    const scanner::DirListing l = scanner::enum_dir(path, scanner::CANCEL_FALSE);
    EXPECT_FALSE(l.denied || l.timed_out || l.cancelled) << path;
    ASSERT_EQ(l.entries.size(), 3u) << path;
    // Entries are told apart by name, since the order of the listing is not part of this check.
    for (const auto& e : l.entries) {
      if (e.name == "sub") {
        EXPECT_TRUE(e.is_dir);
        EXPECT_FALSE(e.is_reparse_dir);
        EXPECT_EQ(e.size, 0u);
      } else if (e.name == "big.bin") {
        EXPECT_EQ(e.size, 4294967303ull);
      } else {
        EXPECT_EQ(e.name, "数据.txt");
        EXPECT_EQ(e.size, 3u);
      }
    }
  }
  // A folder that is not there: "path not found", denied.
  const auto gone = scanner::enum_dir(t.at("nope\\deeper"), scanner::CANCEL_FALSE);
  EXPECT_TRUE(gone.denied);
  EXPECT_TRUE(gone.entries.empty());
  // An empty folder: no entries, no flag.
  const auto empty = scanner::enum_dir(t.at("sub"), scanner::CANCEL_FALSE);
  EXPECT_FALSE(empty.denied || empty.timed_out || empty.cancelled);
  EXPECT_TRUE(empty.entries.empty());
}

TEST(EngineWin32, ListingStopsAtItsCheckPoints) {
  TempDir t;
  for (int i = 0; i < 600; ++i) t.file("f" + std::to_string(i), 0);
  // Set before the call, so the listing has to notice it at a check point by itself.
  const std::atomic<bool> cancelled{true};
  const auto c = scanner::enum_dir(t.root(), cancelled);
  EXPECT_TRUE(c.cancelled);
  // The first 512 of the 600 entries must include a check point that sees the flag.
  EXPECT_LE(c.entries.size(), 512u);

  // Static so that the lambda below can use it without a capture.
  static std::atomic<int> ticks{0};
  scanner::ListOptions slow;
  slow.check_every = 100;
  // The start and the two checks at 0 entries (when ".." and then the first name arrive) read
  // 0 s, every later reading 16 s: the check point at 100 entries is over time, and the entry in
  // hand is not kept.
  slow.now = [] { return std::chrono::steady_clock::time_point(std::chrono::seconds(ticks++ < 3 ? 0 : 16)); };
  const auto late = scanner::enum_dir(t.root(), scanner::CANCEL_FALSE, slow);
  EXPECT_TRUE(late.timed_out);
  EXPECT_EQ(late.entries.size(), 100u);

  scanner::ListOptions exact;
  // The only later check point falls on the very last of the 600 files, and a listing that ends
  // there must still come out complete with no flag set.
  exact.check_every = 600;
  const auto all = scanner::enum_dir(t.root(), scanner::CANCEL_FALSE, exact);
  EXPECT_FALSE(all.denied || all.timed_out || all.cancelled);
  EXPECT_EQ(all.entries.size(), 600u);
}

TEST(EngineWin32, WholeScan) {
  TempDir t;
  t.dir("a");
  t.dir("a\\b");
  t.dir("c");
  t.file("a\\b\\x", 5368709120ull);
  t.file("c\\y", 7);
  t.file("z", 1);
  // The trailing backslash is deliberate: the expected paths below are formed as root + "a", and
  // path_of must not add a second one.
  const std::string root = t.root() + "\\";
  auto tree = scanner::make_shared_tree(root);
  auto [tx, rx] = scanner::make_event_channel();
  scanner::ScanOptions opt;
  opt.progress_interval = std::chrono::milliseconds(20);
  opt.idle_wait = std::chrono::milliseconds(5);
  opt.monitor_wait = std::chrono::milliseconds(10);
  auto handle = scanner::start(root, std::move(tx), tree, 1, opt);
  std::optional<scanner::Event::Done> done;
  bool started = false;
  // Drains events until the final one, or until the channel yields nothing more; in that case done
  // stays empty and the assertion below fails.
  while (auto ev = rx.recv()) {
    if (std::holds_alternative<scanner::Event::Start>(ev->body)) started = true;
    if (ev->is_done()) {
      done = std::get<scanner::Event::Done>(ev->body);
      break;
    }
  }
  rx.close();
  ASSERT_TRUE(started);
  ASSERT_TRUE(done);
  EXPECT_FALSE(done->cancelled);
  // 5368709120 + 7 + 1 bytes from the three files.
  EXPECT_EQ(done->bytes, 5368709128ull);
  EXPECT_EQ(done->files, 3u);
  // The tree is shared with the scan, so it is read only under its mutex.
  std::lock_guard lk(tree->mutex);
  const ScanTree& st = tree->tree;
  EXPECT_EQ(st.nodes[0].size, 5368709128ull);
  // The root's folder count leaves out the root itself (a, a\b and c), while node_count includes
  // it and gives 4.
  EXPECT_EQ(st.nodes[0].dirs, 3u);
  ASSERT_EQ(st.node_count(), 4u);
  std::vector<std::string> paths;
  for (NodeIndex i = 1; i < st.node_count(); ++i) paths.push_back(st.path_of(i));
  // Sorted first, because the order in which a parallel scan adds nodes is not fixed.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{root + "a", root + "a\\b", root + "c"}));
  for (const auto& n : st.nodes) EXPECT_TRUE(n.done && !n.denied);
  EXPECT_GT(scanner::rss_mb(), 0u);
  // A folder is listed again from the root the walk opened, and from no other folder.
  ASSERT_TRUE(st.scanned_root);
  const std::vector<std::string> a{"a"};
  EXPECT_EQ(scanner::enum_dir_below(root, &*st.scanned_root, a, scanner::CANCEL_FALSE).entries.size(), 1u);
  // Folder c exists and holds y, yet it is refused: the recorded root must match the path it is
  // used with.
  const auto elsewhere = scanner::enum_dir_below(root + "c", &*st.scanned_root, {}, scanner::CANCEL_FALSE);
  EXPECT_TRUE(elsewhere.denied);
  EXPECT_TRUE(elsewhere.entries.empty());
}

// One character followed by a colon, and nothing else, gains a backslash. Characters are counted,
// not bytes, so a two-byte letter or a four-byte emoji qualifies, and a single invalid byte counts
// as one. Two invalid bytes, an empty name or a prefixed path stay as they are.
TEST(EngineWin32, BareDriveRootForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:", "C:\\"},   {"q:", "q:\\"}, {"\u00e9:", "\u00e9:\\"}, {"\xff:", "\xff:\\"}, {"\U0001F600:", "\U0001F600:\\"}, {"\xff\xfe:", "\xff\xfe:"},
      {"C:\\", "C:\\"}, {"C:x", "C:x"}, {"CC:", "CC:"},              {":", ":"},
      {"", ""},         {"C", "C"},   {"\\\\?\\C:", "\\\\?\\C:"},
  };
  for (const auto& [root, walked] : cases) EXPECT_EQ(platform::walk_root_form(root), walked) << root;
}

// A bare drive names the drive's current folder to Windows; the scan walks the drive's root and
// says so in its start event, while the tree keeps the root text as it was given. Drive C: is
// the Wine prefix's own: the scan is cancelled once the root has been recorded.
TEST(EngineWin32, BareDriveIsWalkedFromItsRoot) {
  ::SetEnvironmentVariableW(L"=C:", L"C:\\windows");  // the drive's current folder
  auto tree = scanner::make_shared_tree("C:");
  auto [tx, rx] = scanner::make_event_channel();
  scanner::ScanOptions opt;
  opt.workers = 1;
  opt.progress_interval = std::chrono::milliseconds(20);
  opt.idle_wait = std::chrono::milliseconds(5);
  opt.monitor_wait = std::chrono::milliseconds(10);
  // Guards the list shared by the before_list hook and this test, separately from the tree's
  // mutex.
  std::mutex listed_lock;
  std::vector<std::string> listed;
  opt.before_list = [&](const std::string& path) {
    std::lock_guard lk(listed_lock);
    listed.push_back(path);
  };
  auto handle = scanner::start("C:", std::move(tx), tree, 1, opt);
  // A placeholder that makes the check below fail visibly if no start event arrives.
  std::string start_path = "(none)";
  bool cancelled = false;
  while (auto ev = rx.recv()) {
    if (const auto* s = std::get_if<scanner::Event::Start>(&ev->body)) start_path = s->path;
    if (ev->is_done()) break;
    std::lock_guard lk(tree->mutex);
    // Cancels once, as soon as the root's own listing is in, then keeps receiving until the final
    // event so that the scan has ended before the results are read.
    if (!cancelled && tree->tree.nodes[0].done) {
      handle->cancel();
      cancelled = true;
    }
  }
  rx.close();
  EXPECT_EQ(start_path, "C:\\");
  std::lock_guard lk(tree->mutex);
  const ScanTree& st = tree->tree;
  EXPECT_EQ(st.nodes[0].name, "C:");
  ASSERT_TRUE(st.nodes[0].done);
  EXPECT_FALSE(st.nodes[0].denied);
  std::vector<std::string> children;
  // Child paths are built from the stored "C:", so this also covers the separator that path_of
  // adds.
  for (const NodeIndex i : st.nodes[0].children) children.push_back(st.path_of(i));
  EXPECT_NE(std::find(children.begin(), children.end(), "C:\\windows"), children.end());
  std::lock_guard lk2(listed_lock);
  ASSERT_FALSE(listed.empty());
  // The hook sees the walked form of the root, not the text passed to start.
  EXPECT_EQ(listed[0], "C:\\");
}

TEST(EngineWin32, DriveList) {
  const auto drives = scanner::list_drives();
  ASSERT_FALSE(drives.empty());
  bool c = false;
  for (size_t i = 0; i < drives.size(); ++i) {
    EXPECT_EQ(drives[i].letter.size(), 2u);
    EXPECT_EQ(drives[i].letter[1], ':');
    if (i) {
      // Strictly rising letters mean the list is sorted and holds no drive twice.
      EXPECT_LT(drives[i - 1].letter, drives[i].letter);
    }
    if (drives[i].letter == "C:") {
      c = true;
      EXPECT_EQ(drives[i].kind, "本地磁盘");
      EXPECT_GT(drives[i].total, 0u);
      EXPECT_LE(drives[i].free, drives[i].total);
    }
  }
  EXPECT_TRUE(c);
  const auto j = scanner::drives_to_json(drives);
  // The key order of the JSON is part of the result: letter comes first.
  EXPECT_EQ(j[0].begin().key(), "letter");
  // Types 2 to 6 have their own words; 0, 1 and the out-of-range 7 share one.
  const std::pair<unsigned, const char*> words[] = {{0, "未知"}, {1, "未知"}, {2, "可移动"}, {3, "本地磁盘"},
                                                    {4, "网络"}, {5, "光驱"},  {6, "内存盘"}, {7, "未知"}};
  for (const auto& [type, word] : words) EXPECT_STREQ(platform::drive_kind_word(type), word) << type;
}

}  // namespace
}  // namespace orv
