#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <future>
#include <mutex>

#include "fixture.h"

namespace {

using namespace orv::scanner;
using orv::platform::MountEntry;
using orv::test::TempDir;

orv::platform::VolumeSpace fake_space(const std::string& path) {
  if (path == "/media/cd") return {};  // cannot be read
  return {1000, 250};
}

TEST(Drives, KeepsRealVolumesWithKindsInMountPointOrder) {
  orv::test::TempDir t;
  // A fake /sys: sdb is removable, its partition sdb1 is 8:17; sda2 (8:2) sits on a fixed disk.
  t.dir("sys/block/sdb/sdb1");
  t.dir("sys/block/sda/sda2");
  t.dir("sys/dev/block");
  ASSERT_EQ(::symlink("../../block/sdb/sdb1", (t / "sys/dev/block/8:17").c_str()), 0);
  ASSERT_EQ(::symlink("../../block/sda/sda2", (t / "sys/dev/block/8:2").c_str()), 0);
  for (const auto& [f, v] : {std::pair{"sys/block/sdb/removable", "1\n"}, std::pair{"sys/block/sda/removable", "0\n"},
                             std::pair{"sys/block/sdb/sdb1/partition", "1\n"},
                             std::pair{"sys/block/sda/sda2/partition", "2\n"}}) {
    FILE* fp = std::fopen((t / f).c_str(), "w");
    ASSERT_NE(fp, nullptr);
    std::fputs(v, fp);
    std::fclose(fp);
  }
  t.dir("by-label");
  const bool labels = ::mknod((t / "sdb1").c_str(), S_IFBLK | 0600, makedev(8, 17)) == 0 &&
                      ::symlink("../sdb1", (t / "by-label/My\\x20Stick").c_str()) == 0;

  const std::vector<MountEntry> mounts = {
      {"/proc", "proc", "proc", 0, 21},
      {"/", "ext4", "/dev/vda", 254, 0},
      {"/media/u/USB", "vfat", "/dev/sdb1", 8, 17},
      {"/mnt/nfs", "nfs4", "server:/export", 0, 50},
      {"/tmp", "tmpfs", "tmpfs", 0, 51},
      {"/dev/shm", "tmpfs", "tmpfs", 0, 52},
      {"/run/user/1000", "tmpfs", "tmpfs", 0, 53},
      {"/media/cd", "iso9660", "/dev/sr0", 11, 0},
      {"/data", "ext4", "/dev/sda2", 8, 2},
      {"/data", "xfs", "/dev/sda2", 8, 2},  // mounted over: the last one counts
      {"/snap/core/1", "squashfs", "/dev/loop0", 7, 0},
      {"/sys/fs/cgroup", "cgroup2", "cgroup2", 0, 30},
      {"/weird", "fuse.foo", "foo", 0, 60},
  };
  DriveProbe probe;
  probe.space = &fake_space;
  probe.sys_root = t / "sys";
  probe.by_label_dir = t / "by-label";
  probe.is_folder = [](const std::string&) { return true; };  // none of these places exists here
  const auto drives = drives_from(mounts, probe);

  std::string text = drives_to_json(drives).dump();
  const std::string want =
      R"([{"letter":"/","kind":"本地磁盘","label":"","total":1000,"free":250},)"
      R"({"letter":"/data","kind":"本地磁盘","label":"","total":1000,"free":250},)"
      R"({"letter":"/media/cd","kind":"光驱","label":"","total":0,"free":0},)"
      R"({"letter":"/media/u/USB","kind":"可移动","label":")" +
      std::string(labels ? "My Stick" : "") +
      R"(","total":1000,"free":250},)"
      R"({"letter":"/mnt/nfs","kind":"网络","label":"","total":1000,"free":250},)"
      R"({"letter":"/tmp","kind":"内存盘","label":"","total":1000,"free":250}])";
  EXPECT_EQ(text, want);
}

