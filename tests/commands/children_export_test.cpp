// list_children and export_scan_report against finished scans of real temp trees.

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>
#include <sstream>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "commands/dispatch.h"
#include "fake_app.h"
#include "seccomp_filter.h"

namespace orv::testing {
namespace {

using nlohmann::json;
using namespace commands;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Finished : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    LogCapture::instance().clear();
    app = std::make_shared<FakeApp>();
    app->manage_all();
  }
  // Scans `path` to its end; gives the epoch.
  uint64_t scan(const std::string& path) {
    scanner::ScanOptions o;
    o.progress_interval = std::chrono::milliseconds(20);
    o.idle_wait = std::chrono::milliseconds(5);
    o.monitor_wait = std::chrono::milliseconds(10);
    EXPECT_FALSE(start_scan(app, app->st<ScanState>(), app->st<EpochState>(), app->st<TreeState>(), path, o));
    const uint64_t epoch = app->st<EpochState>().epoch.load();
    EXPECT_TRUE(app->wait_emits([&](const std::vector<Emit>& es) {
      for (const auto& e : es)
        if (e.payload.value("epoch", 0u) == epoch && e.payload["t"] == "done") return true;
      return false;
    }));
    return epoch;
  }
  scanner::ChildrenPage page(uint64_t epoch, uint32_t idx, std::optional<uint32_t> cap = std::nullopt) {
    auto r = list_children(app->st<TreeState>(), epoch, idx, cap);
    if (auto* e = std::get_if<Refusal>(&r)) ADD_FAILURE() << e->text;
    return std::get<scanner::ChildrenPage>(r);
  }
  std::string refusal(uint64_t epoch, uint32_t idx) {
    auto r = list_children(app->st<TreeState>(), epoch, idx, std::nullopt);
    auto* e = std::get_if<Refusal>(&r);
    return e ? e->text : "(answered)";
  }
  uint32_t node_count() {
    std::lock_guard lk(app->st<TreeState>().tree->mutex);
    return static_cast<uint32_t>(app->st<TreeState>().tree->tree.node_count());
  }
  std::shared_ptr<FakeApp> app;
  TempDir tmp;
};

TEST_F(Finished, ChildrenPageExactText) {
  tmp.file("b.txt", 3);
  tmp.file("a.txt", 7);
  tmp.file("sub/x.bin", 100);
  tmp.file("sub/den\xff.bin", 1);
  const uint64_t epoch = scan(tmp.path());
  const std::string expected =
      "{\"epoch\":1,\"idx\":0,\"path\":\"" + tmp.path() +
      "\",\"s\":111,\"files\":4,\"dirs\":1,\"done\":true,\"denied\":false,\"timed_out\":false,\"items\":["
      "{\"n\":\"sub\",\"d\":true,\"s\":101,\"idx\":1,\"files\":2,\"dirs\":0,\"done\":true},"
      "{\"n\":\"a.txt\",\"d\":false,\"s\":7},{\"n\":\"b.txt\",\"d\":false,\"s\":3}],\"files_total\":2}";
  std::optional<std::string> ok;
  Responder r{[&](std::string v) { ok = v; }, [](std::string e) { ADD_FAILURE() << e; }};
  ASSERT_TRUE(dispatch(app, nullptr, "list_children", json{{"epoch", epoch}, {"idx", 0}}, false, r));
  EXPECT_EQ(ok, expected);
  // A name that is not UTF-8 leaves with U+FFFD.
  ASSERT_TRUE(dispatch(app, nullptr, "list_children", json{{"epoch", epoch}, {"idx", 1}}, false, r));
  EXPECT_NE(ok->find("den\xEF\xBF\xBD.bin"), std::string::npos) << *ok;
}

TEST_F(Finished, RefusalsByEpochAndIndex) {
  tmp.dir("a/b");
  EXPECT_EQ(refusal(1, 0), "尚无扫描树（未开始扫描）");
  scan(tmp.path());
  scan(tmp.path());
  EXPECT_EQ(refusal(1, 0), "代次不匹配: 请求 1 当前 2");
  EXPECT_EQ(refusal(3, 99), "代次不匹配: 请求 3 当前 2") << "the epoch is checked before the index";
  const uint32_t n = node_count();
  EXPECT_EQ(refusal(2, n), "idx 越界: " + std::to_string(n) + " (共 " + std::to_string(n) + " 节点)");
  EXPECT_EQ(refusal(2, n - 1), "(answered)");
}

