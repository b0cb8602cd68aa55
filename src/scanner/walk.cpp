#include "scanner/walk.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <stdexcept>
#include <thread>
#include <string_view>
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

// How many folders a walk goes on warming subfolders ahead after a listing that read from disk.
constexpr uint64_t kColdSpell = 2000;

// Open folders kept by all walks of the process (the scan roots aside).
std::atomic<size_t> kept_handles{0};

// A folder as its queued subfolders see it. A queued folder holds its parent, never its whole
// path: memory follows the number of folders and the length of their own names, and a path is
// put together only for display. A folder with subfolders still to open keeps its descriptor
// (within a process-wide budget) until the last of them is open, and they are opened below it
// without following links. The scan root's descriptor stays open while anything refers to it:
// a folder whose parent kept none is reached from the root by its names, again following no
// link. So no folder below the root is ever reached through a link.
struct Folder {
  std::shared_ptr<const Folder> up;  // null for the root
  std::string name;                  // the root: the scan path as given; else the entry name
  // Set before the subfolders are queued; closed by the opening of the last of them (which
  // is after every other one has been opened), or with the folder.
  mutable std::atomic<int> fd{-1};
  bool counted = false;                     // fd takes a place of the budget
  mutable std::atomic<size_t> unopened{0};  // queued subfolders not yet opened

  Folder(std::shared_ptr<const Folder> parent, std::string own) : up(std::move(parent)), name(std::move(own)) {}
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() { release(); }

  void release() const {
    const int f = fd.exchange(-1);
    if (f < 0) return;
    orv::platform::close_dir(f);
    if (counted) kept_handles.fetch_sub(1);
  }
  // One queued subfolder has been opened (or given up on); the last one lets the descriptor go.
  // The root's stays.
  void subfolder_opened() const {
    if (unopened.fetch_sub(1) == 1 && up) release();
  }
  std::string path() const {
    std::vector<const Folder*> chain;
    size_t len = 0;
    for (const Folder* f = this; f; f = f->up.get()) {
      chain.push_back(f);
      len += f->name.size() + 1;
    }
    std::string out;
    out.reserve(len);
    out = chain.back()->name;
    for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) orv::platform::append_component(out, (*it)->name);
    return out;
  }
};

struct Queued {
  std::shared_ptr<const Folder> parent;  // null for the root
  std::string name;                      // the root: the scan path
  NodeIndex node = 0;
};

// What every thread of one scan shares. Threads hold it by shared_ptr; the tree goes with it
// when the last thread ends.
struct Walk {
  std::shared_ptr<Control> control;
  std::mutex queue_lock;
  std::deque<Queued> queue;
  std::atomic<uint64_t> pending{0};
  // Workers waiting for work. The idle signal goes out only when someone can use it: new work
  // while a worker waits, or the walk's end (so the monitor is not woken once per folder).
  std::atomic<int> idle_waiters{0};
  std::mutex cell_lock;
  std::shared_ptr<const Folder> cur;  // the folder taken most recently
  std::shared_ptr<SharedTree> tree;
  uint64_t epoch = 0;
  Clock::time_point started;
  ScanOptions opt;
  std::atomic<uint64_t> cold_until{0};  // folders are warmed ahead until done_dirs reaches this

