#pragma once
// Temp-folder trees for the engine tests.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scanner/scanner.h"

namespace orv::test {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orv-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // Folders made unreadable by a test get their permissions back first.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  void dir(const std::string& rel) const { std::filesystem::create_directories(path_ + "/" + rel); }
  void file(const std::string& rel, size_t size) const {
    const std::string p = path_ + "/" + rel;
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    if (size && ::ftruncate(fd, static_cast<off_t>(size)) != 0) std::abort();
    ::close(fd);
  }

 private:
  std::string path_;
};

// Everything one scan sent, collected until its final event, and the tree it grew.
struct ScanResult {
  std::vector<scanner::Event> events;
  scanner::Event::Done done;
  std::shared_ptr<scanner::SharedTree> tree;
  std::shared_ptr<scanner::ScanHandle> handle;
};

// Waits until every thread of a scan has let go of its tree (all scan threads ended).
inline bool wait_threads_gone(std::weak_ptr<scanner::SharedTree> weak,
                              std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!weak.expired()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline scanner::ScanOptions fast_options() {
  scanner::ScanOptions o;
  o.progress_interval = std::chrono::milliseconds(20);
  o.idle_wait = std::chrono::milliseconds(5);
  o.monitor_wait = std::chrono::milliseconds(10);
  return o;
}

// Runs a whole scan of `root` and drains its events until the final one.
inline ScanResult run_scan(const std::string& root, uint64_t epoch = 1,
                           scanner::ScanOptions opt = fast_options()) {
  ScanResult r;
  auto tree = scanner::make_shared_tree(root);
  r.tree = tree;
  auto [tx, rx] = scanner::make_event_channel();
  std::weak_ptr<scanner::SharedTree> weak = tree;
  r.handle = scanner::start(root, std::move(tx), std::move(tree), epoch, opt);
  while (auto ev = rx.recv()) {
    r.events.push_back(*ev);
    if (ev->is_done()) {
      r.done = std::get<scanner::Event::Done>(ev->body);
      break;
    }
  }
  rx.close();
  // The test keeps one reference in r.tree; wait for the scan threads' own.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (weak.use_count() > 1 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return r;
}

}  // namespace orv::test
