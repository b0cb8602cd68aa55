#pragma once
// Helpers of the console program's tests: temporary trees and runs of the real binary.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace orv::cli::testing {

// `head`, the number `i`, then `tail` ("f", 3 -> "f3"). Built by appending: g++ 12 at -O3 warns
// falsely (-Wrestrict, its bug 105651) where a literal is prepended to a temporary std::string.
inline std::string numbered(std::string_view head, long long i, std::string_view tail = {}) {
  std::string s(head);
  s += std::to_string(i);
  s += tail;
  return s;
}

inline void must(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Removes a tree of any depth without a path-length limit and with a bounded number of
// handles: files go at once, sub-folders one after another, back up through "..".
inline void remove_tree(const std::string& root) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  struct Level {
    std::string name;                  // this folder's name in its parent
    std::vector<std::string> pending;  // sub-folders still to remove
  };
  std::vector<Level> levels(1);
  auto list = [](int dir, std::vector<std::string>& subdirs) {
    const int dup_fd = ::dup(dir);
    DIR* d = ::fdopendir(dup_fd);
    if (d == nullptr) return;
    std::vector<std::string> all;
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") all.push_back(n);
    }
    ::closedir(d);
    for (const std::string& n : all) {
      struct stat st {};
      if (::fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        subdirs.push_back(n);
      } else {
        ::unlinkat(dir, n.c_str(), 0);
      }
    }
  };
  list(fd, levels.back().pending);
  for (;;) {
    Level& top = levels.back();
    if (!top.pending.empty()) {
      std::string name = std::move(top.pending.back());
      top.pending.pop_back();
      const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) continue;
      ::close(fd);
      fd = child;
      levels.push_back(Level{std::move(name), {}});
      list(fd, levels.back().pending);
      continue;
    }
    if (levels.size() == 1) {
      ::close(fd);
      ::rmdir(root.c_str());
      return;
    }
    const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    if (parent < 0) return;
    ::unlinkat(parent, top.name.c_str(), AT_REMOVEDIR);
    levels.pop_back();
    fd = parent;
  }
}

// A fresh folder, readable by everyone, removed with everything in it.
class TempTree {
 public:
  // `base`: the folder to create it in; memory-backed /dev/shm makes very deep trees cheap.
  explicit TempTree(const std::string& base = "/tmp") {
    std::string tmpl = base + "/orv-cli-test-XXXXXX";
    must(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
    root_ = tmpl;
    ::chmod(root_.c_str(), 0755);
  }
  ~TempTree() { remove_tree(root_); }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string at(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }

  void dir(const std::string& rel) const { must(::mkdir(at(rel).c_str(), 0755) == 0 || errno == EEXIST, "mkdir " + rel); }
  // A file of exactly `size` bytes; sparse, so large sizes cost nothing.
  void file(const std::string& rel, uint64_t size) const {
    const int fd = ::open(at(rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    must(fd >= 0, "create " + rel);
    must(::ftruncate(fd, static_cast<off_t>(size)) == 0, "truncate " + rel);
    ::close(fd);
  }
  void link(const std::string& target, const std::string& rel) const {
    must(::symlink(target.c_str(), at(rel).c_str()) == 0, "symlink " + rel);
  }

 private:
  std::string root_;
};

// Memory-backed /dev/shm where it can be written, which makes very deep trees cheap.
inline std::string fast_base() { return ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp"; }

// `depth` nested folders named `name` below `dir`; returns an open handle on the innermost one.
inline int make_chain(const std::string& dir, size_t depth, const std::string& name) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  must(fd >= 0, "open " + dir);
  for (size_t i = 0; i < depth; ++i) {
    must(::mkdirat(fd, name.c_str(), 0755) == 0, "mkdir in chain");
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    must(next >= 0, "open in chain");
    ::close(fd);
    fd = next;
  }
  return fd;
}

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string cwd;                // run in this folder
  bool remove_cwd = false;        // and remove it before the program starts
  bool as_nobody = false;         // drop to uid/gid 65534 first
  bool stdout_to_dev_full = false;
  bool stdout_closed_pipe = false;  // stdout is a pipe whose reading end is already closed
  bool stdout_closed = false;       // no standard output at all
  bool stderr_to_dev_full = false;
  unsigned nofile_limit = 0;        // when not 0: the most handles the program may hold
  unsigned extra_inherited = 0;     // handles the program inherits besides the standard three
};

inline RunResult run_program(const std::string& exe, const std::vector<std::string>& args,
                             const RunOptions& opt = {}) {
  int out_pipe[2], err_pipe[2];
  must(::pipe2(out_pipe, O_CLOEXEC) == 0 && ::pipe2(err_pipe, O_CLOEXEC) == 0, "pipe");
  if (opt.stdout_closed_pipe) {
    ::close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  const pid_t pid = ::fork();
  must(pid >= 0, "fork");
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    if (!opt.cwd.empty()) {
      if (::chdir(opt.cwd.c_str()) != 0) ::_exit(126);
      if (opt.remove_cwd && ::rmdir(opt.cwd.c_str()) != 0) ::_exit(126);
    }
    if (opt.nofile_limit != 0) {
      // Only what the test gives the program counts against its limit: nothing this process
      // inherited itself.
      for (int fd = 3; fd < 1024; ++fd) {
        if (fd != out_pipe[1] && fd != err_pipe[1]) ::close(fd);
      }
      const struct rlimit rl = {opt.nofile_limit, opt.nofile_limit};
      if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) ::_exit(126);
    }
    for (unsigned i = 0; i < opt.extra_inherited; ++i) {
      if (::open("/dev/null", O_RDONLY) < 0) ::_exit(126);  // not closed on exec
    }
    if (opt.as_nobody) {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
          ::setresuid(65534, 65534, 65534) != 0)
        ::_exit(126);
    }
    if (opt.stdout_to_dev_full) {
      const int fd = ::open("/dev/full", O_WRONLY);
      ::dup2(fd, 1);
    } else if (opt.stdout_closed) {
      ::close(1);
    } else {
      ::dup2(out_pipe[1], 1);
    }
    if (opt.stderr_to_dev_full) {
      const int fd = ::open("/dev/full", O_WRONLY);
      ::dup2(fd, 2);
    } else {
      ::dup2(err_pipe[1], 2);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  RunResult r;
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_count = (out_pipe[0] >= 0) + 1;
  char buf[65536];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[k]->append(buf, static_cast<size_t>(n));
      } else {
        ::close(fds[k].fd);
        fds[k].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  return r;
}

// Whether the programs are built with AddressSanitizer, whose shadow memory fits no ceiling on
// the address space.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// Runs the program with its address space limited to `bytes`, set from outside (prlimit); the
// limit is left out in a sanitized build.
inline RunResult run_with_ceiling(const std::string& exe, size_t bytes, const std::vector<std::string>& args) {
  if (kSanitized) return run_program(exe, args);
  std::vector<std::string> all = {"--as=" + std::to_string(bytes), exe};
  all.insert(all.end(), args.begin(), args.end());
  return run_program("/usr/bin/prlimit", all);
}

}  // namespace orv::cli::testing
