/*
 * Counts descriptor places in one process-wide atomic and compares folder identities.
 */
#include <atomic>

#include "platform/dir_list.h"

namespace orv::platform {
namespace {
std::atomic<size_t> taken{0};
}  // namespace

bool take_dir_handle(DirHandleUse use) {
  const size_t budget = dir_handle_budget();
  // With a budget of 10, keep stops at 8 and leaves 2 for warm.
  const size_t room = use == DirHandleUse::keep ? budget - budget / 4 : budget;
  size_t now = taken.load();
  // A failed exchange reloads now, so the limit is tested again before each retry.
  while (now < room && !taken.compare_exchange_weak(now, now + 1)) {
  }
  return now < room;
}

void give_dir_handle() { taken.fetch_sub(1); }

size_t dir_handles_taken() { return taken.load(); }

bool same_folder(const FolderIdentity& then, const FolderIdentity& now) {
  if (then.id != now.id) return false;
  if (!then.handle.empty()) return then.handle == now.handle;
  return !then.born || then.born == now.born;
}

}  // namespace orv::platform