TEST_F(Finished, FileLimitAndFolding) {
  for (int i = 0; i < 150; ++i) tmp.file("many/f" + std::to_string(1000 + i), static_cast<size_t>(i));
  const uint64_t epoch = scan(tmp.path());
  struct Case {
    std::optional<uint32_t> cap;
    size_t kept;
  };
  for (const Case& c : {Case{0, 100}, Case{1, 100}, Case{120, 120}, Case{70000, 150}, Case{std::nullopt, 150}}) {
    scanner::ChildrenPage p = page(epoch, 1, c.cap);
    const bool folded = c.kept < 150;
    ASSERT_EQ(p.items.size(), c.kept + (folded ? 1 : 0));
    EXPECT_EQ(p.files_total, 150u);
    if (folded) {
      EXPECT_EQ(p.items.back().n, "__more__");
      EXPECT_EQ(p.items.back().files, 150 - c.kept);
      EXPECT_EQ(p.items.front().s, 149u) << "largest first";
    } else {
      EXPECT_EQ(p.items.front().n, "f1000") << "listing order";
    }
  }
}

TEST_F(Finished, DefaultCapFoldsTheSmallestOfMany) {
  for (int i = 0; i < 5001; ++i) tmp.file("big/f" + std::to_string(i), static_cast<size_t>(i + 1));
  const uint64_t epoch = scan(tmp.path());
  scanner::ChildrenPage p = page(epoch, 1);
  ASSERT_EQ(p.items.size(), 5001u);
  EXPECT_EQ(p.files_total, 5001u);
  EXPECT_EQ(p.items[0].s, 5001u);
  EXPECT_EQ(p.items[4999].s, 2u);
  EXPECT_EQ(p.items[5000].n, "__more__");
  EXPECT_EQ(p.items[5000].s, 1u);
  EXPECT_EQ(p.items[5000].files, 1u);
}

TEST_F(Finished, AFolderSwappedForALinkAfterTheScanIsNotFollowed) {
  tmp.file("d/own", 1);
  tmp.file("elsewhere/secret-a", 5);
  tmp.file("elsewhere/secret-b", 6);
  const uint64_t epoch = scan(tmp.path());
  std::filesystem::remove_all(tmp / "d");
  ASSERT_EQ(symlink((tmp / "elsewhere").c_str(), (tmp / "d").c_str()), 0);

  uint32_t d_idx = 0;
  {
    std::lock_guard lk(app->st<TreeState>().tree->mutex);
    const auto& t = app->st<TreeState>().tree->tree;
    for (uint32_t i = 0; i < t.node_count(); ++i)
      if (t.nodes[i].name == "d") d_idx = i;
  }
  ASSERT_NE(d_idx, 0u);
  scanner::ChildrenPage d = page(epoch, d_idx);
  EXPECT_EQ(d.files_total, 0u) << "the page must not list what the link points at";
  EXPECT_TRUE(d.items.empty());
}

TEST_F(Finished, AFolderAboveSwappedForALinkAfterTheScanIsNotFollowed) {
  tmp.file("p/q/own", 1);
  tmp.file("elsewhere/q/secret", 5);
  const uint64_t epoch = scan(tmp.path());
  ASSERT_EQ(rename((tmp / "p").c_str(), (tmp / "p.moved").c_str()), 0);
  ASSERT_EQ(symlink((tmp / "elsewhere").c_str(), (tmp / "p").c_str()), 0);

  uint32_t q_idx = 0;
  {
    std::lock_guard lk(app->st<TreeState>().tree->mutex);
    const auto& t = app->st<TreeState>().tree->tree;
    for (uint32_t i = 0; i < t.node_count(); ++i)
      if (t.path_of(i) == tmp / "p/q") q_idx = i;  // not elsewhere/q
  }
  ASSERT_NE(q_idx, 0u);
  scanner::ChildrenPage q = page(epoch, q_idx);
  EXPECT_EQ(q.files_total, 0u) << "the page must not list what the link above points at";
  EXPECT_TRUE(q.items.empty());
}