// In a container /etc/hosts is a file bind-mounted from the host's disk: a mount point, but
// nothing to scan. Bind-mounted folders stay.
TEST(Drives, OnlyMountPointsThatAreFoldersAreListed) {
  orv::test::TempDir t;
  t.dir("etc");
  t.dir("srv/data");
  t.file("etc/hosts", 10);
  ASSERT_EQ(::symlink("hosts", (t / "etc/hosts-link").c_str()), 0);
  const std::vector<MountEntry> mounts = {
      {"/", "ext4", "/dev/vda", 254, 0},
      {t / "etc/hosts", "ext4", "/dev/vda", 254, 0},
      {t / "srv/data", "ext4", "/dev/vda", 254, 0},
      {t / "etc/hosts-link", "ext4", "/dev/vda", 254, 0},
      {t / "gone", "ext4", "/dev/vda", 254, 0},
      {t / "share", "nfs4", "server:/hosts", 0, 50},  // nothing there either
  };
  DriveProbe probe;
  probe.space = &fake_space;
  std::vector<std::string> letters;
  for (const auto& d : drives_from(mounts, probe)) letters.push_back(d.letter);
  EXPECT_EQ(letters, (std::vector<std::string>{"/", t / "srv/data"}));
}

// A network mount whose server is gone: statvfs never returns. Each list answers after the
// wait with zero figures, and no list starts a second probe while one is still out.
std::mutex g_hang_mu;
std::condition_variable g_hang_cv;
bool g_hang_released = false;
std::atomic<int> g_share_probes{0};

orv::platform::VolumeSpace hanging_share(const std::string& path) {
  if (path != "/mnt/share") return {1000, 250};
  ++g_share_probes;
  std::unique_lock lk(g_hang_mu);
  g_hang_cv.wait(lk, [] { return g_hang_released; });
  return {4000, 3000};
}

TEST(Drives, AHungNetworkMountHasAtMostOneProbeInFlight) {
  const std::vector<MountEntry> mounts = {{"/", "ext4", "/dev/vda", 254, 0},
                                          {"/mnt/share", "cifs", "//server/share", 0, 50}};
  DriveProbe probe;
  probe.space = &hanging_share;
  probe.is_folder = [](const std::string&) { return true; };
  probe.space_wait = std::chrono::milliseconds(30);
  for (int i = 0; i < 5; ++i) {
    const auto d = drives_from(mounts, probe);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[1].letter, "/mnt/share");
    EXPECT_EQ(d[1].kind, "网络");
    EXPECT_EQ(d[1].total, 0u);
  }
  EXPECT_EQ(g_share_probes.load(), 1);

  // A list that waits while the probe in flight answers takes its figures.
  probe.space_wait = std::chrono::seconds(20);
  auto waiting = std::async(std::launch::async, [&] { return drives_from(mounts, probe); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard lk(g_hang_mu);
    g_hang_released = true;
  }
  g_hang_cv.notify_all();
  const auto d = waiting.get();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[1].total, 4000u);
  EXPECT_EQ(d[1].free, 3000u);

  // An answered probe is not reused: the next list asks the server again.
  const int before = g_share_probes.load();
  EXPECT_EQ(drives_from(mounts, probe)[1].total, 4000u);
  EXPECT_EQ(g_share_probes.load(), before + 1);
}

TEST(Drives, RootIsAlwaysListedAndTheRealListNeverFails) {
  const std::vector<MountEntry> only_overlay = {{"/", "overlay", "overlay", 0, 40}};
  const auto d = drives_from(only_overlay, DriveProbe{});
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].letter, "/");
  EXPECT_EQ(d[0].kind, "未知");
  EXPECT_GT(d[0].total, 0u);

  const auto real = list_drives();
  ASSERT_FALSE(real.empty());
  EXPECT_EQ(real.front().letter, "/");
  for (size_t i = 1; i < real.size(); ++i) EXPECT_LT(real[i - 1].letter, real[i].letter);
  EXPECT_TRUE(drives_from({}, DriveProbe{}).empty());
}

