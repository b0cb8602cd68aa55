#pragma once
// The parallel walk of one scan: eight workers, a progress thread and a completion monitor,
// all detached; pause, resume and cancel through the returned handle.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "scanner/event.h"
#include "scanner/scan_tree.h"

namespace orv::scanner {

struct Control {
  std::mutex pause_lock;
  bool paused = false;  // guarded by pause_lock
  std::condition_variable pause_cv;
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint64_t> files{0};
  std::atomic<uint64_t> dirs{0};  // own folder entries + 1 per recorded folder
  std::atomic<uint64_t> done_dirs{0};
  std::atomic<uint64_t> total_dirs{1};
  std::mutex idle_lock;
  std::condition_variable idle_cv;
  std::atomic<bool> cancel{false};
};

class ScanHandle {
 public:
  explicit ScanHandle(std::shared_ptr<Control> c) : control(std::move(c)) {}
  // Workers hold before taking their next folder while paused.
  void set_paused(bool paused);
  // Idempotent; releases paused workers and wakes the idle waiters.
  void cancel();
  std::shared_ptr<Control> control;
};

// The timing constants of a scan; tests shorten them.
struct ScanOptions {
  unsigned workers = 8;
  std::chrono::steady_clock::duration folder_time_limit = std::chrono::seconds(15);
  uint32_t check_every = 512;
  std::chrono::milliseconds progress_interval{200};
  std::chrono::milliseconds idle_wait{50};
  std::chrono::milliseconds monitor_wait{100};
  // Look-ups per chunk of a big folder's listing (orv::platform::ListLimits); 0: one thread.
  uint32_t lookup_chunk = 4096;
  // Folders keep their descriptors open for their subfolders (within a process-wide budget);
  // tests turn it off so that every folder is reached from the root by its names.
  bool keep_folders_open = true;
  // Tests set it to treat every listing as read from a cold disk (subfolders are then warmed
  // ahead in the background).
  bool cold_disk = false;
  // Called by a worker with a folder's path just before it lists it (tests use it to make a
  // folder vanish, or to hold a worker at a known point).
  std::function<void(const std::string& path)> before_list;
};

// Starts the walk of `root` into `tree` (whose root node is index 0) and sends the start event
// on the calling thread before any scan thread exists. Gives up `events` and `tree` before it
// returns; the scan threads keep their own references.
std::shared_ptr<ScanHandle> start(std::string root, EventSender events, std::shared_ptr<SharedTree> tree,
                                  uint64_t epoch);
std::shared_ptr<ScanHandle> start(std::string root, EventSender events, std::shared_ptr<SharedTree> tree,
                                  uint64_t epoch, const ScanOptions& options);

// Resident memory of the process in whole MiB (rounded down); 0 when it cannot be read.
uint64_t rss_mb();

}  // namespace orv::scanner
