#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <tuple>
#include <vector>

#include "fixture.h"

namespace {

using namespace orv::scanner;
using orv::test::numbered;
using orv::test::TempDir;

const ChildBrief* find(const DirListing& l, const std::string& name) {
  for (const auto& e : l.entries)
    if (e.name == name) return &e;
  return nullptr;
}

// A listing of `total` entries cut by the time limit part way: it keeps what the last check
// saw, a whole number of check blocks (none when the very first check already failed).
void expect_cut_at_a_check(const DirListing& l, size_t total, size_t every, bool may_be_empty = false) {
  EXPECT_TRUE(l.timed_out);
  EXPECT_FALSE(l.denied || l.cancelled);
  if (!may_be_empty) {
    EXPECT_GT(l.entries.size(), 0u);
  }
  EXPECT_LT(l.entries.size(), total);
  EXPECT_EQ(l.entries.size() % every, 0u);
}

TEST(EnumDir, EmptyFolderHasNoEntriesAndNoFlag) {
  TempDir t;
  const auto l = enum_dir(t.path(), CANCEL_FALSE);
  EXPECT_TRUE(l.entries.empty());
  EXPECT_FALSE(l.denied || l.timed_out || l.cancelled);
}

TEST(EnumDir, ClassifiesEveryKindOfEntryAndSortsByName) {
  TempDir t;
  t.file("b.bin", 1234);
  t.file("A", 0);
  t.dir("sub");
  t.dir("sub/inner");
  ASSERT_EQ(::symlink("b.bin", (t / "to_file").c_str()), 0);
  ASSERT_EQ(::symlink("sub", (t / "to_dir").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere/at/all", (t / "dangling").c_str()), 0);
  ASSERT_EQ(::symlink("loop2", (t / "loop1").c_str()), 0);
  ASSERT_EQ(::symlink("loop1", (t / "loop2").c_str()), 0);
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0644), 0);
  const std::string odd = "bad\xFF\xFEname\nline";
  t.file(odd, 5);

  const auto l = enum_dir(t.path(), CANCEL_FALSE);
  EXPECT_FALSE(l.denied || l.timed_out || l.cancelled);
  std::vector<std::string> names;
  for (const auto& e : l.entries) names.push_back(e.name);
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(names, sorted);
  EXPECT_EQ(names.size(), 10u);

  struct Want {
    std::string name;
    uint64_t size;
    bool is_dir, is_reparse;
  };
  const Want wants[] = {
      {"b.bin", 1234, false, false},
      {"A", 0, false, false},
      {"sub", 0, true, false},
      {"to_file", 5, false, false},          // a link to a file: its own (lstat) size
      {"to_dir", 0, true, true},             // a link to a folder: counted, never entered
      {"dangling", 14, false, false},
      {"loop1", 5, false, false},
      {"fifo", 0, false, false},
      {odd, 5, false, false},
  };
  for (const auto& w : wants) {
    const ChildBrief* e = find(l, w.name);
    ASSERT_NE(e, nullptr) << w.name;
    EXPECT_EQ(e->size, w.size) << w.name;
    EXPECT_EQ(e->is_dir, w.is_dir) << w.name;
    EXPECT_EQ(e->is_reparse_dir, w.is_reparse) << w.name;
  }
}

TEST(EnumDir, FailuresToOpenAreDenied) {
  TempDir t;
  t.file("plain", 3);
  ASSERT_EQ(::symlink(t.path().c_str(), (t / "link").c_str()), 0);
  EXPECT_TRUE(enum_dir(t / "missing", CANCEL_FALSE).denied);
  EXPECT_TRUE(enum_dir(t / "plain", CANCEL_FALSE).denied);  // not a folder: never an empty one
  EXPECT_TRUE(enum_dir("", CANCEL_FALSE).denied);
  // A link given as the folder is followed, unless the walk asks for no-follow.
  EXPECT_FALSE(enum_dir(t / "link", CANCEL_FALSE).denied);
  ListOptions nofollow;
  nofollow.no_follow = true;
  EXPECT_TRUE(enum_dir(t / "link", CANCEL_FALSE, nofollow).denied);
}

TEST(EnumDir, ExactlyOneCheckBlockOfEntriesIsKeptWhole) {
  TempDir t;
  for (int i = 0; i < 512; ++i) t.file(numbered("f", i), 1);
  const auto l = enum_dir(t.path(), CANCEL_FALSE);
  EXPECT_EQ(l.entries.size(), 512u);
  EXPECT_FALSE(l.denied || l.timed_out || l.cancelled);
}

TEST(EnumDir, TimeLimitIsStrictAndKeepsWhatTheLastCheckSaw) {
  TempDir t;
  for (int i = 0; i < 1100; ++i) t.file(numbered("f", i), 2);
  static int calls;
  ListOptions exact;
  exact.lookup_chunk = 0;  // the test clock counts its reads: one thread reads it
  calls = 0;
  exact.now = [] {
    // The start instant, then exactly 15 s later at every check: not over the limit.
    return std::chrono::steady_clock::time_point(std::chrono::seconds(calls++ == 0 ? 0 : 15));
  };
  const auto all = enum_dir(t.path(), CANCEL_FALSE, exact);
  EXPECT_FALSE(all.timed_out);
  EXPECT_EQ(all.entries.size(), 1100u);

  ListOptions over = exact;
  calls = 0;
  over.now = [] {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(calls++ == 0 ? 0 : 15001));
  };
  const auto cut = enum_dir(t.path(), CANCEL_FALSE, over);
  EXPECT_TRUE(cut.timed_out);
  EXPECT_FALSE(cut.denied || cut.cancelled);
  EXPECT_TRUE(cut.entries.empty());

