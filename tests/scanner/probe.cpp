// A small helper the engine tests run in other processes (as another user, in a private mount
// namespace, with system calls refused or few descriptors): lists a folder or scans a tree and
// prints the outcome as JSON.
//   orv_scan_probe [OPTION...] list PATH
//   orv_scan_probe [OPTION...] scan PATH
//   orv_scan_probe [OPTION...] tally PATH  (a scan whose outcome is the final event and the count
//                                           of folders, denied ones, and ones not done)
//   orv_scan_probe [OPTION...] below ROOT NAME...   (the folder ROOT/NAME/..., no link followed)
//   orv_scan_probe [OPTION...] remade ROOT NAME...  (scans ROOT; once the scan's threads are gone,
//                                           removes ROOT and makes it anew, NAME/... and a file
//                                           "planted" in it, until it has the old inode number
//                                           ("reused"); then the folder ROOT/NAME/... as a
//                                           children page lists it)
//   orv_scan_probe [OPTION...] release ROOT  (a scan, then how it let go of ROOT's file system:
//                                           "threads_ms", from its start until its threads
//                                           had ended; "open", the descriptors then open on
//                                           that file system; "umount_ms", from then until a
//                                           plain unmount of ROOT succeeded, tried every 10 ms
//                                           for at most 60 s, or -1)
//   orv_scan_probe [OPTION...] drives               (the drive list)
//   orv_scan_probe [OPTION...] exec PROGRAM ARG...  (runs another program so)
// --refuse-statx installs a seccomp filter that answers statx and openat2 with EPERM, as strict
// container profiles do (an ENOSYS statx, as on old kernels, is turned into fstatat by the C
// library itself); --refuse-handles does so for name_to_handle_at; --refuse-inotify answers new
// inotify instances with EMFILE, as when the user's are used up; --fail CALL ERROR answers the
// system call CALL (getdents64 or statx) with ERROR (EIO, EPERM or ENOENT), as a failing disk or
// a profile does. The probe exits with 3 when that cannot be done here.
// --fail-from N getdents64 ERROR answers each open folder's Nth read and every later one with
// ERROR, whatever else is read: the reads are counted per calling thread and descriptor, afresh
// whenever the descriptor names another file.
// --mount-on-open NAME SOURCE bind-mounts the folder SOURCE over the folder NAME of the folder
// the program opens it from, once, as it first opens NAME (the path argument of openat or openat2
// exactly NAME, without O_PATH), and then lets that open go on; the mount is made in the probe's
// mount namespace, which the program shares.
// --no-descriptor-for N WHAT answers the first N opens of WHAT with EMFILE, as when the process
// has no descriptor to spare for a moment: WHAT is O_PATH (opens with that flag) or the path an
// open names (such as /proc/self/mountinfo).
// These need a supervisor outside the filter that tells it of the calls: the probe forks, the
// child goes on with the work, and the parent answers the calls, prints nothing, and ends with
// the child's exit status (or its signal); exit 3 when that cannot be set up.
// --cold scans as if every listing had read from a cold disk (subfolders warmed ahead).
// --cancel-after MS cancels the scan MS milliseconds after its start.
// --leave-free N: once the scan has started, the probe itself takes every descriptor the process
// may still open but N, and holds them until the scan ends, as other parts of a program may.
// --hold N: before the scan starts, the probe holds N descriptors more (as a program's other
// parts do: windows, logs, sockets) until the scan ends.
// --neighbour N: while the scan runs, another thread takes descriptors one after another up to N,
// gives them back and starts again, as the rest of a program goes on doing; the output counts its
// opens and those refused for want of descriptors ("neighbour": [opens, refused]).
#ifdef __linux__
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>

#include <map>
#include <optional>
#include <utility>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "scanner/scanner.h"
#include "seccomp_filter.h"

using namespace orv::scanner;

