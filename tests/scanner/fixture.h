#pragma once
// Temp-folder trees for the engine tests.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "scanner/scanner.h"

namespace orv::test {

// `head`, the number `i`, then `tail` ("f", 3 -> "f3"). Built by appending: g++ 12 at -O3 warns
// falsely (-Wrestrict, its bug 105651) where a literal is prepended to a temporary std::string.
inline std::string numbered(std::string_view head, long long i, std::string_view tail = {}) {
  std::string s(head);
  s += std::to_string(i);
  s += tail;
  return s;
}

// Removes a tree of any depth (paths beyond PATH_MAX included) through descriptors.
inline void remove_below(int dfd) {
  DIR* d = ::fdopendir(::dup(dfd));
  if (!d) return;
  std::vector<std::pair<std::string, bool>> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st;
    const bool dir = ::fstatat(dfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    names.emplace_back(n, dir);
  }
  ::closedir(d);
  for (const auto& [n, dir] : names) {
    if (dir) {
      ::fchmodat(dfd, n.c_str(), 0755, 0);
      const int sub = ::openat(dfd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        remove_below(sub);
        ::close(sub);
      }
    }
    ::unlinkat(dfd, n.c_str(), dir ? AT_REMOVEDIR : 0);
  }
}

inline void remove_tree(const std::string& path) {
  ::chmod(path.c_str(), 0755);
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    remove_below(fd);
    ::close(fd);
  }
  ::rmdir(path.c_str());
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orv-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
    ::chmod(path_.c_str(), 0755);  // other users (the denied-folder cases) must reach inside
  }
  ~TempDir() { remove_tree(path_); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  void dir(const std::string& rel) const { std::filesystem::create_directories(path_ + "/" + rel); }
  // A chain of `depth` nested folders named `name` below `rel`, made through descriptors so
  // that it may go far beyond PATH_MAX. Returns nothing useful; the chain ends in a file "leaf".
  void chain(const std::string& rel, const std::string& name, int depth) const {
    int fd = ::open((path_ + "/" + rel).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) std::abort();
    for (int i = 0; i < depth; ++i) {
      if (::mkdirat(fd, name.c_str(), 0755) != 0) std::abort();
      const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      if (next < 0) std::abort();
      fd = next;
    }
    const int f = ::openat(fd, "leaf", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (f < 0 || ::ftruncate(f, 7) != 0) std::abort();
    ::close(f);
    ::close(fd);
  }

  // `count` files "f0", "f1", ... in folder `rel`, file i holding i % 3 bytes.
  void many_files(const std::string& rel, int count) const {
    const int d = ::open((path_ + "/" + rel).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) std::abort();
    const char bytes[2] = {'x', 'y'};
    for (int i = 0; i < count; ++i) {
      const std::string n = numbered("f", i);
      const int fd = ::openat(d, n.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) std::abort();
      if (i % 3 && ::write(fd, bytes, static_cast<size_t>(i % 3)) != i % 3) std::abort();
      ::close(fd);
    }
    ::close(d);
  }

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

// What the shell command `cmd` printed on standard output; nothing when it failed or printed
// nothing.
inline std::optional<std::string> command_output(const std::string& cmd) {
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (::pclose(p) != 0 || out.empty()) return std::nullopt;
  return out;
}

// Runs the scan probe (a separate program) with `args` under `prefix` (e.g. setpriv ...) and
// returns its JSON output, or nothing when it did not run or printed no JSON.
inline std::optional<nlohmann::json> run_probe(const std::string& prefix, const std::string& args) {
  const std::optional<std::string> out = command_output(prefix + " '" + ORV_SCAN_PROBE + "' " + args + " 2>/dev/null");
  if (!out) return std::nullopt;
  try {
    return nlohmann::json::parse(*out);
  } catch (...) {
    return std::nullopt;
  }
}

inline const char* kAsNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups --";

// Whether the probe runs at all as uid 65534 here (setpriv present, the build folder reachable).
inline bool probe_runs_as_nobody() {
  return ::access("/usr/bin/setpriv", X_OK) == 0 && run_probe(kAsNobody, "list /").has_value();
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