  ListOptions later = exact;
  later.check_every = 100;
  later.time_limit = std::chrono::milliseconds(5);
  calls = 0;
  later.now = [] {
    // Time runs 1 ms per clock read: the checks at count 0 (at most three: the first entry,
    // "." and "..") stay within the limit, a later check point goes over it.
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(calls++));
  };
  expect_cut_at_a_check(enum_dir(t.path(), CANCEL_FALSE, later), 1100, 100);
}

TEST(EnumDir, CancelSetBeforehandStopsAtTheFirstCheck) {
  TempDir t;
  for (int i = 0; i < 600; ++i) t.file(numbered("f", i), 1);
  std::atomic<bool> cancel{true};
  const auto l = enum_dir(t.path(), cancel);
  EXPECT_TRUE(l.cancelled);
  EXPECT_FALSE(l.denied || l.timed_out);
  EXPECT_TRUE(l.entries.empty());
}

TEST(EnumDir, PathsBeyondPathMaxAreOpenedPieceByPiece) {
  TempDir t;
  const std::string name = "a_rather_long_folder_name_for_depth";  // 35 bytes
  t.chain("", name, 300);                                          // ~10.8 KB of path
  std::string deep = t.path();
  for (int i = 0; i < 300; ++i) deep += "/" + name;
  ASSERT_GT(deep.size(), 4096u * 2);
  const auto l = enum_dir(deep, CANCEL_FALSE);
  EXPECT_FALSE(l.denied);
  ASSERT_EQ(l.entries.size(), 1u);
  EXPECT_EQ(l.entries[0].name, "leaf");
  EXPECT_EQ(l.entries[0].size, 7u);
  ListOptions nofollow;
  nofollow.no_follow = true;
  EXPECT_EQ(enum_dir(deep + "/", CANCEL_FALSE, nofollow).entries.size(), 1u);
  EXPECT_TRUE(enum_dir(deep + "/missing", CANCEL_FALSE).denied);
}

TEST(EnumDir, UnreadableFoldersAreDeniedForAnOrdinaryUser) {
  if (!orv::test::probe_runs_as_nobody()) GTEST_SKIP() << "cannot run the probe as uid 65534 here";
  TempDir t;
  t.dir("closed");
  t.file("closed/secret", 10);
  ASSERT_EQ(::chmod((t / "closed").c_str(), 0000), 0);
  t.dir("names_only");
  t.file("names_only/f", 10);
  t.dir("names_only/d");
  ASSERT_EQ(::chmod((t / "names_only").c_str(), 0444), 0);

  const auto closed = orv::test::run_probe(orv::test::kAsNobody, "list '" + (t / "closed") + "'");
  ASSERT_TRUE(closed.has_value()) << "the probe did not run as uid 65534";
  EXPECT_EQ((*closed)["denied"], true);
  EXPECT_TRUE((*closed)["entries"].empty());

  // Names can be read but not looked at: the entries stay with their kind and size 0, and the
  // folder is flagged, since its figures are incomplete.
  const auto names = orv::test::run_probe(orv::test::kAsNobody, "list '" + (t / "names_only") + "'");
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ((*names)["denied"], true);
  EXPECT_EQ((*names)["entries"].dump(), R"([["d",0,true,false],["f",0,false,false]])");
}

