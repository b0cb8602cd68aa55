#include "platform/dir_entries.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using orv::platform::FolderChain;

// A handle refused because the process holds too many lets the chain's kept handles go, and the
// folder is opened after all; the folders above are found again on the way up.
TEST(FolderChain, HandleRefusedForWantOfHandlesTakesTheKeptOnes) {
  std::string root = (std::filesystem::temp_directory_path() / "orv-chain-XXXXXX").string();
  ASSERT_NE(::mkdtemp(root.data()), nullptr);
  const int depth = 24;
  std::string path = root;
  for (int i = 0; i < depth; ++i) {
    path += "/d";
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  }
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  size_t open_now = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++open_now;
  // Room for 16 kept handles: more than the chain will find free once the rest is taken.
  struct rlimit few = old;
  few.rlim_cur = open_now + 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);

  std::vector<int> taken;
  bool opened_all = true;
  size_t levels_back = 0;
  {
    FolderChain chain;
    ASSERT_TRUE(chain.open_root(root));
    for (int i = 0; i < depth / 2; ++i) ASSERT_TRUE(chain.open_child("d"));
    // Everything else the process may open is taken now.
    for (int fd; (fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0;) taken.push_back(fd);
    for (int i = depth / 2; i < depth; ++i) opened_all = opened_all && chain.open_child("d");
    while (chain.depth() > 1 && chain.close_innermost()) ++levels_back;
  }
  for (const int fd : taken) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  std::filesystem::remove_all(root);
  EXPECT_TRUE(opened_all);
  EXPECT_EQ(levels_back, static_cast<size_t>(depth));
}

}  // namespace
