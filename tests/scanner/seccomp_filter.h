#pragma once
// System calls refused to a test's process (and what it runs), as strict container profiles, old
// kernels and used-up limits refuse them: the look-up modes the scan engine must work in.

#ifdef __linux__
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace orv::test {

#ifdef __linux__
// Installs a seccomp filter, in this thread, the threads it starts from now on and what it runs,
// that gives the system calls `calls` the answer `action` (a SECCOMP_RET_ value) and lets every
// other through; `flags`: SECCOMP_FILTER_FLAG_ ones. What seccomp returns: -1 when it cannot be
// done, the listener's descriptor with SECCOMP_FILTER_FLAG_NEW_LISTENER.
inline long filter(const std::vector<long>& calls, uint32_t action, unsigned flags = 0) {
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
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, action));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  struct sock_fprog prog = {static_cast<unsigned short>(filter.size()), filter.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &prog);
#else
  (void)calls;
  (void)action;
  (void)flags;
  return -1;
#endif
}

// Answers the system calls `calls` with `error` from now on.
inline bool refuse(const std::vector<long>& calls, int error = EPERM) {
  return filter(calls, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & SECCOMP_RET_DATA)) == 0;
}
#endif

// Refuses what one option names: "--refuse-statx" (statx and openat2, EPERM), "--refuse-handles"
// (name_to_handle_at, EPERM), "--refuse-inotify" (new inotify instances, EMFILE: none left). False
// for another name, or when it cannot be done here.
inline bool refuse_named(const std::string& option) {
#ifdef __linux__
  if (option == "--refuse-statx") return refuse({SYS_statx, SYS_openat2});
  if (option == "--refuse-handles") return refuse({SYS_name_to_handle_at});
  if (option == "--refuse-inotify") return refuse({SYS_inotify_init1, SYS_inotify_init}, EMFILE);
#endif
  (void)option;
  return false;
}

// Refuses what each of the space-separated options `options` names; true when there are none.
inline bool refuse_all_named(const std::string& options) {
  std::istringstream in(options);
  for (std::string option; in >> option;) {
    if (!refuse_named(option)) return false;
  }
  return true;
}

}  // namespace orv::test
