#pragma once
// One entry of an open folder asked about without following it or triggering an automount, as
// both the scan engine's and the console program's listings ask.
#include <sys/types.h>

#include <cstdint>

namespace orv::platform::posix {

struct Looked {
  unsigned mode = 0;
  uint64_t size = 0;
  dev_t dev = 0;
  bool mount_root_known = false;  // the kernel says whether the entry is a mount root
  bool mount_root = false;
  bool automount = false;
};

// lstat of `name` in `dir`; false with errno on failure. `statx` where the system allows it; a
// seccomp filter may refuse it with EPERM (the C library turns an ENOSYS into `fstatat` itself),
// and from the first refusal on the process asks with `fstatat`, which knows no mount-root flag.
bool look_up(int dir, const char* name, Looked& out);

}  // namespace orv::platform::posix