TEST(EnumDir, ListingInChunksGivesTheSameEntriesAsOneThread) {
  TempDir t;
  t.many_files("", 2500);
  for (int i = 0; i < 30; ++i) t.dir(numbered("d", i));
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(::symlink("d0", (t / ("dl" + std::to_string(i))).c_str()), 0);
    ASSERT_EQ(::symlink("f2", (t / ("fl" + std::to_string(i))).c_str()), 0);
  }
  // Bytes above 0x7f sort after every ASCII byte (bytewise, unsigned), whichever range holds them.
  for (int i = 0; i < 20; ++i) t.file(std::string(1, static_cast<char>(0x80 + i * 6)) + "f" + std::to_string(i), 1);
  auto bytewise_sorted = [](const DirListing& l) {
    const auto unsigned_less = [](const ChildBrief& a, const ChildBrief& b) {
      return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                          [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
    };
    return std::adjacent_find(l.entries.begin(), l.entries.end(), [&](const ChildBrief& a, const ChildBrief& b) {
             return !unsigned_less(a, b);
           }) == l.entries.end();
  };
  auto as_tuples = [](const DirListing& l) {
    std::vector<std::tuple<std::string, uint64_t, bool, bool>> v;
    for (const auto& e : l.entries) v.emplace_back(e.name, e.size, e.is_dir, e.is_reparse_dir);
    return v;
  };
  ListOptions one;
  one.lookup_chunk = 0;
  const auto serial = enum_dir(t.path(), CANCEL_FALSE, one);
  ASSERT_EQ(serial.entries.size(), 2570u);
  ASSERT_FALSE(serial.denied || serial.timed_out || serial.cancelled);
  for (const uint32_t chunk : {1u, 5u, 512u, 1000u}) {
    ListOptions split;
    split.lookup_chunk = chunk;
    const auto l = enum_dir(t.path(), CANCEL_FALSE, split);
    EXPECT_FALSE(l.denied || l.timed_out || l.cancelled) << chunk;
    EXPECT_EQ(as_tuples(l), as_tuples(serial)) << chunk;
    EXPECT_TRUE(bytewise_sorted(l)) << chunk;
  }

  // Cancel and the time limit still stop a listing in chunks at a check point.
  ListOptions split;
  split.lookup_chunk = 64;
  std::atomic<bool> cancel{true};
  const auto c = enum_dir(t.path(), cancel, split);
  EXPECT_TRUE(c.cancelled);
  EXPECT_TRUE(c.entries.empty());
  static std::atomic<int> reads;
  split.check_every = 100;
  split.now = [] {  // 1 ms per read, from any thread
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(reads.fetch_add(1)));
  };
  // Cut while the names are read (one thread, so where is known): what was read is looked up in
  // chunks and kept whole.
  reads = 0;
  split.time_limit = std::chrono::milliseconds(10);
  expect_cut_at_a_check(enum_dir(t.path(), CANCEL_FALSE, split), 2570, 100);
  // Cut during the look-ups: chunks handed over while the names are read leave the time checks
  // to the read, so the read (at most 29 clock reads) stays within 30 ms and the last chunk,
  // entries 2000 to 2569, is looked up after it with six checks: something is cut. The chunks'
  // checks read the clock in any order, so even the first chunk may be the one that stops; the
  // listing still ends at a check point.
  reads = 0;
  split.lookup_chunk = 1000;
  split.time_limit = std::chrono::milliseconds(30);
  expect_cut_at_a_check(enum_dir(t.path(), CANCEL_FALSE, split), 2570, 100, /*may_be_empty=*/true);

  // The range that stops keeps what came before its check, and the ranges after it go even when
  // they ran to their end meanwhile: the listing keeps the names read first, as one thread going
  // through them in order would. Here the first check of a look-up thread of the pool (the read
  // and its checks run on this thread) stops its range late, while the other ranges finish.
  std::vector<std::string> read_order;
  {
    DIR* d = ::opendir(t.path().c_str());
    ASSERT_NE(d, nullptr);
    while (const dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) read_order.emplace_back(e->d_name);
    }
    ::closedir(d);
  }
  static std::thread::id lister;
  static std::atomic<bool> stopped;
  lister = std::this_thread::get_id();
  split.lookup_chunk = 100;
  split.check_every = 100;
  split.time_limit = std::chrono::seconds(1);
  split.now = [] {
    if (std::this_thread::get_id() == lister || stopped.exchange(true)) return std::chrono::steady_clock::time_point();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return std::chrono::steady_clock::time_point(std::chrono::seconds(2));
  };
  int cut = 0;
  for (int run = 0; run < 20 && cut < 3; ++run) {
    stopped = false;
    const auto l = enum_dir(t.path(), CANCEL_FALSE, split);
    if (!l.timed_out) continue;  // every range after the read ran on this thread
    ++cut;
    std::vector<std::string> kept, first(read_order.begin(), read_order.begin() + static_cast<std::ptrdiff_t>(l.entries.size()));
    for (const auto& e : l.entries) kept.push_back(e.name);
    std::sort(first.begin(), first.end());
    EXPECT_EQ(kept, first) << "kept " << kept.size() << " of " << read_order.size() << ", not the names read first";
  }
  EXPECT_GT(cut, 0) << "no range was looked up by the pool";
}

