// The watch a scan tree keeps on its root: on the very folder it was put on, ended by that
// folder's removal, and never by another watch on the same folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/folder_watch.h"

namespace {

using orv::platform::FolderWatch;

class Dir {
 public:
  Dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orv-watch-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
  }
  ~Dir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// A watch put on `path` as the walk puts it on its root: from the open folder, just before the
// folder's descriptor is closed.
std::shared_ptr<FolderWatch> watch_of(const std::string& path) {
  auto w = std::make_shared<FolderWatch>();
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  w->watch_from(fd);
  if (fd >= 0) ::close(fd);
  return w;
}

TEST(FolderWatch, StandsUntilItsFolderIsRemovedAndNoOtherWatchEndsIt) {
  Dir t;
  std::filesystem::create_directories(t / "root");
  auto first = watch_of(t / "root");
  auto second = watch_of(t / "root");
  ASSERT_TRUE(first->watched()) << "no inotify here";
  EXPECT_FALSE(first->ended());
  // One tree of the root going (its watch with it) leaves the other's standing.
  first.reset();
  EXPECT_TRUE(second->watched());
  EXPECT_FALSE(second->ended());
  ASSERT_EQ(::rmdir((t / "root").c_str()), 0);
  EXPECT_TRUE(second->ended());
  // Ended for good, also once a folder of that name is there again.
  std::filesystem::create_directories(t / "root");
  EXPECT_TRUE(second->ended());
  EXPECT_TRUE(second->watched());
}

TEST(FolderWatch, IsOnTheFolderOpenedNotOnWhatItsPathLeadsToLater) {
  Dir t;
  std::filesystem::create_directories(t / "root");
  // Opened, then moved away and another made at its path before the watch is put on it.
  const int fd = ::open((t / "root").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::rename((t / "root").c_str(), (t / "moved").c_str()), 0);
  std::filesystem::create_directories(t / "root");
  FolderWatch w;
  w.watch_from(fd);
  ::close(fd);
  ASSERT_TRUE(w.watched()) << "no inotify here";
  ASSERT_EQ(::rmdir((t / "root").c_str()), 0);
  EXPECT_FALSE(w.ended());
  ASSERT_EQ(::rmdir((t / "moved").c_str()), 0);
  EXPECT_TRUE(w.ended());
}

TEST(FolderWatch, AFolderRemovedWhileHeldHasEndedAlready) {
  Dir t;
  std::filesystem::create_directories(t / "root");
  FolderWatch w;
  EXPECT_TRUE(w.watched()) << "kept by its holder's descriptor until the watch takes over";
  EXPECT_FALSE(w.ended());
  const int fd = ::open((t / "root").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::rmdir((t / "root").c_str()), 0);
  w.watch_from(fd);
  ::close(fd);
  EXPECT_TRUE(w.ended());
}

}  // namespace
