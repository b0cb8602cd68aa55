#include "platform/folder_watch.h"

namespace orv::platform {

// Children pages on Windows tell the root by its volume serial number and file index alone.
FolderWatch::~FolderWatch() = default;

void FolderWatch::watch_from(int) {
  std::lock_guard lk(mu_);
  if (state_ == State::held) state_ = State::unwatched;
}

bool FolderWatch::watched() const {
  std::lock_guard lk(mu_);
  return state_ == State::held;
}

bool FolderWatch::ended() const { return false; }

}  // namespace orv::platform
