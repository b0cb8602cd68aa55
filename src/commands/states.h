#pragma once
// The managed states the commands share. The shell registers each once, by type, in the order
// ScanState, EpochState, SmokeMode, TreeState, HeartbeatState, ExitAfterScan.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "scanner/scan_tree.h"
#include "scanner/walk.h"

namespace orv::commands {

// The latest scan started here. `mutex` guards `handle` and `epoch` (that scan's). `start_mutex` is
// held for the whole of one start_scan so that two overlapping starts cannot leave a walk nobody
// can cancel; lock order: start_mutex, then `mutex` or TreeState (never both of those at once),
// then the scan's locks.
struct ScanState {
  std::mutex start_mutex;
  std::mutex mutex;
  std::shared_ptr<scanner::ScanHandle> handle;
  uint64_t epoch = 0;
};

// The epoch of the latest scan: 0 before the first, which is 1.
struct EpochState {
  std::atomic<uint64_t> epoch{0};
};

// The latest scan's tree with its epoch. `tree` is null until the first scan; never emptied after.
// Lock order: `mutex` before the tree's own mutex.
struct TreeState {
  std::mutex mutex;
  uint64_t epoch = 0;
  std::shared_ptr<scanner::SharedTree> tree;
};

// Unix time in ms of the page's last heartbeat; 0 = none yet. The cell is shared with the watchdog.
struct HeartbeatState {
  std::shared_ptr<std::atomic<uint64_t>> cell = std::make_shared<std::atomic<uint64_t>>(0);
};

// The command line carried --exit-after-scan.
struct ExitAfterScan {
  bool value = false;
};

// Smoke mode, set from the command line at start-up.
struct SmokeMode {
  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace orv::commands
