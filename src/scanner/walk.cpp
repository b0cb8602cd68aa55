#include "scanner/walk.h"

#include <deque>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "ks_kit/logging.h"
#include "platform/dir_list.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/utf8.h"
#include "scanner/enum_dir.h"

namespace orv::scanner {
namespace {

using Clock = std::chrono::steady_clock;

// What every thread of one scan shares. Threads hold it by shared_ptr; the tree goes with it
// when the last thread ends.
struct Walk {
  std::shared_ptr<Control> control;
  std::mutex queue_lock;
  std::deque<std::pair<std::string, NodeIndex>> queue;
  std::atomic<uint64_t> pending{0};
  // Workers waiting for work. The idle signal goes out only when someone can use it: new work
  // while a worker waits, or the walk's end (so the monitor is not woken once per folder).
  std::atomic<int> idle_waiters{0};
  std::mutex cell_lock;
  std::string cur;  // the folder taken most recently (raw bytes; shown as lossy UTF-8)
  std::shared_ptr<SharedTree> tree;
  uint64_t epoch = 0;
  Clock::time_point started;
  ScanOptions opt;

  bool queue_empty() {
    std::lock_guard lk(queue_lock);
    return queue.empty();
  }
  std::string current() {
    std::string raw;
    {
      std::lock_guard lk(cell_lock);
      raw = cur;
    }
    return orv::platform::lossy_utf8(raw);
  }
};

// Takes one folder off the pending count on every way out of a folder's handling, so that a
// failure in one worker never leaves the scan waiting forever.
struct PendingRelease {
  Walk& w;
  bool wake_idle = false;  // set when more work was queued than this worker takes next
  ~PendingRelease() {
    const bool last = w.pending.fetch_sub(1) == 1;
    if (last || (wake_idle && w.idle_waiters.load() > 0)) w.control->idle_cv.notify_all();
  }
};

// The last folder a worker listed, kept open while its subfolders may follow: a subfolder taken
// by the same worker is then opened relative to it instead of by its whole path (which costs the
// kernel one look-up per path component: quadratic on deep chains).
struct OpenFolder {
  std::string path;
  int fd = -1;
  OpenFolder() = default;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder() { orv::platform::close_dir(fd); }
  void keep(int new_fd, const std::string& new_path) {
    orv::platform::close_dir(fd);
    fd = new_fd;
    path = new_path;
  }
  // The name of `child` inside this folder when `child` is a direct subfolder of it, else "".
  std::string_view child_name(const std::string& child) const {
    if (fd < 0 || child.size() <= path.size() || child.compare(0, path.size(), path) != 0) return {};
    size_t start = path.size();
    if (path.empty() || path.back() != orv::platform::kSep) {
      if (child[start] != orv::platform::kSep) return {};
      ++start;
    }
    if (start >= child.size() || child.find(orv::platform::kSep, start) != std::string::npos) return {};
    return std::string_view(child).substr(start);
  }
};

void handle_folder(Walk& w, std::string path, NodeIndex n, OpenFolder& last) {
  Control& c = *w.control;
  PendingRelease release{w};
  {
    std::lock_guard lk(w.cell_lock);
    w.cur.assign(path);  // reuses the cell's buffer; converted for display only when read
  }
  if (w.opt.before_list) w.opt.before_list(path);
  orv::platform::ListLimits limits;
  limits.time_limit = w.opt.folder_time_limit;
  limits.check_every = w.opt.check_every;
  const bool no_follow = n != 0;  // the root may be given as a link; nothing below it is followed
  const auto started = Clock::now();
  int fd = -1;
  if (const std::string_view name = last.child_name(path); !name.empty()) {
    fd = orv::platform::open_dir_at(last.fd, std::string(name), no_follow);
  }
  if (fd < 0) fd = orv::platform::open_dir(path, no_follow);
  DirListing listing;
  if (fd < 0) {
    listing.denied = true;
  } else {
    switch (orv::platform::list_open_dir(fd, started, c.cancel, limits, listing.entries)) {
      case orv::platform::ListEnd::complete:
        break;
      case orv::platform::ListEnd::denied:
        listing.denied = true;
        break;
      case orv::platform::ListEnd::timed_out:
        listing.timed_out = true;
        break;
      case orv::platform::ListEnd::cancelled:
        listing.cancelled = true;
        break;
    }
  }
  if (listing.cancelled) {
    orv::platform::close_dir(fd);
    return;  // not recorded: the folder stays not done
  }
  bool has_subfolders = false;
  for (const ChildBrief& e : listing.entries) has_subfolders = has_subfolders || (e.is_dir && !e.is_reparse_dir);
  if (fd >= 0 && has_subfolders) {
    last.keep(fd, path);
  } else {
    orv::platform::close_dir(fd);
  }

  FolderRecord rec;
  rec.denied = listing.denied;
  rec.timed_out = listing.timed_out;
  std::vector<std::string> subfolders;
  uint64_t reparse = 0;
  for (ChildBrief& e : listing.entries) {
    if (e.is_dir) {
      if (e.is_reparse_dir) {
        ++reparse;
      } else {
        subfolders.push_back(std::move(e.name));
      }
    } else {
      rec.own_bytes += e.size;
      ++rec.own_files;
    }
  }
  rec.own_dirs = subfolders.size() + reparse;

  std::vector<NodeIndex> created;
  {
    std::lock_guard lk(w.tree->mutex);
    created = w.tree->tree.record(n, rec, subfolders);
  }
  c.bytes.fetch_add(rec.own_bytes);
  c.files.fetch_add(rec.own_files);
  c.dirs.fetch_add(rec.own_dirs + 1);
  c.done_dirs.fetch_add(1);

  if (c.cancel.load() || created.empty()) return;
  std::vector<std::pair<std::string, NodeIndex>> kids;
  kids.reserve(created.size());
  for (size_t i = 0; i < created.size(); ++i) {
    kids.emplace_back(orv::platform::join(path, subfolders[i]), created[i]);
  }
  // One queued subfolder is taken next by this worker itself; more are worth waking others for.
  release.wake_idle = kids.size() > 1;
  std::lock_guard lk(w.queue_lock);
  for (auto& k : kids) w.queue.push_back(std::move(k));
  // Counted while the queue lock is still held, before this folder leaves the pending count.
  w.pending.fetch_add(kids.size());
  c.total_dirs.fetch_add(kids.size());
}

void worker(const std::shared_ptr<Walk>& wp) {
  Walk& w = *wp;
  Control& c = *w.control;
  OpenFolder last;
  for (;;) {
    if (c.cancel.load()) return;
    std::pair<std::string, NodeIndex> item;
    bool got = false;
    {
      // The folder is taken while the pause lock is still held: once set_paused(true) has
      // returned, no worker takes another folder (only those already in hand finish).
      std::unique_lock pause(c.pause_lock);
      c.pause_cv.wait(pause, [&] { return !c.paused || c.cancel.load(); });
      if (c.cancel.load()) return;
      std::lock_guard lk(w.queue_lock);
      if (!w.queue.empty()) {
        item = std::move(w.queue.front());
        w.queue.pop_front();
        got = true;
      }
    }
    if (!got) {
      if (w.pending.load() == 0) return;
      w.idle_waiters.fetch_add(1);
      {
        std::unique_lock lk(c.idle_lock);
        c.idle_cv.wait_for(lk, w.opt.idle_wait);
      }
      w.idle_waiters.fetch_sub(1);
      continue;
    }
    handle_folder(w, std::move(item.first), item.second, last);
  }
}

void progress(const std::shared_ptr<Walk>& wp, EventSender events) {
  Walk& w = *wp;
  Control& c = *w.control;
  for (uint64_t tick = 1;; ++tick) {
    if (c.cancel.load()) return;
    if (w.queue_empty() && w.pending.load() == 0) return;
    if (tick == 1 || tick % 25 == 0) {
      size_t nodes;
      {
        std::lock_guard lk(w.tree->mutex);
        nodes = w.tree->tree.node_count();
      }
      if (orv::logging::enabled(orv::logging::kTargetScan, orv::logging::Level::Info)) {
        std::string line = "progress bytes=" + std::to_string(c.bytes.load()) +
                           " files=" + std::to_string(c.files.load()) + " dirs=" + std::to_string(c.dirs.load()) +
                           " done_dirs=" + std::to_string(c.done_dirs.load()) + "/" +
                           std::to_string(c.total_dirs.load()) + " tree_nodes=" + std::to_string(nodes) +
                           " rss_mb=" + std::to_string(rss_mb()) + " cur=" + w.current();
        orv::logging::info(orv::logging::kTargetScan, line);
      }
    }
    Event::Progress p;
    p.cur = w.current();
    p.bytes = c.bytes.load();
    p.files = c.files.load();
    p.dirs = c.dirs.load();
    p.epoch = w.epoch;
    p.done_dirs = c.done_dirs.load();
    p.total_dirs = c.total_dirs.load();
    events.send(Event(std::move(p)));
    std::this_thread::sleep_for(w.opt.progress_interval);
  }
}

void monitor(const std::shared_ptr<Walk>& wp, EventSender events) {
  Walk& w = *wp;
  Control& c = *w.control;
  bool cancelled = c.cancel.load();
  while (!cancelled) {
    if (w.queue_empty() && w.pending.load() == 0) {
      // A cancel that came after the check above may be what ended the walk (the last folders
      // gave up on it): the walk is then short, and says so.
      cancelled = c.cancel.load();
      break;
    }
    {
      std::unique_lock lk(c.idle_lock);
      c.idle_cv.wait_for(lk, w.opt.monitor_wait);
    }
    cancelled = c.cancel.load();
  }
  Event::Done d;
  d.bytes = c.bytes.load();
  d.files = c.files.load();
  d.dirs = c.dirs.load();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - w.started).count();
  d.elapsed_ms = ms < 0 ? 0 : static_cast<uint64_t>(ms);
  d.epoch = w.epoch;
  d.cancelled = cancelled;
  events.send(Event(d));
}

template <class F>
void spawn(const char* what, F&& body) {
  std::thread([what, body = std::forward<F>(body)]() mutable {
    orv::logging::run_guarded(what, body);
  }).detach();
}

}  // namespace

