/*
 * Resolves and opens paths by walking them through folder descriptors, handing each call of the
 * walk a single component. Both walks keep a stack of pending components and one descriptor for
 * the folder reached so far. follow_path puts a link's target back on that stack and keeps the
 * canonical names in step with the descriptor. open_canonical tries a plain open first and walks
 * only when an absolute path fails with ENAMETOOLONG.
 */
#include "platform/posix/long_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace orv::platform::posix {
namespace {

constexpr int kMaxLinks = 40;  // as the system counts them before it reports a loop

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // In dir.reset(::openat(dir.get(), ...)) the argument is evaluated first, so the old folder is
  // still open while the next one is opened from it, and is closed only here.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The components of `path` in reverse order, ready to be taken from the back. A trailing "/"
// becomes a final "." so that it demands a folder.
void push_components(std::vector<std::string>& pending, const std::string& path) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at < path.size()) {
    const size_t cut = path.find('/', at);
    const size_t end = cut == std::string::npos ? path.size() : cut;
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  if (!path.empty() && path.back() == '/' && !parts.empty()) parts.emplace_back(".");
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_back(std::move(*it));
}

std::optional<std::string> read_link(int dir, const char* name, size_t size_hint) {
  // readlinkat cuts a long target without an error, so only a result shorter than the buffer is
  // known to be whole. With a hint of 5 a 5-byte target fits the 6 bytes at once; a hint of 0
  // tries 1, 2, 4 and so on.
  std::string target(size_hint + 1, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(dir, name, target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

std::optional<std::string> current_folder() {
  std::unique_ptr<char, void (*)(void*)> cwd(::getcwd(nullptr, 0), &::free);
  if (!cwd) return std::nullopt;
  return std::string(cwd.get());
}

}  // namespace

bool follow_path(const std::string& path, std::string* canonical) {
  if (path.empty()) return false;
  constexpr int kDir = O_PATH | O_DIRECTORY | O_CLOEXEC;
  std::vector<std::string> names;  // the canonical components so far
  Fd dir;
  if (path[0] == '/') {
    dir.reset(::open("/", kDir));
  } else {
    dir.reset(::open(".", kDir));
    if (canonical) {
      const auto cwd = current_folder();
      if (!cwd) return false;
      std::vector<std::string> parts;
      push_components(parts, *cwd);
      names.assign(parts.rbegin(), parts.rend());
    }
  }
  if (dir.get() < 0) return false;
  std::vector<std::string> pending;
  push_components(pending, path);
  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == ".") {
      continue;
    }
    if (name == "..") {
      dir.reset(::openat(dir.get(), "..", kDir));
      if (dir.get() < 0) return false;
      if (!names.empty()) names.pop_back();
      continue;
    }
    struct stat st {};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
      // Counted over the whole walk, not per component: the 41st link fails, which ends a loop.
      if (++links > kMaxLinks) return false;
      const auto target = read_link(dir.get(), name.c_str(), static_cast<size_t>(st.st_size));
      if (!target || target->empty()) return false;
      if ((*target)[0] == '/') {
        dir.reset(::open("/", kDir));
        if (dir.get() < 0) return false;
        names.clear();
      }
      // The target goes on top of what is left: in a/b/c with b linking to x/y, the next
      // components are x, y, c. For a relative target dir is still the folder that holds the link.
      push_components(pending, *target);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      // Anything but a folder ends the path: nothing may follow it, not even "/".
      if (!pending.empty()) return false;
      names.push_back(name);
      break;
    }
    // O_NOFOLLOW makes an entry that became a link since the fstatat fail here instead of being
    // followed uncounted.
    dir.reset(::openat(dir.get(), name.c_str(), kDir | O_NOFOLLOW));
    if (dir.get() < 0) return false;
    names.push_back(name);
  }
  if (canonical) {
    std::string out;
    for (const std::string& n : names) {
      out.push_back('/');
      out += n;
    }
    if (out.empty()) out.push_back('/');
    *canonical = std::move(out);
  }
  return true;
}

int open_canonical(const std::string& path, int flags) {
  const int whole = ::open(path.c_str(), flags);
  if (whole >= 0 || errno != ENAMETOOLONG || path.empty() || path[0] != '/') return whole;
  std::vector<std::string> pending;
  push_components(pending, path);
  Fd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return -1;
  // Stops with one component left, since only that one is opened with the caller's flags. A path
  // of slashes alone leaves none, and the root itself is opened as ".".
  while (pending.size() > 1) {
    dir.reset(::openat(dir.get(), pending.back().c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) return -1;
    pending.pop_back();
  }
  return pending.empty() ? ::openat(dir.get(), ".", flags) : ::openat(dir.get(), pending.back().c_str(), flags);
}

}  // namespace orv::platform::posix