namespace {

// An error by the name the options give it (EIO, EPERM or ENOENT); 0 for another name.
int error_named(const std::string& name) {
  return name == "EIO" ? EIO : name == "EPERM" ? EPERM : name == "ENOENT" ? ENOENT : 0;
}

// What the supervisor does with the calls of the process it watches.
struct Watch {
  long fail_from = 0;  // each open folder's getdents64 from this one on fails with `fail_error`
  int fail_error = 0;
  std::string mount_name;  // the first open of this name as a folder bind-mounts `mount_source` over it
  std::string mount_source;
  long short_times = 0;  // the first this many opens of `short_of` (a path, or O_PATH) fail with EMFILE
  std::string short_of;
  bool any() const { return fail_from > 0 || !mount_name.empty() || short_times > 0; }
};

#ifdef __linux__
// The target of the link /proc/PID/WHAT; empty when there is none.
std::string proc_link(uint32_t pid, const std::string& what) {
  const std::string link = "/proc/" + std::to_string(pid) + "/" + what;
  std::string target(4096, '\0');
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  target.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return target;
}

// Up to `size` bytes of the memory of the process `pid` at `at`; fewer where its memory ends.
std::string read_memory(uint32_t pid, uint64_t at, size_t size) {
  std::string out(size, '\0');
  struct iovec local = {out.data(), size};
  struct iovec remote = {reinterpret_cast<void*>(at), size};
  const ssize_t n = ::process_vm_readv(static_cast<pid_t>(pid), &local, 1, &remote, 1, 0);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// The answer to one call: 0 to let it go on, else the error it fails with.
class Supervisor {
 public:
  Supervisor(int listener, const Watch& watch) : listener_(listener), watch_(watch) {}

  int answer(const struct seccomp_notif& req) {
    const auto nr = static_cast<long>(req.data.nr);
    if (nr == SYS_getdents64) return read_error(req);
    if (nr != SYS_openat && nr != SYS_openat2) return 0;
    if (short_left_ > 0 && opens_short_of(req) && still_waiting(req)) {
      --short_left_;
      return EMFILE;
    }
    if (!mounted_ && !watch_.mount_name.empty()) mount_if_named(req);
    return 0;
  }

 private:
  // The reads of one descriptor by one thread since it was last found naming another file.
  struct Reads {
    std::string target;
    long count = 0;
  };

  bool still_waiting(const struct seccomp_notif& req) const {
    uint64_t id = req.id;
    return ::ioctl(listener_, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) == 0;
  }

  int read_error(const struct seccomp_notif& req) {
    const int fd = static_cast<int>(req.data.args[0]);
    const std::string target = proc_link(req.pid, "fd/" + std::to_string(fd));
    if (target.empty() || !still_waiting(req)) return 0;
    Reads& r = reads_[{req.pid, fd}];
    if (r.target != target) r = Reads{target, 0};
    return ++r.count >= watch_.fail_from ? watch_.fail_error : 0;
  }

  // Whether the open `req` names exactly `name` (its path argument).
  static bool opens_name(const struct seccomp_notif& req, const std::string& name) {
    const std::string path = read_memory(req.pid, req.data.args[1], name.size() + 1);
    return path.size() == name.size() + 1 && path.compare(0, name.size(), name) == 0 && path.back() == '\0';
  }

  // The flags of the open `req`; nothing when they cannot be read.
  static std::optional<uint64_t> open_flags(const struct seccomp_notif& req) {
    uint64_t flags = req.data.args[2];
    if (req.data.nr == SYS_openat2) {
      const std::string how = read_memory(req.pid, req.data.args[2], sizeof(uint64_t));  // open_how.flags
      if (how.size() != sizeof flags) return std::nullopt;
      std::memcpy(&flags, how.data(), sizeof flags);
    }
    return flags;
  }

  bool opens_short_of(const struct seccomp_notif& req) const {
    if (watch_.short_of != "O_PATH") return opens_name(req, watch_.short_of);
    const std::optional<uint64_t> flags = open_flags(req);
    return flags && (*flags & O_PATH) != 0;
  }

  void mount_if_named(const struct seccomp_notif& req) {
    const std::string& name = watch_.mount_name;
    if (!opens_name(req, name)) return;
    const std::optional<uint64_t> flags = open_flags(req);
    if (!flags || (*flags & O_PATH) != 0) return;
    const int dir = static_cast<int>(req.data.args[0]);
    const std::string above = proc_link(req.pid, dir == AT_FDCWD ? std::string("cwd") : "fd/" + std::to_string(dir));
    if (above.empty() || !still_waiting(req)) return;
    mounted_ = true;
    (void)::mount(watch_.mount_source.c_str(), (above + "/" + name).c_str(), nullptr, MS_BIND, nullptr);
  }

  int listener_;
  const Watch& watch_;
  std::map<std::pair<uint32_t, int>, Reads> reads_;
  bool mounted_ = false;
  long short_left_ = watch_.short_times;
};

// A message of one byte with room for one descriptor, as sent over a local socket.
struct FdMessage {
  char byte = 0;
  struct iovec io = {&byte, 1};
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  struct msghdr msg = {};
  FdMessage() {
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
  }
  FdMessage(const FdMessage&) = delete;
  FdMessage& operator=(const FdMessage&) = delete;
};

// Hands the descriptor `fd` over the socket `sock`.
bool send_fd(int sock, int fd) {
  FdMessage m;
  struct cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  return ::sendmsg(sock, &m.msg, MSG_NOSIGNAL) == 1;
}

// The descriptor handed over the socket `sock`; -1 when the other end closed without one.
int receive_fd(int sock) {
  FdMessage m;
  ssize_t n;
  do {
    n = ::recvmsg(sock, &m.msg, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  const struct cmsghdr* c = n == 1 ? CMSG_FIRSTHDR(&m.msg) : nullptr;
  if (c == nullptr || c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) return -1;
  int fd;
  std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
  return fd;
}

// Answers the calls the listener tells of until the process `child` has ended. False when its
// end cannot be watched for.
bool supervise(int listener, pid_t child, const Watch& watch) {
  const int ended = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  if (ended < 0) return false;
  Supervisor supervisor(listener, watch);
  struct pollfd fds[2] = {{listener, POLLIN, 0}, {ended, POLLIN, 0}};
  for (;;) {
    fds[0].revents = fds[1].revents = 0;
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if ((fds[0].revents & POLLIN) == 0) break;  // the child ended, and nothing else uses the filter
    struct seccomp_notif req = {};
    if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &req) != 0) continue;  // the call was given up
    struct seccomp_notif_resp resp = {};
    resp.id = req.id;
    const int error = supervisor.answer(req);
    if (error != 0) {
      resp.error = -error;
    } else {
      resp.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    }
    (void)::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &resp);
  }
  ::close(ended);
  return true;
}

// Splits the probe in two: the child, under a filter that tells the parent of the calls `watch`
// acts on, goes on with the probe's work, and this returns true in it; the parent answers those
// calls and ends as the child ends, with its status. False when that cannot be done.
bool start_supervised(const Watch& watch) {
  std::vector<long> calls;
  if (watch.fail_from > 0) calls.push_back(SYS_getdents64);
  if (!watch.mount_name.empty() || watch.short_times > 0) calls.insert(calls.end(), {SYS_openat, SYS_openat2});
  int sock[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sock) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::close(sock[0]);
    const long listener = orv::test::filter(calls, SECCOMP_RET_USER_NOTIF, SECCOMP_FILTER_FLAG_NEW_LISTENER);
    if (listener < 0 || !send_fd(sock[1], static_cast<int>(listener))) std::_Exit(3);
    ::close(static_cast<int>(listener));
    ::close(sock[1]);
    return true;
  }
  ::close(sock[1]);
  const int listener = receive_fd(sock[0]);
  ::close(sock[0]);
  const bool supervised = listener < 0 || supervise(listener, child, watch);
  if (!supervised) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!supervised) std::_Exit(3);
  if (WIFSIGNALED(status)) {
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, WTERMSIG(status));
    ::signal(WTERMSIG(status), SIG_DFL);
    ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(WTERMSIG(status));
  }
  std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}