  bool queue_empty() {
    std::lock_guard lk(queue_lock);
    return queue.empty();
  }
  std::string current() {
    std::shared_ptr<const Folder> f;
    {
      std::lock_guard lk(cell_lock);
      f = cur;
    }
    return f ? orv::platform::lossy_utf8(f->path()) : std::string();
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

// Opens a folder below the root, following no link on the way: below its parent when the parent
// kept its descriptor (it stays open until this folder has been opened), else below the root by
// the names of the folders in between. -1 when it cannot be reached so.
int open_below(const Folder& self) {
  const Folder& parent = *self.up;
  if (const int pfd = parent.fd.load(); pfd >= 0) {
    const std::string_view name[1] = {self.name};
    return orv::platform::open_dir_below(pfd, name);
  }
  std::vector<std::string_view> names{self.name};
  const Folder* f = &parent;
  for (; f->up; f = f->up.get()) names.push_back(f->name);
  std::reverse(names.begin(), names.end());
  return orv::platform::open_dir_below(f->fd.load(), names);
}

void handle_folder(Walk& w, Queued item) {
  Control& c = *w.control;
  PendingRelease release{w};
  auto self = std::make_shared<Folder>(std::move(item.parent), std::move(item.name));
  const NodeIndex n = item.node;
  std::shared_ptr<const Folder> previous;  // let go of outside the lock
  {
    std::lock_guard lk(w.cell_lock);
    previous = std::exchange(w.cur, self);
  }
  if (w.opt.before_list) w.opt.before_list(self->path());
  orv::platform::ListLimits limits;
  limits.time_limit = w.opt.folder_time_limit;
  limits.check_every = w.opt.check_every;
  limits.lookup_chunk = w.opt.lookup_chunk;
  const auto started = Clock::now();
  // The root may be given as a link; nothing below it is followed.
  int fd = -1;
  if (!self->up) {
    fd = orv::platform::open_dir(self->name, false);
    if (fd >= 0) {
      const auto id = orv::platform::folder_id(fd);
      std::lock_guard lk(w.tree->mutex);
      w.tree->tree.root_id = id;
    }
  } else {
    fd = open_below(*self);
    self->up->subfolder_opened();
  }
  DirListing listing;
  orv::platform::ListStats stats;
  if (fd < 0) {
    listing.denied = true;
  } else {
    switch (orv::platform::list_open_dir(fd, started, c.cancel, limits, listing.entries, &stats)) {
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
  listing.entries = {};

  std::vector<NodeIndex> created;
  {
    std::lock_guard lk(w.tree->mutex);
    created = w.tree->tree.record(n, rec, subfolders);
  }
  c.bytes.fetch_add(rec.own_bytes);
  c.files.fetch_add(rec.own_files);
  c.dirs.fetch_add(rec.own_dirs + 1);
  c.done_dirs.fetch_add(1);

  if (c.cancel.load() || created.empty()) {
    orv::platform::close_dir(fd);
    return;
  }
  // Keep the descriptor for the subfolders: always the root's, others within the budget.
  if (fd >= 0) {
    bool keep = !self->up;
    if (!keep && w.opt.keep_folders_open) {
      const size_t budget = orv::platform::dir_handle_budget();
      size_t used = kept_handles.load();
      while (used < budget && !kept_handles.compare_exchange_weak(used, used + 1)) {
      }
      keep = self->counted = used < budget;
    }
    if (keep) {
      self->fd.store(fd);
    } else {
      orv::platform::close_dir(fd);
    }
  }
  // On a cold disk (from a listing that read from the disk until kColdSpell folders later) the
  // subfolders are warmed on the look-up pool while they wait in the queue, many at once: eight
  // workers alone would have only eight reads in flight. Each warming holds the descriptor open
  // like a subfolder still to open.
  const uint64_t done_now = c.done_dirs.load();
  if (stats.from_disk || w.opt.cold_disk) w.cold_until.store(done_now + kColdSpell);
  std::vector<std::string> warm_names;
  if (done_now < w.cold_until.load() && self->fd.load() >= 0) {
    warm_names.assign(subfolders.begin(), subfolders.begin() + static_cast<std::ptrdiff_t>(created.size()));
  }
  self->unopened.store(created.size() + warm_names.size());
  std::vector<Queued> kids;
  kids.reserve(created.size());
  for (size_t i = 0; i < created.size(); ++i) kids.push_back(Queued{self, std::move(subfolders[i]), created[i]});
  // One queued subfolder is taken next by this worker itself; more are worth waking others for.
  release.wake_idle = kids.size() > 1;
  {
    std::lock_guard lk(w.queue_lock);
    for (auto& k : kids) w.queue.push_back(std::move(k));
    // Counted while the queue lock is still held, before this folder leaves the pending count.
    w.pending.fetch_add(kids.size());
    c.total_dirs.fetch_add(kids.size());
  }
  for (size_t i = 0; i < warm_names.size(); ++i) {
    auto task = [folder = self, name = std::move(warm_names[i]), control = w.control] {
      if (!control->cancel.load()) orv::platform::warm_folder(folder->fd.load(), name);
      folder->subfolder_opened();
    };
    if (!orv::platform::run_on_lookup_pool(std::move(task))) {
      for (; i < warm_names.size(); ++i) self->subfolder_opened();  // the rest are not warmed
    }
  }
}

void worker(const std::shared_ptr<Walk>& wp) {
  Walk& w = *wp;
  Control& c = *w.control;
  for (;;) {
    if (c.cancel.load()) return;
    Queued item;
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
    handle_folder(w, std::move(item));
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
  (void)orv::platform::dir_handle_budget();  // settled before the workers start
  w->started = Clock::now();

  events.send(Event(Event::Start{orv::platform::lossy_utf8(root), epoch}));
  {
    std::lock_guard lk(w->queue_lock);
    w->queue.push_back(Queued{nullptr, std::move(root), 0});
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