TEST(EnumDirBelow, FolderReachedOnlyThroughRealFoldersFromTheRoot) {
  TempDir t;
  t.dir("root/a/b");
  t.file("root/a/b/mine", 4);
  t.dir("outside/b");
  t.file("outside/b/secret", 9);
  ASSERT_EQ(::symlink((t / "root").c_str(), (t / "rootlink").c_str()), 0);
  ASSERT_EQ(::symlink((t / "outside/b").c_str(), (t / "root/a/blink").c_str()), 0);
  const std::vector<std::string> ab{"a", "b"};

  const auto plain = enum_dir_below(t / "root", nullptr, ab, CANCEL_FALSE);
  ASSERT_FALSE(plain.denied);
  ASSERT_EQ(plain.entries.size(), 1u);
  EXPECT_EQ(plain.entries[0].name, "mine");
  // The root itself may be a link.
  EXPECT_EQ(enum_dir_below(t / "rootlink", nullptr, ab, CANCEL_FALSE).entries.size(), 1u);
  EXPECT_FALSE(enum_dir_below(t / "rootlink", nullptr, {}, CANCEL_FALSE).denied);
  // The folder itself a link: denied.
  const auto last =
      enum_dir_below(t / "root", nullptr, std::vector<std::string>{"a", "blink"}, CANCEL_FALSE);
  EXPECT_TRUE(last.denied);
  EXPECT_TRUE(last.entries.empty());
  // A folder above it swapped for a link to the outside: denied, nothing of the outside listed.
  ASSERT_EQ(::rename((t / "root/a").c_str(), (t / "root/a.moved").c_str()), 0);
  ASSERT_EQ(::symlink((t / "outside").c_str(), (t / "root/a").c_str()), 0);
  const auto swapped = enum_dir_below(t / "root", nullptr, ab, CANCEL_FALSE);
  EXPECT_TRUE(swapped.denied);
  EXPECT_TRUE(swapped.entries.empty());
  EXPECT_TRUE(
      enum_dir_below(t / "root", nullptr, std::vector<std::string>{"missing"}, CANCEL_FALSE).denied);
}