// Waits until every thread of the finished scan has ended: they hold its tree until then, and
// afterwards only the tree state does.
void wait_for_the_scan_threads(const std::shared_ptr<FakeApp>& app) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (app->st<TreeState>().tree.use_count() > 1 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Runs `body` in a child process with a mount namespace of its own (mounts made there vanish with
// it), once every thread of the finished scan has ended; its answer, or nothing when no such
// namespace can be had here.
std::optional<std::string> in_private_mounts(const std::shared_ptr<FakeApp>& app, const std::function<std::string()>& body) {
  // A thread that holds a lock when the process forks would hold it in the child for ever.
  wait_for_the_scan_threads(app);
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(fds[0]);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(3);
    const std::string out = body();
    const bool written = ::write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
    ::_exit(written ? 0 : 4);  // no destructor runs here: the parent owns the temp folders
  }
  ::close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// The shell command `command`, run as a test's set-up: whether it succeeded.
bool shell(const std::string& command) { return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0; }

// The root folder is kept as the walk opened it, and a folder below it is reached from it only
// through the folders the walk went through: a root path that leads elsewhere since the scan (a
// link to "/" or to a copy put in its place, a real copy, a root link moved on, a new folder
// made where it was, even one given its inode number, another folder mounted over it) and a
// folder with something mounted on it or above it show no files, not those of the folder they lead to now; a root given as a link
// serves while it leads there still.
// The tree keeps the root's inode by a watch on it, so that what its file system does to it
// without making it another folder (an overlay copying it up, FUSE forgetting it) leaves it
// listed, in every look-up mode; once the watch has ended (its file system unmounted) the tree's
// pages list nothing, also when a file system comes back at the path, until a rescan.
TEST_F(Finished, ARootReplacedAfterTheScanShowsNoFiles) {
  enum class Then {
    kept, link_to_slash, link_to_copy, real_copy, made_anew, bind_over_folder, bind_over_above, bind_over_root,
    overlay_written, fuse_forgotten, other_stick, same_stick_again
  };
  struct Case {
    const char* label;
    bool scanned_through_link;
    Then then;
    const char* page;  // the folder whose page is asked for, below the root
    size_t shown;      // its files shown
    size_t top_shown;  // the root's files shown (a folder mounted over is one of them now)
  };
  const Case cases[] = {
      {"as scanned", false, Then::kept, "etc", 1, 1},
      {"as scanned, one level down", false, Then::kept, "a/etc", 1, 1},
      {"swapped for a link to /", false, Then::link_to_slash, "etc", 0, 0},
      {"swapped for a link to a copy", false, Then::link_to_copy, "etc", 0, 0},
      {"swapped for a real copy", false, Then::real_copy, "etc", 0, 0},
      {"removed and made anew", false, Then::made_anew, "etc", 0, 0},
      {"scanned through a link", true, Then::kept, "etc", 1, 1},
      {"its link moved on to a copy", true, Then::link_to_copy, "etc", 0, 0},
      {"the folder mounted over", false, Then::bind_over_folder, "etc", 0, 2},
      {"a folder above mounted over", false, Then::bind_over_above, "a/etc", 0, 2},
      {"the folder mounted over, scanned through a link", true, Then::bind_over_folder, "etc", 0, 2},
      {"the root mounted over", false, Then::bind_over_root, "etc", 0, 0},
      {"an overlay folder copied up by a write below it", false, Then::overlay_written, "etc", 1, 1},
      {"a FUSE folder whose inode the kernel forgot", false, Then::fuse_forgotten, "etc", 1, 1},
      {"another ext4 (-I 128) at its path from the same loop device", false, Then::other_stick, "etc", 0, 0},
      {"its ext4 (-I 128) unmounted and mounted again", false, Then::same_stick_again, "etc", 0, 0},
  };
  int n = 0;
  bool no_namespace = false;
  std::string left_out;  // rows that could not be set up here, and why
  for (const Case& c : cases) {
    const std::string at = "case" + std::to_string(n++);
    for (const char* tree : {"/R", "/copy"}) {
      tmp.file(at + tree + "/etc/myfile", 1);
      tmp.file(at + tree + "/a/etc/myfile", 1);
      tmp.file(at + tree + "/top", 2);
    }
    const std::string real = tmp / (at + "/R");
    const std::string link = tmp / (at + "/L");
    const std::string copy = tmp / (at + "/copy");
    const std::string root = c.scanned_through_link ? link : real;
    ASSERT_EQ(c.scanned_through_link ? symlink(real.c_str(), link.c_str()) : 0, 0);
    // The page of the folder, then the root's page.
    auto pages = [&](uint64_t epoch) {
      uint32_t page_idx = 0;
      {
        std::lock_guard lk(app->st<TreeState>().tree->mutex);
        const auto& t = app->st<TreeState>().tree->tree;
        for (uint32_t i = 0; i < t.node_count(); ++i)
          if (t.path_of(i) == root + "/" + c.page) page_idx = i;
      }
      if (page_idx == 0) return std::string("no such folder in the tree");
      const auto folder = list_children(app->st<TreeState>(), epoch, page_idx, std::nullopt);
      const auto top = list_children(app->st<TreeState>(), epoch, 0, std::nullopt);
      const auto* f = std::get_if<scanner::ChildrenPage>(&folder);
      const auto* r = std::get_if<scanner::ChildrenPage>(&top);
      if (!f || !r) return std::string("refused");
      return std::to_string(f->files_total) + " " + std::to_string(f->items.size()) + " " +
             std::to_string(r->files_total) + " " + (r->items.empty() ? "" : r->items[0].n);
    };
    const std::string expected = std::to_string(c.shown) + " " + std::to_string(c.shown) + " " +
                                 std::to_string(c.top_shown) + " a";  // the tree's subfolders stay

    if (c.then == Then::made_anew) {
      // Removed and made again as it was, with files of other names, until the file system gives
      // the new folder the inode number of the old one: on an ext4 file system of its own where
      // one can be mounted (nothing else takes the number freed there), else in the temp folder.
      const auto remade = [&]() -> std::string {
        const uint64_t epoch = scan(root);
        wait_for_the_scan_threads(app);
        struct stat old_root {};
        if (::stat(root.c_str(), &old_root) != 0) return "no root";
        for (int tries = 0; tries < 50; ++tries) {
          std::filesystem::remove_all(root);
          tmp.file(at + "/R/etc/planted", 1);
          tmp.file(at + "/R/a/etc/planted", 1);
          tmp.file(at + "/R/top", 2);
          struct stat now {};
          if (::stat(root.c_str(), &now) == 0 && now.st_ino == old_root.st_ino) return pages(epoch);
        }
        return "not reused";
      };
      tmp.file(at + ".img", 8u << 20);
      std::optional<std::string> got = in_private_mounts(app, [&] {
        const std::string own = "mkfs.ext4 -q -F '" + tmp / (at + ".img") + "' >/dev/null 2>&1 && mount -o loop '" +
                                tmp / (at + ".img") + "' '" + tmp / at + "' 2>/dev/null";
        if (std::system(own.c_str()) != 0) return std::string("no mount");
        tmp.file(at + "/R/etc/myfile", 1);
        tmp.file(at + "/R/a/etc/myfile", 1);
        tmp.file(at + "/R/top", 2);
        return remade();
      });
      if (!got || *got == "no mount") got = remade();
      if (*got == "not reused") {
        left_out += std::string(left_out.empty() ? "" : "; ") + c.label + ": the file system did not give the old inode number again";
      } else {
        EXPECT_EQ(*got, expected) << c.label;
      }
      continue;
    }
    if (c.then == Then::overlay_written || c.then == Then::fuse_forgotten || c.then == Then::other_stick ||
        c.then == Then::same_stick_again) {
      // In a mount namespace of its own: the file system made, the look-up mode set (what a
      // strict profile refuses, and whether an inotify instance can be had), the root scanned,
      // then changed once the scan's threads have ended and its pages asked for; a file system
      // that came back at the path is then scanned again.
      const std::string at_path = tmp / at;
      const bool fs_root = c.then == Then::other_stick || c.then == Then::same_stick_again;
      std::string set_up, change, tear_down;
      switch (c.then) {
        case Then::overlay_written:
          // Mounted over the case's own folder, with it as the lower layer: R is below in it. An
          // upper layer of its own each time, so that R is copied up in each.
          set_up = "rm -rf '" + at_path + ".up' '" + at_path + ".work' && mkdir -p '" + at_path + ".up' '" + at_path +
                   ".work' && mount -t overlay overlay -o 'lowerdir=" +
                   at_path + ",upperdir=" + at_path + ".up,workdir=" + at_path + ".work' '" + at_path + "'";
          change = "touch '" + real + "/a/etc/new'";
          tear_down = "umount '" + at_path + "'";
          break;
        case Then::fuse_forgotten:
          set_up = "mkdir -p '" + at_path + ".src' && mount --bind '" + at_path + "' '" + at_path + ".src' && bindfs -o nonempty '" +
                   at_path + ".src' '" + at_path + "'";
          change = "echo 2 > /proc/sys/vm/drop_caches";
          tear_down = "umount '" + at_path + "'";
          break;
        default: {
          // Images A (as R) and B (the same shape, other names) on one loop device, A mounted at R.
          for (const char* f : {"/etc/OTHERSTICK1.bin", "/a/etc/OTHERSTICK1.bin", "/top"}) tmp.file(at + ".b" + f, 1);
          tmp.file(at + ".a.img", 8u << 20);
          tmp.file(at + ".b.img", 8u << 20);
          const std::string dev = at_path + ".dev";
          set_up = "mkfs.ext4 -q -F -I 128 -d '" + real + "' '" + at_path + ".a.img' && mkfs.ext4 -q -F -I 128 -d '" +
                   at_path + ".b' '" + at_path + ".b.img' && losetup --show -f '" + at_path + ".a.img' > '" + dev +
                   "' && mount \"$(cat '" + dev + "')\" '" + real + "'";
          change = "umount '" + real + "' && " +
                   (c.then == Then::other_stick ? "dd if='" + at_path + ".b.img' of='" + at_path +
                                                      ".a.img' conv=notrunc status=none && blockdev --flushbufs \"$(cat '" +
                                                      dev + "')\" && "
                                                : std::string()) +
                   "mount \"$(cat '" + dev + "')\" '" + real + "'";
          // Detached also when still mounted (then once the namespace has gone with its mounts).
          tear_down = "umount -l '" + real + "'; losetup -d \"$(cat '" + dev + "')\"";
        }
      }
      const auto cell = [&](const std::string& refused) -> std::string {
        const auto got = in_private_mounts(app, [&] {
          if (!shell(set_up)) {
            (void)shell(tear_down);
            return std::string("no set-up");
          }
          std::string out;
          if (!orv::test::refuse_all_named(refused)) {
            out = "no filter";
          } else {
            const uint64_t epoch = scan(root);
            wait_for_the_scan_threads(app);  // the walk has let go of the root: the watch keeps it
            out = shell(change) ? pages(epoch) : std::string("no change");
            if (fs_root) {
              out += " / rescanned: " + pages(scan(root));
              wait_for_the_scan_threads(app);
            }
          }
          (void)shell(tear_down);
          return out;
        });
        return got ? *got : std::string("no namespace");
      };
      const std::string rescanned = fs_root ? " / rescanned: 1 1 1 a" : "";
      // Without a watch, the check of old stands: for FUSE it is what shows that the kernel
      // forgot the folder (its handle changed).
      if (c.then == Then::fuse_forgotten) {
        const std::string control = cell("--refuse-inotify");
        if (control.rfind("no ", 0) == 0 || control == expected) {
          left_out += std::string(left_out.empty() ? "" : "; ") + c.label + ": " +
                      (control.rfind("no ", 0) == 0 ? control + " (bindfs, /dev/fuse and a writable drop_caches needed)"
                                                    : std::string("the kernel kept the folder's inode"));
          continue;
        }
      }
      for (const char* refused : {"", "--refuse-handles", "--refuse-statx", "--refuse-statx --refuse-handles"}) {
        const std::string got = cell(refused);
        if (got.rfind("no ", 0) == 0) {
          left_out += std::string(left_out.empty() ? "" : "; ") + c.label + " [" + refused + "]: " + got;
          break;
        }
        EXPECT_EQ(got, expected + rescanned) << c.label << " [" << refused << "]";
      }
      // Without a watch the birth time counts only where no file handle is given: an overlay
      // folder copied up keeps its handle.
      if (c.then == Then::overlay_written) {
        for (const char* refused : {"--refuse-inotify", "--refuse-inotify --refuse-statx"}) {
          const std::string got = cell(refused);
          if (got.rfind("no ", 0) != 0) {
            EXPECT_EQ(got, expected) << c.label << " [" << refused << "]";
          }
        }
      }
      continue;
    }
    if (c.then == Then::bind_over_folder || c.then == Then::bind_over_above || c.then == Then::bind_over_root) {
      // Scanned, mounted over and listed in a mount namespace of its own.
      const std::string target = c.then == Then::bind_over_folder ? real + "/etc"
                                 : c.then == Then::bind_over_above ? real + "/a"
                                                                   : real;
      const std::string source = c.then == Then::bind_over_folder ? "/etc"
                                 : c.then == Then::bind_over_above ? "/"
                                                                   : copy;
      const auto got = in_private_mounts(app, [&] {
        const uint64_t epoch = scan(root);
        if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return std::string("no bind");
        return pages(epoch);
      });
      if (got) {
        EXPECT_EQ(*got, expected) << c.label;
      } else {
        no_namespace = true;  // (nor under ThreadSanitizer, which starts no thread after a fork)
      }
      continue;
    }
    const uint64_t epoch = scan(root);
    int moved = 0;
    if (c.then != Then::kept)
      moved = c.scanned_through_link ? unlink(root.c_str()) : rename(root.c_str(), (root + ".orig").c_str());
    if (c.then == Then::link_to_slash) moved |= symlink("/", root.c_str());
    if (c.then == Then::link_to_copy) moved |= symlink(copy.c_str(), root.c_str());
    if (c.then == Then::real_copy) moved |= rename(copy.c_str(), root.c_str());
    ASSERT_EQ(moved, 0) << c.label;
    EXPECT_EQ(pages(epoch), expected) << c.label;
  }
  if (no_namespace) left_out += std::string(left_out.empty() ? "" : "; ") + "the mounts: no private mount namespace here";
  if (!left_out.empty()) GTEST_SKIP() << "left out: " << left_out;
}

// Nothing of a scanned file system stays open once the scan's last thread has ended, whether the
// scan finished or was cancelled with folders still queued: a plain unmount (as when a USB stick
// is ejected) succeeds while the tree lives on, and the root's page then lists nothing of the
// folder that the mount point shows now. So also on a slow drive scanned as a cold disk, whose
// subfolders are being warmed ahead in the background when the cancel comes: a warming stops
// within a look-up, and one still waiting for its turn holds nothing.
TEST_F(Finished, AScannedMountIsFreeOnceTheScanHasEnded) {
  tmp.file("mnt/beneath", 5);  // what the mount point holds once the mount has gone
  const std::string mnt = tmp / "mnt";
  struct Row {
    const char* label;
    bool cancelled;
    bool slow_and_cold;  // a FUSE drive whose look-ups take 2 ms each, warmed ahead
    const char* expected;
  };
  const Row rows[] = {
      {"finished", false, false, "done: 1 done; unmounted: 0 done"},
      {"cancelled", true, false, "cancel: 1 done; unmounted: 0 done"},
      {"cancelled, slow and cold", true, true, "cancel: 0 done; unmounted: 0 done"},
  };
  for (const Row& row : rows) {
#ifdef ORV_SLOW_FS
    const std::string slow_fs = ORV_SLOW_FS;
#else
    const std::string slow_fs;
#endif
    if (row.slow_and_cold && (slow_fs.empty() || ::access("/dev/fuse", R_OK | W_OK) != 0)) {
      GTEST_SKIP() << row.label << ": " << (slow_fs.empty() ? "the slow drive is not built (libfuse3-dev)" : "no /dev/fuse here");
    }
    const auto got = in_private_mounts(app, [&] {
      const std::string pid_file = tmp / "slow_fs.pid";
      if (row.slow_and_cold) {
        // 40 folders of 400 files; the warmings of the 40 run many at once, each for a while.
        struct stat before {};
        ::stat(mnt.c_str(), &before);
        (void)std::system(("'" + slow_fs + "' '" + mnt + "' --dirs 40 --files 400 --delay-ms 2 >/dev/null 2>&1 & echo $! > '" +
                           pid_file + "'").c_str());
        struct stat now {};
        for (int i = 0; i < 500 && (::stat(mnt.c_str(), &now) != 0 || now.st_dev == before.st_dev); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (now.st_dev == before.st_dev) return std::string("no slow drive");
      } else {
        if (::mount("none", mnt.c_str(), "tmpfs", 0, nullptr) != 0) return std::string("no tmpfs");
        tmp.file("mnt/a/b/f", 10);
        for (int i = 0; i < 20; ++i) tmp.dir("mnt/" + std::to_string(i) + "/x");
        tmp.file("mnt/top", 3);
      }
      scanner::ScanOptions o;
      o.idle_wait = std::chrono::milliseconds(5);
      o.monitor_wait = std::chrono::milliseconds(10);
      o.cold_disk = row.slow_and_cold;
      // Cancelled as the first subfolder is about to be listed: the rest stay queued. The slow
      // drive is cancelled 300 ms after the start, while its subfolders are being listed and
      // warmed.
      if (row.cancelled && !row.slow_and_cold) {
        o.before_list = [&](const std::string& path) {
          for (ScanState& scan = app->st<ScanState>(); path != mnt;) {
            {
              std::lock_guard lk(scan.mutex);  // the handle is stored once the walk has started
              if (scan.handle) return scan.handle->cancel();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        };
      }
      if (start_scan(app, app->st<ScanState>(), app->st<EpochState>(), app->st<TreeState>(), mnt, o)) return std::string("refused");
      const uint64_t epoch = app->st<EpochState>().epoch.load();
      if (row.slow_and_cold) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel_scan(app->st<ScanState>());
      }
      std::string end;
      app->wait_emits([&](const std::vector<Emit>& es) {
        for (const auto& e : es)
          if (e.payload.value("epoch", 0u) == epoch && (e.payload["t"] == "done" || e.payload["t"] == "cancel")) {
            end = e.payload["t"];
            return true;
          }
        return false;
      });
      const auto listed = [&] {
        const scanner::ChildrenPage p = page(epoch, 0);
        return std::to_string(p.files_total) + (p.done ? " done" : " not done");
      };
      std::string out = end + ": " + listed();
      wait_for_the_scan_threads(app);
      out += ::umount2(mnt.c_str(), 0) == 0 ? "; unmounted: " : std::string("; umount: ") + std::strerror(errno) + ": ";
      out += listed();
      if (row.slow_and_cold) {
        (void)::umount2(mnt.c_str(), MNT_DETACH);
        (void)std::system(("kill $(cat '" + pid_file + "') 2>/dev/null").c_str());
      }
      return out;
    });
    if (!got) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(*got, row.expected) << row.label;
  }
}

TEST_F(Finished, LinksRealMoreFilesAndVanishedFolders) {
  tmp.file("d/__more__", 4);
  tmp.file("d/z", 1);
  tmp.dir("d/real");
  tmp.file("target/t", 1);
  ASSERT_EQ(symlink((tmp / "target").c_str(), (tmp / "d/link").c_str()), 0);
  tmp.file("gone/sub/f", 1);
  const uint64_t epoch = scan(tmp.path());

  scanner::ChildrenPage d = page(epoch, 1);
  ASSERT_EQ(d.path, tmp / "d");
  ASSERT_EQ(d.items.size(), 4u);
  EXPECT_EQ(d.items[0].n, "real");
  EXPECT_TRUE(d.items[0].idx.has_value());
  EXPECT_EQ(d.items[1].n, "__more__");
  EXPECT_FALSE(d.items[1].files.has_value()) << "a real file of that name is an ordinary entry";
  EXPECT_EQ(d.items[2].n, "link");
  EXPECT_TRUE(d.items[2].d);
  EXPECT_EQ(d.items[2].s, 0u);
  EXPECT_FALSE(d.items[2].idx.has_value());
  EXPECT_EQ(d.items[3].n, "z");
  EXPECT_EQ(d.files_total, 3u);

  std::filesystem::remove_all(tmp / "gone");
  uint32_t gone_idx = 0;
  {
    std::lock_guard lk(app->st<TreeState>().tree->mutex);
    const auto& t = app->st<TreeState>().tree->tree;
    for (uint32_t i = 0; i < t.node_count(); ++i)
      if (t.nodes[i].name == "gone") gone_idx = i;
  }
  ASSERT_NE(gone_idx, 0u);
  scanner::ChildrenPage g = page(epoch, gone_idx);
  ASSERT_EQ(g.items.size(), 1u);
  EXPECT_EQ(g.items[0].n, "sub");
  EXPECT_EQ(g.files_total, 0u);
}

// ---- export ----------------------------------------------------------------------------------

class Export : public Finished {
 protected:
  void SetUp() override {
    Finished::SetUp();
    tmp.file("scan/a,b/f", 2048);
    tmp.file("scan/c/g", 10);
    tmp.dir("docs");
    app->documents = {tmp / "docs", ""};
    app->fixed_now = std::chrono::system_clock::from_time_t(1797534245);  // 2026-12-17 19:04:05 UTC
  }
  Result<std::string> run(uint64_t epoch, const std::string& lang) {
    return export_scan_report(*app, app->st<TreeState>(), epoch, lang);
  }
  std::string html_path() { return tmp / "docs/Orvane-Report-20261217-190405.html"; }
  std::string csv_path() { return tmp / "docs/Orvane-Report-20261217-190405.csv"; }
};

TEST_F(Export, WritesBothFilesAndAnswersTheHtmlPath) {
  const uint64_t epoch = scan(tmp / "scan");
  std::optional<std::string> ok;
  Responder r{[&](std::string v) { ok = v; }, [](std::string e) { ADD_FAILURE() << e; }};
  ASSERT_TRUE(dispatch(app, nullptr, "export_scan_report", json{{"epoch", epoch}, {"lang", "en"}}, false, r));
  EXPECT_EQ(ok, json(html_path()).dump());
  const std::string root = tmp / "scan";
  EXPECT_EQ(read_file(csv_path()), "path,size_bytes,files,dirs,done,denied,timed_out\n" + root +
                                       ",2058,2,2,true,false,false\n\"" + root +
                                       "/a,b\",2048,1,0,true,false,false\n" + root + "/c,10,1,0,true,false,false\n");
  const std::string html = read_file(html_path());
  EXPECT_EQ(html.rfind("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Orvane Scan Report</title>", 0), 0u);
  EXPECT_NE(html.find("<p>Generated: 2026-12-17 19:04:05</p>"), std::string::npos);
  EXPECT_NE(html.find("<h2>Top 2 directories</h2>"), std::string::npos);
  EXPECT_NE(html.find("<tr><td>1</td><td class=\"path\">" + root + "/a,b</td><td class=\"num\">2.0 KB</td>"), std::string::npos);
  auto lines = LogCapture::instance().messages();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "report exported html=" + html_path() + " csv=" + csv_path() + " dirs=2 denied=0"),
            1);
}

TEST_F(Export, LanguageChangesOnlyTheHtml) {
  const uint64_t epoch = scan(tmp / "scan");
  ASSERT_TRUE(std::holds_alternative<std::string>(run(epoch, "en")));
  const std::string csv = read_file(csv_path());
  EXPECT_NE(read_file(html_path()).find("<title>Orvane Scan Report</title>"), std::string::npos);
  int copy = 1;
  for (const char* lang : {"EN", "en-US", ""}) {
    auto r = run(epoch, lang);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << lang;
    const std::string stem = tmp / "docs/Orvane-Report-20261217-190405 (" + std::to_string(++copy) + ")";
    EXPECT_EQ(std::get<std::string>(r), stem + ".html");
    EXPECT_NE(read_file(stem + ".html").find("<title>Orvane 扫描报告</title>"), std::string::npos) << lang;
    EXPECT_EQ(read_file(stem + ".csv"), csv) << lang;
  }
}

// Reports carry the time to the second, so two exports can want the same names: an existing
// entry is never replaced or written through; the pair moves on to " (2)", " (3)", ...
TEST_F(Export, NeverReplacesAnExistingReport) {
  const uint64_t epoch = scan(tmp / "scan");
  const std::string stem = tmp / "docs/Orvane-Report-20261217-190405";
  tmp.file("elsewhere", 3);
  struct Case {
    std::vector<std::string> taken;  // entries there before the export: a file, "/" a folder, "@" a link
    std::string expected;            // the suffix of the pair it writes
  };
  const Case cases[] = {
      {{}, ""},
      {{".csv"}, " (2)"},
      {{".html"}, " (2)"},
      {{".csv", ".html", " (2).html"}, " (3)"},
      {{"/.html"}, " (2)"},
      {{"@.csv"}, " (2)"},
      {{" (2).csv", " (3).html"}, ""},  // gaps further on do not matter
  };
  auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmp / "docs")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(tmp / "docs");
    tmp.dir("docs");
    for (const std::string& t : c.taken) {
      if (t[0] == '/')
        std::filesystem::create_directory(stem + t.substr(1));
      else if (t[0] == '@')
        ASSERT_EQ(symlink((tmp / "elsewhere").c_str(), (stem + t.substr(1)).c_str()), 0);
      else
        std::ofstream(stem + t) << "an older report " << t;
    }
    const std::vector<std::string> existing = listing();

    auto r = run(epoch, "en");
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << std::get<Refusal>(r).text;
    EXPECT_EQ(std::get<std::string>(r), stem + c.expected + ".html");
    EXPECT_NE(read_file(stem + c.expected + ".csv").find("path,size_bytes"), std::string::npos);
    EXPECT_NE(read_file(stem + c.expected + ".html").find("<!DOCTYPE html>"), std::string::npos);
    for (const std::string& t : c.taken) {
      if (t[0] != '/' && t[0] != '@') {
        EXPECT_EQ(read_file(stem + t), "an older report " + t);
      }
    }
    EXPECT_EQ(read_file(tmp / "elsewhere"), "xxx") << "a link at the name is never written through";
    // Only the new pair is added: a pair given up because one of its names was taken leaves nothing.
    std::vector<std::string> expected = existing;
    for (const char* ext : {".csv", ".html"})
      expected.push_back(std::filesystem::path(stem + c.expected + ext).filename());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing(), expected) << "suffix " << c.expected;
  }
}

