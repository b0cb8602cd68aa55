// Reading one small regular file whole: what the name leads to is never opened unless it is a
// regular file, so a link to a device or a pipe has no effect at all. Whether a file was opened is
// seen through inotify, which the kernel tells of every open as it happens.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/read_file.h"
#include "platform/user_dirs.h"

namespace fs = std::filesystem;
using orv::platform::read_file;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/orv-read-file-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

// Counts the opens of one file from the moment it is made.
class OpenWatch {
 public:
  explicit OpenWatch(const fs::path& file) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ok_ = fd_ >= 0 && ::inotify_add_watch(fd_, file.c_str(), IN_OPEN) >= 0;
  }
  ~OpenWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }
  // The opens since the last call (the kernel queues each before the open returns).
  int opens() {
    int n = 0;
    alignas(inotify_event) char buf[4096];
    for (ssize_t got; (got = ::read(fd_, buf, sizeof buf)) > 0;)
      for (char* p = buf; p < buf + got; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
        n += (reinterpret_cast<inotify_event*>(p)->mask & IN_OPEN) != 0;
    return n;
  }

 private:
  int fd_;
  bool ok_ = false;
};

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

}  // namespace

TEST(ReadFile, OnlyRegularFilesAreEverOpened) {
  TempDir t;
  write_text(t.path / "small", "#202124\n");
  write_text(t.path / "large", std::string(300, 'x'));
  ASSERT_EQ(::mkfifo((t.path / "fifo").c_str(), 0600), 0);
  // A character device of its own (the null device's numbers), so that no other process opens it.
  const bool have_device = ::mknod((t.path / "device").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
  fs::create_directory(t.path / "folder");
  for (const char* target : {"small", "large", "fifo", "device", "folder"})
    fs::create_symlink(t.path / target, t.path / (std::string("link-to-") + target));
  fs::create_symlink(t.path / "link-to-fifo", t.path / "link-to-link-to-fifo");

  struct Case {
    const char* name;   // what read_file is given
    const char* file;   // what it leads to, watched for opens
    std::optional<std::string> want;
    int opens;
  } cases[] = {
      {"small", "small", "#202124\n", 1},
      {"link-to-small", "small", "#202124\n", 1},
      {"large", "large", std::nullopt, 0},  // over the limit: not read at all
      {"link-to-large", "large", std::nullopt, 0},
      {"fifo", "fifo", std::nullopt, 0},
      {"link-to-fifo", "fifo", std::nullopt, 0},
      {"link-to-link-to-fifo", "fifo", std::nullopt, 0},
      {"device", "device", std::nullopt, 0},
      {"link-to-device", "device", std::nullopt, 0},
      {"folder", "folder", std::nullopt, 0},
      {"link-to-folder", "folder", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.file) == "device" && !have_device) continue;  // no device nodes here
    OpenWatch watch(t.path / c.file);
    ASSERT_TRUE(watch.ok()) << std::strerror(errno);
    EXPECT_EQ(read_file((t.path / c.name).string(), 256), c.want);
    EXPECT_EQ(watch.opens(), c.opens);
  }
  EXPECT_TRUE(have_device) << "mknod failed: the device rows were not run";
}

TEST(ReadFile, UserDirsLeadingToAPipeIsNeverOpened) {
  // The Documents look-up reads user-dirs.dirs with the same reader: a link to a pipe there is
  // passed over as a missing file, without being opened.
  TempDir t;
  fs::create_directories(t.path / "config");
  fs::create_directories(t.path / "home");
  ASSERT_EQ(::mkfifo((t.path / "fifo").c_str(), 0600), 0);
  fs::create_symlink(t.path / "fifo", t.path / "config" / "user-dirs.dirs");
  OpenWatch watch(t.path / "fifo");
  ASSERT_TRUE(watch.ok());
  auto got = orv::platform::documents_folder({(t.path / "home").string(), (t.path / "config").string()});
  EXPECT_EQ(watch.opens(), 0);
  EXPECT_EQ(got.path, (t.path / "home" / "Documents").string()) << got.error;
}
