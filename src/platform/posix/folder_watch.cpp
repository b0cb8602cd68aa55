#include "platform/folder_watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace orv::platform {

FolderWatch::~FolderWatch() {
  if (fd_ >= 0) ::close(fd_);
}

void FolderWatch::watch_from(int dir_fd) {
  std::lock_guard lk(mu_);
  if (state_ != State::held) return;
  state_ = State::unwatched;
  struct stat st;
  if (dir_fd < 0 || ::fstat(dir_fd, &st) != 0) return;
  if (st.st_nlink == 0) {  // removed while it was held
    state_ = State::ended;
    return;
  }
  // An instance of its own: a watch shares nothing with another on the same folder (in one
  // instance both would be one watch, which either could remove), and a process that forks
  // without exec keeps its parent's watches apart from its own.
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return;
  // Through the descriptor's own link, so that the watch is on the folder that was opened. Its
  // end is all it listens for: IN_DELETE_SELF and IN_UNMOUNT, then IN_IGNORED as the kernel
  // drops it.
  const std::string self = "/proc/self/fd/" + std::to_string(dir_fd);
  if (::inotify_add_watch(fd, self.c_str(), IN_DELETE_SELF | IN_UNMOUNT | IN_ONLYDIR) < 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
  state_ = State::watching;
}

bool FolderWatch::watched() const {
  std::lock_guard lk(mu_);
  return state_ != State::unwatched;
}

bool FolderWatch::ended() const {
  std::lock_guard lk(mu_);
  if (state_ != State::watching) return state_ == State::ended;
  // The instance holds one watch that asks only for its end, so any event (its end, or an
  // overflow of the queue) ends it. A read that fails otherwise than for want of events leaves
  // nothing to tell by: taken as the end too.
  alignas(struct inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    state_ = State::ended;
    if (n <= 0) break;
  }
  return state_ == State::ended;
}

}  // namespace orv::platform