TEST_F(Export, Refusals) {
  auto text = [](const Result<std::string>& r) {
    auto* e = std::get_if<Refusal>(&r);
    return e ? e->text : "(answered)";
  };
  EXPECT_EQ(text(run(1, "en")), "尚无扫描树（未开始扫描）");
  scan(tmp / "scan");
  scan(tmp / "scan");
  EXPECT_EQ(text(run(1, "en")), "代次不匹配: 请求 1 当前 2");
  EXPECT_TRUE(std::filesystem::is_empty(tmp / "docs")) << "a refused export writes nothing";

  app->documents = {std::nullopt, "unknown path"};
  EXPECT_EQ(text(run(2, "en")), "无法定位文档目录: unknown path");

  app->documents = {tmp / "missing", ""};
  EXPECT_EQ(text(run(2, "en")), "创建 CSV 失败: No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(tmp / "missing")) << "Documents is never created";
}

// A write that fails half-way (here at the file-size limit) refuses the export: a failed CSV
// leaves its partial file, a failed HTML the complete CSV; no HTML file is left either way.
TEST_F(Export, FailingWritesAreReportedAndLeaveWhatTheyShould) {
  const uint64_t epoch = scan(tmp / "scan");
  struct Case {
    rlim_t limit;
    std::string refusal;
    bool csv_complete;
  };
  const Case cases[] = {
      {40, "写入 CSV 失败: File too large", false},
      {1024, "写入 HTML 失败: File too large", true},
  };
  const std::string header = "path,size_bytes,files,dirs,done,denied,timed_out\n";
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  for (const Case& c : cases) {
    std::filesystem::remove_all(tmp / "docs");
    tmp.dir("docs");
    rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit lim = old;
    lim.rlim_cur = c.limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    auto r = run(epoch, "en");
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    ASSERT_TRUE(std::holds_alternative<Refusal>(r));
    EXPECT_EQ(std::get<Refusal>(r).text, c.refusal);
    const std::string csv = read_file(csv_path());
    EXPECT_EQ(csv.substr(0, 40), (header + tmp.path()).substr(0, 40)) << "the CSV stays";
    EXPECT_EQ(csv.size() == 40, !c.csv_complete) << csv.size();
    EXPECT_FALSE(std::filesystem::exists(html_path()));
  }
  std::signal(SIGXFSZ, old_handler);
}

TEST_F(Export, WhileTheScanRuns) {
  for (int i = 0; i < 200; ++i) tmp.file("scan/w/d" + std::to_string(i) + "/f", 1);
  ASSERT_FALSE(start_scan(app, app->st<ScanState>(), app->st<EpochState>(), app->st<TreeState>(), tmp / "scan"));
  set_paused(*app, app->st<ScanState>(), true);
  auto r = run(1, "en");
  ASSERT_TRUE(std::holds_alternative<std::string>(r)) << std::get<Refusal>(r).text;
  EXPECT_NE(read_file(csv_path()).find("path,size_bytes"), std::string::npos);
  cancel_scan(app->st<ScanState>());
}

}  // namespace
}  // namespace orv::testing
