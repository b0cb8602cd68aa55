#include "platform/dir_entries.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using orv::platform::FolderChain;

// A new temporary folder holding a chain of `depth` folders named "d".
std::string make_chain(int depth) {
  std::string root = (std::filesystem::temp_directory_path() / "orv-chain-XXXXXX").string();
  if (!::mkdtemp(root.data())) return {};
  std::string path = root;
  for (int i = 0; i < depth; ++i) {
    path += "/d";
    if (::mkdir(path.c_str(), 0755) != 0) return {};
  }
  return root;
}

// How many descriptors the process holds now.
size_t descriptors_open() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A handle refused because the process holds too many lets the chain's kept handles go, and the
// folder is opened after all; the folders above are found again on the way up.
TEST(FolderChain, HandleRefusedForWantOfHandlesTakesTheKeptOnes) {
  const int depth = 24;
  const std::string root = make_chain(depth);
  ASSERT_FALSE(root.empty());
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  const size_t open_now = descriptors_open();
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

// How many more descriptors the process may open now (each taken, then all given back).
size_t descriptors_free() {
  std::vector<int> taken;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  for (const int fd : taken) ::close(fd);
  return taken.size();
}

// A chain keeps at most a quarter of what is free when it starts (descriptors the process holds
// then are not free), so that the rest of the program can go on opening files however deep the
// walk goes: 100 levels down, three quarters of what was free are still free, less the innermost
// folder's own, at every step down and up. A count by the limit alone, or a fixed one, takes all
// (until a refused open makes the chain let its handles go).
TEST(FolderChain, DeepChainLeavesThreeQuartersOfTheFreeDescriptors) {
  const int depth = 100;
  const std::string root = make_chain(depth);
  ASSERT_FALSE(root.empty());
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  const size_t open_now = descriptors_open();
  struct Case {
    size_t held;  // descriptors the rest of the program holds when the chain starts
    size_t free;  // and those it may still open
  };
  for (const Case c : {Case{0, 64}, Case{192, 64}, Case{0, 400}, Case{600, 40}}) {
    struct rlimit few = old;
    few.rlim_cur = open_now + c.held + c.free;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    std::vector<int> held;
    for (size_t i = 0; i < c.held; ++i) held.push_back(::fcntl(0, F_DUPFD_CLOEXEC, 0));
    const size_t free_before = descriptors_free();
    size_t least_free = free_before;
    bool opened_all = true;
    {
      FolderChain chain;
      ASSERT_TRUE(chain.open_root(root));
      for (int i = 0; i < depth; ++i) {
        opened_all = opened_all && chain.open_child("d");
        least_free = std::min(least_free, descriptors_free());
      }
      while (chain.depth() > 1 && chain.close_innermost()) least_free = std::min(least_free, descriptors_free());
    }
    for (const int fd : held) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_TRUE(opened_all) << c.held << " held";
    // The analysed folder, the innermost and a quarter of what was free besides.
    EXPECT_GE(least_free + 2 + free_before / 4, free_before) << c.held << " held, " << free_before << " free";
  }
  std::filesystem::remove_all(root);
}

}  // namespace
