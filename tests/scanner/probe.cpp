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
//   orv_scan_probe [OPTION...] drives               (the drive list)
//   orv_scan_probe [OPTION...] exec PROGRAM ARG...  (runs another program so)
// --refuse-statx installs a seccomp filter that answers statx and openat2 with EPERM, as strict
// container profiles do (an ENOSYS statx, as on old kernels, is turned into fstatat by the C
// library itself); --refuse-handles does so for name_to_handle_at; --fail CALL ERROR answers the
// system call CALL (getdents64 or statx) with ERROR (EIO or EPERM), as a failing disk or a
// profile does. The probe exits with 3 when that cannot be done here.
// --cold scans as if every listing had read from a cold disk (subfolders warmed ahead).
// --leave-free N: once the scan has started, the probe itself takes every descriptor the process
// may still open but N, and holds them until the scan ends, as other parts of a program may.
// --hold N: before the scan starts, the probe holds N descriptors more (as a program's other
// parts do: windows, logs, sockets) until the scan ends.
// --neighbour N: while the scan runs, another thread takes descriptors one after another up to N,
// gives them back and starts again, as the rest of a program goes on doing; the output counts its
// opens and those refused for want of descriptors ("neighbour": [opens, refused]).
#ifdef __linux__
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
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

using namespace orv::scanner;

namespace {

#ifdef __linux__
// Answers the system calls `calls` with `error` from now on, in this process and what it runs.
bool refuse(std::initializer_list<long> calls, int error = EPERM) {
#if defined(__x86_64__) || defined(__aarch64__)
#if defined(__x86_64__)
  constexpr uint32_t arch = AUDIT_ARCH_X86_64;
#else
  constexpr uint32_t arch = AUDIT_ARCH_AARCH64;
#endif
  std::vector<struct sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
  };
  for (const long nr : calls) {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 1));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & SECCOMP_RET_DATA)));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  struct sock_fprog prog = {static_cast<unsigned short>(filter.size()), filter.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
#else
  (void)calls;
  (void)error;
  return false;
#endif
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
  for (; arg < argc; ++arg) {
    if (std::strncmp(argv[arg], "--refuse-", 9) == 0) {
      bool done = false;
#ifdef __linux__
      if (std::strcmp(argv[arg], "--refuse-statx") == 0) {
        done = refuse({SYS_statx, SYS_openat2});
      } else if (std::strcmp(argv[arg], "--refuse-handles") == 0) {
        done = refuse({SYS_name_to_handle_at});
      }
#endif
      if (!done) return 3;
    } else if (std::strcmp(argv[arg], "--fail") == 0 && arg + 2 < argc) {
      const std::string call = argv[arg + 1];
      const std::string error = argv[arg + 2];
      arg += 2;
      bool done = false;
#ifdef __linux__
      const long nr = call == "getdents64" ? SYS_getdents64 : call == "statx" ? SYS_statx : -1;
      const int e = error == "EIO" ? EIO : error == "EPERM" ? EPERM : 0;
      done = nr >= 0 && e != 0 && refuse({nr}, e);
#endif
      if (!done) return 3;
    } else if (std::strcmp(argv[arg], "--cold") == 0) {
      cold = true;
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
                 "usage: orv_scan_probe [--refuse-statx] [--refuse-handles] [--fail CALL ERROR] [--cold] "
                 "[--leave-free N] [--hold N] [--neighbour N] list|scan|tally|below|remade|exec PATH [NAME...] | drives\n");
    return 2;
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
    auto handle = start(path, std::move(tx), tree, 1, o);
    if (leave_free >= 0) hold_all_descriptors_but(leave_free);
    std::atomic<bool> scan_over{false};
    uint64_t opens = 0, refused = 0;
    std::thread other;
    if (neighbour > 0) other = std::thread([&] { open_and_close_until(scan_over, neighbour, opens, refused); });
    while (auto ev = rx.recv()) {
      if (ev->is_done()) {
        out["done"] = ev->to_json();
        break;
      }
    }
    scan_over.store(true);
    if (other.joinable()) {
      other.join();
      out["neighbour"] = {opens, refused};
    }
    if (mode == "remade") {
      // The scan's threads hold the tree until they end; then only this function does.
      for (int i = 0; tree.use_count() > 1 && i < 20000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::optional<orv::platform::FolderIdentity> scanned;
      {
        std::lock_guard lk(tree->mutex);
        scanned = tree->tree.root_identity;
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