#endif

void put_listing(nlohmann::json& out, const DirListing& l) {
  out["denied"] = l.denied;
  out["timed_out"] = l.timed_out;
  out["cancelled"] = l.cancelled;
  out["entries"] = nlohmann::json::array();
  for (const auto& e : l.entries) out["entries"].push_back({e.name, e.size, e.is_dir, e.is_reparse_dir});
}

// Takes descriptors until the process may open no more, then gives `left` of them back.
void hold_all_descriptors_but(long left) {
#ifndef _WIN32
  std::vector<int> held;
  for (;;) {
    const int fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) break;
    held.push_back(fd);
  }
  for (long i = 0; i < left && !held.empty(); ++i) {
    ::close(held.back());
    held.pop_back();
  }
#else
  (void)left;
#endif
}

// Takes descriptors (opens /dev/null) one after another up to `most`, holds them, gives them all
// back, and so on until `stop` is set; counts the opens and the refusals for want of descriptors.
void open_and_close_until(const std::atomic<bool>& stop, long most, uint64_t& opens, uint64_t& refused) {
#ifndef _WIN32
  std::vector<int> held;
  while (!stop.load()) {
    if (static_cast<long>(held.size()) == most) {
      for (const int fd : held) ::close(fd);
      held.clear();
    }
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ++opens;
    if (fd >= 0) {
      held.push_back(fd);
    } else if (errno == EMFILE || errno == ENFILE) {
      ++refused;
    }
    std::this_thread::yield();
  }
  for (const int fd : held) ::close(fd);
#else
  (void)stop;
  (void)most;
  (void)opens;
  (void)refused;
#endif
}

