// orv-bare-walk THREADS PATH
// The pace of the disk, for comparison with the engine: THREADS threads take folders from one
// shared queue (first in, first out), read each with getdents64 and look up every entry with
// statx, as the engine does, and nothing else (no tree, no events, no links followed). A folder
// is opened below its parent, which stays open until its last queued subfolder is open (the
// descriptor limit is raised to the hard limit for that), so no path is ever put together. Prints
// one JSON line: {"threads":..,"files":..,"dirs":..,"bytes":..,"elapsed_ms":..}
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Dir {
  int fd;
  explicit Dir(int f) : fd(f) {}
  ~Dir() { ::close(fd); }
};

struct Queued {
  std::shared_ptr<Dir> parent;  // null for the root
  std::string name;             // the root: its path
};

std::mutex mu;
std::condition_variable cv;
std::deque<Queued> queue;
size_t busy = 0;  // folders taken and not yet done (guarded by mu)
std::atomic<uint64_t> files{0}, dirs{0}, bytes{0};

void list(Queued item, std::vector<Queued>& subfolders) {
  const int fd = ::openat(item.parent ? item.parent->fd : AT_FDCWD, item.name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  item.parent.reset();
  if (fd < 0) return;
  const auto self = std::make_shared<Dir>(fd);
  alignas(8) static thread_local char buf[64 * 1024];
  uint64_t own_files = 0, own_bytes = 0;
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buf + off);  // the kernel's record
      off += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      struct statx sx;
      if (::statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_SIZE, &sx) != 0) continue;
      if (S_ISDIR(sx.stx_mode)) {
        subfolders.push_back(Queued{self, name});
      } else {
        ++own_files;
        own_bytes += sx.stx_size;
      }
    }
  }
  files += own_files;
  bytes += own_bytes;
  ++dirs;
}

void worker() {
  std::vector<Queued> subfolders;
  for (;;) {
    Queued item;
    {
      std::unique_lock lk(mu);
      cv.wait(lk, [] { return !queue.empty() || busy == 0; });
      if (queue.empty()) return;
      item = std::move(queue.front());
      queue.pop_front();
      ++busy;
    }
    subfolders.clear();
    list(std::move(item), subfolders);
    {
      std::lock_guard lk(mu);
      for (auto& s : subfolders) queue.push_back(std::move(s));
      --busy;
    }
    cv.notify_all();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc == 3 ? std::atoi(argv[1]) : 0;
  if (threads < 1) {
    std::fprintf(stderr, "usage: orv-bare-walk THREADS PATH\n");
    return 2;
  }
  const auto t0 = std::chrono::steady_clock::now();
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0) {
    rl.rlim_cur = rl.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &rl);
  }
  queue.push_back(Queued{nullptr, argv[2]});
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back(worker);
  for (auto& t : pool) t.join();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  std::printf("{\"threads\":%d,\"files\":%llu,\"dirs\":%llu,\"bytes\":%llu,\"elapsed_ms\":%lld}\n", threads,
              static_cast<unsigned long long>(files.load()), static_cast<unsigned long long>(dirs.load()),
              static_cast<unsigned long long>(bytes.load()), static_cast<long long>(ms));
  return 0;
}