// After the scan nothing of the root stays open, so the file system may give a folder made later
// in its place the old inode number: device and inode alone would take it for the scanned root.
// The watch the tree keeps on the root ended as the root was removed, whatever the look-up mode.
// Where no watch can be had, its file handle (which carries the inode's generation) tells it
// apart, and where handles are refused its birth time does. On an ext4 file system of its own
// where one can be mounted (nothing else takes the number freed there), else in the temp folder.
TEST(EnumDirBelow, ARootMadeAnewWithTheOldInodeNumberIsNotTheScannedOne) {
  TempDir t;
  t.dir("own");
  t.file("own.img", 8u << 20);
  const bool own = std::system(("mkfs.ext4 -q -F '" + (t / "own.img") + "' >/dev/null 2>&1").c_str()) == 0;
  std::string left_out;
  int n = 0;
  for (const char* refused : {"", "--refuse-handles", "--refuse-statx", "--refuse-statx --refuse-handles",
                               "--refuse-inotify", "--refuse-inotify --refuse-handles", "--refuse-inotify --refuse-statx"}) {
    const std::string root = "root" + std::to_string(n++);
    // The root made (with etc/mine in it) on the file system of its own, and the probe run there.
    const std::string on_own = "unshare -m sh -c 'mount -o loop \"$0\" \"$1\" && cd \"$1\" && mkdir -p \"$2/etc\" && "
                               ": > \"$2/etc/mine\" && shift 2 && exec \"$@\"' '" +
                               (t / "own.img") + "' '" + (t / "own") + "' " + root;
    std::optional<nlohmann::json> j;
    if (own) j = orv::test::run_probe(on_own, std::string(refused) + " remade " + root + " etc");
    if (!j) {
      t.dir(root + "/etc");
      t.file(root + "/etc/mine", 1);
      j = orv::test::run_probe("", std::string(refused) + " remade '" + (t / root) + "' etc");
    }
    if (!j) GTEST_SKIP() << "a seccomp filter cannot be installed here";
    if (!(*j)["reused"].get<bool>()) {
      left_out += std::string(" [") + refused + "]";
      continue;
    }
    EXPECT_EQ((*j)["done"]["files"], 1) << refused;
    EXPECT_EQ((*j)["denied"], true) << refused;
    EXPECT_EQ((*j)["entries"].dump(), "[]") << refused;
  }
  if (!left_out.empty()) GTEST_SKIP() << "the file system did not give the old inode number again:" << left_out;
}

TEST(EnumDirBelow, DeepChainsAndKernelsWithoutOpenat2OrStatx) {
  TempDir t;
  const std::string name(200, 'c');
  t.chain("", name, 40);  // 8 KB of names below the root
  const std::vector<std::string> chain(40, name);
  const auto deep = enum_dir_below(t.path(), nullptr, chain, CANCEL_FALSE);
  EXPECT_FALSE(deep.denied);
  ASSERT_EQ(deep.entries.size(), 1u);
  EXPECT_EQ(deep.entries[0].size, 7u);

  // The same without openat2 and statx (refused as by a strict seccomp profile): name by name,
  // sizes through fstatat.
  t.dir("a/b");
  t.file("a/b/f", 321);
  t.dir("out/x");
  t.file("out/x/secret", 5);
  ASSERT_EQ(::symlink((t / "out").c_str(), (t / "a/l").c_str()), 0);
  const auto ok = orv::test::run_probe("", "--refuse-statx below '" + t.path() + "' a b");
  if (!ok) GTEST_SKIP() << "a seccomp filter cannot be installed here";
  EXPECT_EQ((*ok)["denied"], false);
  EXPECT_EQ((*ok)["entries"].dump(), R"([["f",321,false,false]])");
  const auto through_link = orv::test::run_probe("", "--refuse-statx below '" + t.path() + "' a l");
  ASSERT_TRUE(through_link.has_value());
  EXPECT_EQ((*through_link)["denied"], true);
  const auto past_link = orv::test::run_probe("", "--refuse-statx below '" + t.path() + "' a l x");
  ASSERT_TRUE(past_link.has_value());
  EXPECT_EQ((*past_link)["denied"], true);
  EXPECT_EQ((*past_link)["entries"].size(), 0u);
  const auto long_way = orv::test::run_probe("", "--refuse-statx below '" + t.path() + "' " +
                                                     [&] {
                                                       std::string s;
                                                       for (int i = 0; i < 40; ++i) s += name + " ";
                                                       return s;
                                                     }());
  ASSERT_TRUE(long_way.has_value());
  EXPECT_EQ((*long_way)["entries"].dump(), R"([["leaf",7,false,false]])");
}

}  // namespace