// The free figure is the space the calling user may fill (f_bavail, what df and file managers
// show), not the free blocks that include those the filesystem keeps for root; the total is that
// and the space the files take (f_blocks - f_bfree), so that total - free, the space a scan of the
// whole drive can find, leaves the root reserve out too. Other processes write meanwhile, so each
// figure is held between a look before and one after, with a margin far below the root reserve of
// a usual ext4 root (5 %).
TEST(Drives, FreeIsTheSpaceTheUserMayFillAndUsedIsWhatFilesTake) {
  struct statvfs before, after;
  ASSERT_EQ(::statvfs("/", &before), 0);
  const auto drives = list_drives();
  ASSERT_EQ(::statvfs("/", &after), 0);
  ASSERT_FALSE(drives.empty());
  ASSERT_EQ(drives.front().letter, "/");
  const uint64_t unit = before.f_frsize ? before.f_frsize : before.f_bsize;
  const uint64_t reserved = uint64_t{before.f_bfree - before.f_bavail} * unit;
  constexpr uint64_t kMargin = 64ull << 20;
  const auto within = [&](uint64_t got, uint64_t a, uint64_t b) {
    return got + kMargin >= std::min(a, b) && got <= std::max(a, b) + kMargin;
  };
  const DriveInfo& root = drives.front();
  EXPECT_TRUE(within(root.free, uint64_t{before.f_bavail} * unit, uint64_t{after.f_bavail} * unit))
      << root.free << ", reserved " << reserved;
  EXPECT_TRUE(within(root.total - root.free, uint64_t{before.f_blocks - before.f_bfree} * unit,
                     uint64_t{after.f_blocks - after.f_bfree} * unit))
      << root.total << " - " << root.free << ", reserved " << reserved;
}

// The same exactly, on an ext4 file system of its own that keeps a quarter of its blocks for root
// (mkfs.ext4 -m 25) and holds one file, mounted in a private namespace: its used space is the
// file's blocks and the file system's own, and none of the reserve.
TEST(Drives, AFileSystemKeepingAQuarterForRoot) {
  TempDir t;
  t.dir("mnt");
  const std::string image = t / "ext4.img", mnt = t / "mnt";
  t.file("ext4.img", 64u << 20);
  if (std::system(("mkfs.ext4 -q -F -m 25 '" + image + "' >/dev/null 2>&1").c_str()) != 0) GTEST_SKIP() << "no mkfs.ext4 here";
  const std::string cmd = "unshare -m sh -c 'mount -o loop \"$1\" \"$2\" && head -c 8388608 /dev/zero > \"$2/file\" && "
                          "sync -f \"$2\" && stat -f -c \"%b %f %a %S\" \"$2\" && exec \"$0\" drives' '" +
                          std::string(ORV_SCAN_PROBE) + "' '" + image + "' '" + mnt + "' 2>/dev/null";
  const std::optional<std::string> out = orv::test::command_output(cmd);
  uint64_t blocks = 0, bfree = 0, bavail = 0, unit = 0;
  int used = 0;
  if (!out || std::sscanf(out->c_str(), "%lu %lu %lu %lu\n%n", &blocks, &bfree, &bavail, &unit, &used) != 4) {
    GTEST_SKIP() << "no loop mount in a private namespace here";
  }
  ASSERT_GT(bfree, bavail) << "the reserve";
  const nlohmann::json list = nlohmann::json::parse(out->substr(static_cast<size_t>(used)), nullptr, false);
  ASSERT_TRUE(list.is_array()) << *out;
  const auto it = std::find_if(list.begin(), list.end(), [&](const nlohmann::json& d) { return d["letter"] == mnt; });
  ASSERT_NE(it, list.end()) << *out;
  const uint64_t total = (*it)["total"], free = (*it)["free"];
  EXPECT_EQ(free, bavail * unit);
  EXPECT_EQ(total - free, (blocks - bfree) * unit);
  // What a scan finds there (the 8 MiB file) is all but the file system's own few blocks.
  EXPECT_GE(total - free, 8u << 20);
  EXPECT_LT(total - free, 9u << 20) << "reserved " << (bfree - bavail) * unit;
}

}  // namespace