// Removes `root` and makes it anew, with the folders `names` in it and a file "planted" at their
// bottom, until the file system gives the new root the inode number of the old one (at most 50
// times); whether it did.
bool remake_with_old_inode(const std::string& root, const std::vector<std::string>& names) {
#ifndef _WIN32
  struct stat old {};
  if (::stat(root.c_str(), &old) != 0) return false;
  std::filesystem::path bottom = root;
  for (const std::string& n : names) bottom /= n;
  for (int i = 0; i < 50; ++i) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    std::filesystem::create_directories(bottom, ec);
    std::ofstream(bottom / "planted") << "planted";
    struct stat now {};
    if (::stat(root.c_str(), &now) == 0 && now.st_ino == old.st_ino) return true;
  }
#else
  (void)root;
  (void)names;
#endif
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  bool cold = false;
  long leave_free = -1;
  long hold = 0;
  long neighbour = 0;
  long cancel_after = -1;
  Watch watch;
  for (; arg < argc; ++arg) {
    if (std::strncmp(argv[arg], "--refuse-", 9) == 0) {
      if (!orv::test::refuse_named(argv[arg])) return 3;
    } else if (std::strcmp(argv[arg], "--fail") == 0 && arg + 2 < argc) {
      const std::string call = argv[arg + 1];
      const std::string error = argv[arg + 2];
      arg += 2;
      bool done = false;
#ifdef __linux__
      const long nr = call == "getdents64" ? SYS_getdents64 : call == "statx" ? SYS_statx : -1;
      const int e = error_named(error);
      done = nr >= 0 && e != 0 && orv::test::refuse({nr}, e);
#endif
      if (!done) return 3;
    } else if (std::strcmp(argv[arg], "--fail-from") == 0 && arg + 3 < argc) {
      watch.fail_from = std::strtol(argv[arg + 1], nullptr, 10);
      watch.fail_error = error_named(argv[arg + 3]);
      if (watch.fail_from < 1 || std::strcmp(argv[arg + 2], "getdents64") != 0 || watch.fail_error == 0) return 3;
      arg += 3;
    } else if (std::strcmp(argv[arg], "--no-descriptor-for") == 0 && arg + 2 < argc) {
      watch.short_times = std::strtol(argv[arg + 1], nullptr, 10);
      watch.short_of = argv[arg + 2];
      if (watch.short_times < 1 || watch.short_of.empty()) return 3;
      arg += 2;
    } else if (std::strcmp(argv[arg], "--mount-on-open") == 0 && arg + 2 < argc) {
      watch.mount_name = argv[arg + 1];
      watch.mount_source = argv[arg + 2];
      arg += 2;
    } else if (std::strcmp(argv[arg], "--cold") == 0) {
      cold = true;
    } else if (std::strcmp(argv[arg], "--cancel-after") == 0 && arg + 1 < argc) {
      cancel_after = std::strtol(argv[++arg], nullptr, 10);
    } else if (std::strcmp(argv[arg], "--leave-free") == 0 && arg + 1 < argc) {
      leave_free = std::strtol(argv[++arg], nullptr, 10);
    } else if (std::strcmp(argv[arg], "--hold") == 0 && arg + 1 < argc) {
      hold = std::strtol(argv[++arg], nullptr, 10);
    } else if (std::strcmp(argv[arg], "--neighbour") == 0 && arg + 1 < argc) {
      neighbour = std::strtol(argv[++arg], nullptr, 10);
    } else {
      break;
    }
  }
  if (argc - arg == 1 && std::strcmp(argv[arg], "drives") == 0) {
    std::cout << drives_to_json(list_drives()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return 0;
  }
  if (argc - arg < 2) {
    std::fprintf(stderr,
                 "usage: orv_scan_probe [--refuse-statx] [--refuse-handles] [--fail CALL ERROR] "
                 "[--fail-from N getdents64 ERROR] [--mount-on-open NAME SOURCE] [--no-descriptor-for N WHAT] [--cold] "
                 "[--cancel-after MS] [--leave-free N] [--hold N] [--neighbour N] list|scan|tally|below|remade|release|exec PATH [...] | drives\n");
    return 2;
  }
  if (watch.any()) {
#ifdef __linux__
    if (!start_supervised(watch)) return 3;
#else
    return 3;
#endif
  }
  const std::string mode = argv[arg];
  const std::string path = argv[arg + 1];
#ifndef _WIN32
  if (mode == "exec") {
    ::execv(path.c_str(), argv + arg + 1);
    std::perror("execv");
    return 127;
  }
#endif
  nlohmann::json out;
  if (mode == "list") {
    put_listing(out, enum_dir(path, CANCEL_FALSE));
  } else if (mode == "below") {
    const std::vector<std::string> names(argv + arg + 2, argv + argc);
    put_listing(out, enum_dir_below(path, nullptr, names, CANCEL_FALSE));
  } else {
    auto tree = make_shared_tree(path);
    auto [tx, rx] = make_event_channel();
    ScanOptions o;
    o.progress_interval = std::chrono::milliseconds(20);
    o.idle_wait = std::chrono::milliseconds(5);
    o.monitor_wait = std::chrono::milliseconds(10);
    o.cold_disk = cold;
#ifndef _WIN32
    for (long i = 0; i < hold; ++i) {
      if (::fcntl(0, F_DUPFD_CLOEXEC, 0) < 0) return 4;
    }
#else
    if (hold > 0) return 3;  // no descriptors to hold on Windows
#endif
#ifndef _WIN32
    struct stat root_stat {};
    const bool root_known = ::stat(path.c_str(), &root_stat) == 0;
#endif
    const auto started = std::chrono::steady_clock::now();
    auto handle = start(path, std::move(tx), tree, 1, o);
    if (leave_free >= 0) hold_all_descriptors_but(leave_free);
    std::atomic<bool> scan_over{false};
    uint64_t opens = 0, refused = 0;
    std::thread other;
    if (neighbour > 0) other = std::thread([&] { open_and_close_until(scan_over, neighbour, opens, refused); });
    std::thread canceller;
    if (cancel_after >= 0) {
      canceller = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(cancel_after));
        handle->cancel();
      });
    }
    while (auto ev = rx.recv()) {
      if (ev->is_done()) {
        out["done"] = ev->to_json();
        break;
      }
    }
    scan_over.store(true);
    if (canceller.joinable()) canceller.join();
    if (mode == "release") {
      const auto ms_since = [](std::chrono::steady_clock::time_point from) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from).count();
      };
      // The scan's threads hold the tree until they end; then only this function does.
      while (tree.use_count() > 1 && ms_since(started) < 120000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      out["threads_ms"] = ms_since(started);
#ifndef _WIN32
      const auto ended = std::chrono::steady_clock::now();
      long open = 0;
      for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        struct stat st {};
        const int fd = std::atoi(e.path().filename().c_str());
        open += root_known && ::fstat(fd, &st) == 0 && st.st_dev == root_stat.st_dev;
      }
      out["open"] = open;
      long umount_ms = -1;
      while (ms_since(ended) < 60000) {
        if (::umount2(path.c_str(), 0) == 0) {
          umount_ms = ms_since(ended);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      out["umount_ms"] = umount_ms;
#endif
      std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
      std::cout.flush();
      std::_Exit(0);
    }
    if (other.joinable()) {
      other.join();
      out["neighbour"] = {opens, refused};
    }
    if (mode == "remade") {
      // The scan's threads hold the tree until they end; then only this function does.
      for (int i = 0; tree.use_count() > 1 && i < 20000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::optional<orv::platform::ScannedRoot> scanned;
      {
        std::lock_guard lk(tree->mutex);
        scanned = tree->tree.scanned_root;
      }
      const std::vector<std::string> names(argv + arg + 2, argv + argc);
      out["reused"] = remake_with_old_inode(path, names);
      put_listing(out, enum_dir_below(path, scanned ? &*scanned : nullptr, names, CANCEL_FALSE));
      std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
      std::cout.flush();
      std::_Exit(0);
    }
    std::lock_guard lk(tree->mutex);
    if (mode == "tally") {
      uint64_t denied = 0, not_done = 0;
      for (const TreeNode& n : tree->tree.nodes) {
        denied += n.denied;
        not_done += !n.done;
      }
      out["folders"] = tree->tree.node_count();
      out["denied"] = denied;
      out["not_done"] = not_done;
    } else {
      out["nodes"] = nlohmann::json::array();
      for (NodeIndex i = 0; i < tree->tree.node_count(); ++i) {
        const TreeNode& n = tree->tree.nodes[i];
        out["nodes"].push_back({{"path", tree->tree.path_of(i)},
                                {"done", n.done},
                                {"denied", n.denied},
                                {"size", n.size},
                                {"files", n.files},
                                {"dirs", n.dirs}});
      }
    }
  }
  std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  std::cout.flush();
  std::_Exit(0);  // scan threads may still be winding down
}