void ScanHandle::set_paused(bool paused) {
  {
    std::lock_guard lk(control->pause_lock);
    control->paused = paused;
  }
  control->pause_cv.notify_all();
}

void ScanHandle::cancel() {
  control->cancel.store(true);
  {
    std::lock_guard lk(control->pause_lock);
  }
  control->pause_cv.notify_all();
  {
    std::lock_guard lk(control->idle_lock);
  }
  control->idle_cv.notify_all();
}

uint64_t rss_mb() { return orv::platform::rss_bytes() >> 20; }

std::shared_ptr<ScanHandle> start(std::string root, EventSender events, std::shared_ptr<SharedTree> tree,
                                  uint64_t epoch) {
  return start(std::move(root), std::move(events), std::move(tree), epoch, ScanOptions{});
}

std::shared_ptr<ScanHandle> start(std::string root, EventSender events, std::shared_ptr<SharedTree> tree,
                                  uint64_t epoch, const ScanOptions& options) {
  auto control = std::make_shared<Control>();
  auto handle = std::make_shared<ScanHandle>(control);
  auto w = std::make_shared<Walk>();
  w->control = control;
  w->tree = std::move(tree);
  w->epoch = epoch;
  w->opt = options;
  if (w->opt.workers == 0) w->opt.workers = 1;
  root = orv::platform::walk_root_form(std::move(root));  // a bare drive is walked from its root
  w->started = Clock::now();

  events.send(Event(Event::Start{orv::platform::lossy_utf8(root), epoch}));
  {
    std::lock_guard lk(w->queue_lock);
    w->queue.emplace_back(std::move(root), 0);
  }
  w->pending.store(1);

  try {
    for (unsigned i = 0; i < w->opt.workers; ++i) spawn("scan worker", [w] { worker(w); });
    spawn("scan progress", [w, tx = events]() mutable { progress(w, std::move(tx)); });
    spawn("scan monitor", [w, tx = events]() mutable { monitor(w, std::move(tx)); });
  } catch (const std::system_error&) {
    handle->cancel();
    orv::logging::error(orv::logging::kTargetScan, "failed to spawn thread");
    orv::logging::flush();
    throw std::runtime_error("failed to spawn thread");
  }
  events.reset();
  return handle;
}

}  // namespace orv::scanner
