/*
 * Checks the mountinfo parser against a fixed text, then the calls that read the running system:
 * the mount list, volume sizes and this process's memory, for which the tests assert loose bounds.
 */
#include "platform/mounts.h"
#include "platform/process.h"

#include <gtest/gtest.h>

namespace {

using namespace orv::platform;

TEST(MountInfo, ParsesFieldsEscapesAndOptionalFields) {
  const std::string text =
      "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
      "40 28 8:17 / /media/u/My\\040USB\\134x rw,nosuid shared:5 master:2 - vfat /dev/sdb1 rw\n"
      "garbage line\n"
      "41 28 0:50 / /mnt/nfs rw - nfs4 server:/export\\040x rw\n"
      "42 28 x:y / /bad rw - ext4 /dev/sda rw\n"
      "43 28 0:5 / /nofstype rw\n";
  const auto m = parse_mountinfo(text);
  // Three of the six lines are dropped without ending the parse: the garbage, the non-numeric
  // device number x:y and the line that lacks the dash and what follows it.
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].mount_point, "/proc");
  EXPECT_EQ(m[0].fstype, "proc");
  EXPECT_EQ(m[0].id, 22);
  EXPECT_EQ(m[0].parent, 28);
  EXPECT_EQ(m[2].id, 41);
  // Octal escapes are decoded: \040 is a space, \134 a backslash.
  EXPECT_EQ(m[1].mount_point, "/media/u/My USB\\x");
  EXPECT_EQ(m[1].fstype, "vfat");
  EXPECT_EQ(m[1].source, "/dev/sdb1");
  EXPECT_EQ(m[1].major, 8u);
  EXPECT_EQ(m[1].minor, 17u);
  EXPECT_EQ(m[2].source, "server:/export x");
  EXPECT_EQ(m[2].major, 0u);
}

TEST(MountInfo, ThisProcessHasARootMount) {
  bool root = false;
  for (const auto& m : read_mounts()) root = root || m.mount_point == "/";
  EXPECT_TRUE(root);
  EXPECT_GT(volume_space("/").total, 0u);
  EXPECT_EQ(volume_space("/no/such/place").total, 0u);
}

TEST(Process, ResidentMemoryIsReported) {
  EXPECT_GT(rss_bytes(), 0u);
  EXPECT_GE(peak_rss_bytes(), rss_bytes() / 2);
}

}  // namespace
