#include "scanner/walk.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <string_view>
#include <utility>
#include <vector>

#include "ks_kit/logging.h"
#include "platform/dir_list.h"
#include "platform/folder_watch.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/utf8.h"
#include "scanner/enum_dir.h"

namespace orv::scanner {
namespace {

using Clock = std::chrono::steady_clock;

// How many folders a walk goes on warming subfolders ahead after a read from the disk.
constexpr uint64_t kColdSpell = 2000;

// An open refused for want of descriptors: the folder is not refused as such.
bool out_of_descriptors(int err) { return err == EMFILE || err == ENFILE; }

// Openings of the process that wait for descriptors: while one does, every other opening waits
// its turn behind it, so that the descriptors the walks give back go to the waiting ones, one at
// a time.
std::atomic<int> short_waiting{0};
struct Shortage {
  std::mutex turn;
  std::mutex lock;
  std::condition_variable given_back_cv;
  uint64_t given_back = 0;  // descriptors the walks gave back while openings waited (under lock)
};
Shortage& shortage() {
  static Shortage* s = new Shortage;  // never destroyed: detached walks may use it at exit
  return *s;
}

void descriptor_given_back() {
  if (short_waiting.load() == 0) return;
  Shortage& s = shortage();
  {
    std::lock_guard lk(s.lock);
    ++s.given_back;
  }
  s.given_back_cv.notify_all();
}

// A folder's descriptor as the threads that open its subfolders below it share it. It is let go
// when the last of them has been opened, or at once when the process runs short of descriptors;
// it is closed when no thread uses it any more, and no thread starts using it once it has been
// let go (the subfolders are then reached from the root by their names).
class SharedDir {
  static constexpr uint64_t kFd = 0xffffffffu;    // the descriptor + 1; 0 when none
  static constexpr uint64_t kLetGo = 1ull << 32;  // no new users
  static constexpr uint64_t kUser = 1ull << 33;   // one thread using it

 public:
  // Before any other thread sees the folder. `counted`: it holds a place of the budget.
  // `then`: a watch that takes over from the descriptor when it is closed (the root's).
  void hold(int fd, bool counted, std::shared_ptr<orv::platform::FolderWatch> then = nullptr) {
    counted_ = counted;
    then_ = std::move(then);
    state_.store(static_cast<uint32_t>(fd) + 1ull);
  }
  bool counted() const { return counted_; }
  // The descriptor, to be given back with done(); -1 when there is none (any more).
  int use() const {
    uint64_t s = state_.load();
    do {
      if ((s & kFd) == 0 || (s & kLetGo)) return -1;
    } while (!state_.compare_exchange_weak(s, s + kUser));
    return static_cast<int>((s & kFd) - 1);
  }
  void done() const {
    state_.fetch_sub(kUser);
    close_if_unused();
  }
  void let_go() const {
    state_.fetch_or(kLetGo);
    close_if_unused();
  }
  bool held() const {
    const uint64_t s = state_.load();
    return (s & kFd) != 0 && !(s & kLetGo);
  }

 private:
  void close_if_unused() const {
    uint64_t s = state_.load();
    do {
      if (!(s & kLetGo) || (s & kFd) == 0 || s >= kUser) return;
    } while (!state_.compare_exchange_weak(s, s & ~kFd));
    if (then_) then_->watch_from(static_cast<int>((s & kFd) - 1));
    orv::platform::close_dir(static_cast<int>((s & kFd) - 1));
    if (counted_) orv::platform::give_dir_handle();
    descriptor_given_back();
  }

  mutable std::atomic<uint64_t> state_{0};
  bool counted_ = false;
  std::shared_ptr<orv::platform::FolderWatch> then_;
};

struct Folder;

// The folders of every walk of the process that keep a descriptor within the budget, so that
// they can all let it go when descriptors run short.
class KeptFolders {
 public:
  static KeptFolders& get() {
    static KeptFolders* kept = new KeptFolders;  // never destroyed: detached walks may use it at exit
    return *kept;
  }
  void add(const Folder& f);
  void remove(const Folder& f);
  void let_all_go();

 private:
  std::mutex mu_;
  std::vector<const Folder*> folders_;
};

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
  // The mount of the root, which every folder of the walk lies on (where the system tells it).
  std::optional<int> mount;
  // Held before the subfolders are queued; let go by the opening of the last of them (which is
  // after every other one has been opened), with the folder, or when descriptors run short.
  SharedDir dir;
  mutable std::atomic<size_t> unopened{0};  // queued subfolders not yet opened
  mutable size_t kept_at = SIZE_MAX;        // place among the kept folders (under their lock)

  Folder(std::shared_ptr<const Folder> parent, std::string own)
      : up(std::move(parent)), name(std::move(own)), mount(up ? up->mount : std::nullopt) {}
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() { release(); }

  void release() const {
    if (dir.counted()) KeptFolders::get().remove(*this);
    dir.let_go();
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

void KeptFolders::add(const Folder& f) {
  std::lock_guard lk(mu_);
  f.kept_at = folders_.size();
  folders_.push_back(&f);
}

void KeptFolders::remove(const Folder& f) {
  std::lock_guard lk(mu_);
  if (f.kept_at == SIZE_MAX) return;
  folders_.back()->kept_at = f.kept_at;
  folders_[f.kept_at] = folders_.back();
  folders_.pop_back();
  f.kept_at = SIZE_MAX;
}

void KeptFolders::let_all_go() {
  std::lock_guard lk(mu_);
  // A folder being destroyed waits for the lock before it leaves the list, so each is alive here.
  for (const Folder* f : folders_) {
    f->kept_at = SIZE_MAX;
    f->dir.let_go();
  }
  folders_.clear();
}

// Descriptors the workers hold for the folders they list (kept ones aside).
std::atomic<size_t> listing_descriptors{0};

struct Queued {
  std::shared_ptr<const Folder> parent;  // null for the root
  std::string name;                      // the root: the scan path
  NodeIndex node = 0;
};

// What the warming tasks of a walk share with it.
struct Warming {
  std::atomic<uint64_t> cold_until{0};  // folders are warmed ahead until done_dirs reaches this
  std::atomic<uint64_t> taken{0};       // folders taken off the queue so far (counted under its lock)
};

// What every thread of one scan shares. Threads hold it by shared_ptr, as a warming does while it
// runs; the tree goes with it when the last of them ends.
struct Walk {
  // First, so that it goes last: once the walk has let go of the tree, the folders it kept (and
  // with them every descriptor of the scanned file system) are gone too.
  std::shared_ptr<SharedTree> tree;
  std::shared_ptr<Control> control;
  std::mutex queue_lock;
  std::deque<Queued> queue;
  std::atomic<uint64_t> pending{0};
  // Workers waiting for work. The idle signal goes out only when someone can use it: new work
  // while a worker waits, or the walk's end (so the monitor is not woken once per folder).
  std::atomic<int> idle_waiters{0};
  std::mutex cell_lock;
  std::shared_ptr<const Folder> cur;  // the folder taken most recently
  uint64_t epoch = 0;
  Clock::time_point started;
  ScanOptions opt;
  std::shared_ptr<Warming> warming = std::make_shared<Warming>();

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

// Opens the subfolder `name` of `parent`, following no link on the way: below the parent when it
// kept its descriptor (it stays open until the subfolder has been opened), else below the root by
// the names of the folders in between, and never into another mount. -1 when it cannot be reached
// so; `mount_root` (when given) then says whether it has become a mount root.
int open_below(const Folder& parent, std::string_view name, bool* mount_root = nullptr) {
  const Folder* base = &parent;
  std::vector<std::string_view> names{name};
  int base_fd = base->dir.use();
  if (base_fd < 0) {
    for (; base->up; base = base->up.get()) names.push_back(base->name);
    std::reverse(names.begin(), names.end());
    base_fd = base->dir.use();  // the root's stays while anything refers to it
    if (base_fd < 0) {
      errno = EBADF;
      return -1;
    }
  }
  const int fd = orv::platform::open_dir_below(base_fd, names, mount_root, parent.mount);
  const int err = errno;
  base->dir.done();
  errno = err;
  return fd;
}

// One try of `open`, counted among the workers' descriptors from before it starts (so that a
// descriptor of the walk is never out of the count while it is open).
template <class Open>
int counted_open(const Open& open) {
  listing_descriptors.fetch_add(1);
  const int fd = open();
  if (fd < 0) {
    const int err = errno;
    listing_descriptors.fetch_sub(1);
    errno = err;
  }
  return fd;
}

// Opens a folder for its listing with `open`; the descriptor counts among the workers' own (a
// ListingDir takes it over). When descriptors run short, the kept folders of every walk let
// theirs go and the opening is tried again, in turn with every other one that waits, for as
// long as the walks hold descriptors of their own that they will give back; only then is the
// folder refused. -1 with errno (ECANCELED: the scan was cancelled meanwhile).
template <class Open>
int open_for_listing(const Control& c, const Open& open) {
  if (short_waiting.load() == 0) {
    const int fd = counted_open(open);
    if (fd >= 0 || !out_of_descriptors(errno)) return fd;
  }
  short_waiting.fetch_add(1);
  int fd = -1;
  int err = 0;
  {
    Shortage& sh = shortage();
    std::lock_guard turn(sh.turn);
    for (int tries_with_none_of_ours = 0;;) {
      KeptFolders::get().let_all_go();
      uint64_t seen;
      {
        std::lock_guard lk(sh.lock);
        seen = sh.given_back;
      }
      const bool ours_held = orv::platform::dir_handles_taken() + listing_descriptors.load() > 0;
      fd = counted_open(open);
      err = errno;
      if (fd >= 0 || !out_of_descriptors(err)) break;
      // Nothing of the walks' own to wait for: the rest of the process holds them.
      if (!ours_held && ++tries_with_none_of_ours == 2) break;
      if (c.cancel.load()) {
        err = ECANCELED;
        break;
      }
      // Until the walks give one back, or briefly: a descriptor closed elsewhere sends no word.
      std::unique_lock wait(sh.lock);
      sh.given_back_cv.wait_for(wait, std::chrono::milliseconds(2),
                                          [&] { return sh.given_back != seen; });
    }
  }
  short_waiting.fetch_sub(1);
  errno = err;
  return fd;
}

// Looks that open descriptors for a moment (where a subfolder is mounted) and fail for want of
// them are tried again this many times in a row while no descriptor comes back, 2 ms apart: the
// workers that would give one back may be waiting for such a look themselves.
constexpr int kShortLookTries = 10;

// A folder whose listing could not tell where its subfolders are mounted for want of descriptors
// is listed again (at most this many times), each time once a descriptor has come back or after
// kRelistWait: the workers that hold them may have been waiting for such looks themselves.
constexpr int kRelists = 8;
constexpr auto kRelistWait = std::chrono::milliseconds(20);

void wait_for_given_back() {
  Shortage& sh = shortage();
  short_waiting.fetch_add(1);
  {
    std::unique_lock lk(sh.lock);
    const uint64_t seen = sh.given_back;
    sh.given_back_cv.wait_for(lk, kRelistWait, [&] { return sh.given_back != seen; });
  }
  short_waiting.fetch_sub(1);
}

// Runs `attempt` (a look that opens descriptors for a moment and holds none once it has failed)
// once more whenever it failed for want of descriptors, after the kept folders of every walk have
// let theirs go, for as long as descriptors come back. It does not wait for the turn of the
// openings that wait: the listing it serves holds a descriptor they may be waiting for.
int retry_when_short(const Control& c, const std::function<int()>& attempt) {
  int got = attempt();
  if (got >= 0 || !out_of_descriptors(errno)) return got;
  int err = errno;
  short_waiting.fetch_add(1);
  Shortage& sh = shortage();
  for (int idle = 0;;) {
    KeptFolders::get().let_all_go();
    uint64_t seen;
    {
      std::lock_guard lk(sh.lock);
      seen = sh.given_back;
    }
    got = attempt();
    err = errno;
    if (got >= 0 || !out_of_descriptors(err) || c.cancel.load() || ++idle > kShortLookTries) break;
    std::unique_lock wait(sh.lock);
    if (sh.given_back_cv.wait_for(wait, std::chrono::milliseconds(2), [&] { return sh.given_back != seen; })) idle = 0;
  }
  short_waiting.fetch_sub(1);
  errno = err;
  return got;
}

// The descriptor a worker lists, from open_for_listing, counted among the walks' own until it is
// closed or kept.
class ListingDir {
 public:
  explicit ListingDir(int fd) : fd_(fd) {}
  ListingDir(const ListingDir&) = delete;
  ListingDir& operator=(const ListingDir&) = delete;
  ~ListingDir() { close(); }
  int get() const { return fd_; }
  void close() {
    if (fd_ < 0) return;
    orv::platform::close_dir(fd_);
    fd_ = -1;
    listing_descriptors.fetch_sub(1);
    descriptor_given_back();
  }
  // Takes over the descriptor of `other` (closing its own).
  void take_over(ListingDir& other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  // The folder keeps it for its subfolders.
  int hand_over() {
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0) listing_descriptors.fetch_sub(1);
    return fd;
  }

 private:
  int fd_;
};

// Puts the root's watch on the root's descriptor as the worker that listed the root closes it
// (when the root keeps no descriptor for subfolders): declared after that descriptor, so that it
// runs first.
struct WatchOnClose {
  const ListingDir& dir;
  const std::shared_ptr<orv::platform::FolderWatch>& watch;
  ~WatchOnClose() {
    if (watch && dir.get() >= 0) watch->watch_from(dir.get());
  }
};

// A place of the descriptor budget for a folder opened ahead of its listing to warm it, given
// back when it goes. None while openings wait for descriptors, or when the budget is full: the
// folder is then not warmed.
class WarmPlace {
 public:
  WarmPlace()
      : held_(short_waiting.load() == 0 && orv::platform::take_dir_handle(orv::platform::DirHandleUse::warm)) {}
  WarmPlace(const WarmPlace&) = delete;
  WarmPlace& operator=(const WarmPlace&) = delete;
  ~WarmPlace() {
    if (!held_) return;
    orv::platform::give_dir_handle();
    descriptor_given_back();
  }
  explicit operator bool() const { return held_; }

 private:
  bool held_;
};

void handle_folder(const std::shared_ptr<Walk>& wp, Queued item) {
  Walk& w = *wp;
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
  limits.retry_short = [&c](const std::function<int()>& attempt) { return retry_when_short(c, attempt); };
  const auto started = Clock::now();
  // The root may be given as a link; nothing below it is followed, and no mount below it entered.
  bool mount_root = false;
  ListingDir dir(self->up ? open_for_listing(c, [&] { return open_below(*self->up, self->name, &mount_root); })
                          : open_for_listing(c, [&] { return orv::platform::open_dir(self->name, false); }));
  const int open_error = errno;
  int list_fd = dir.get();
  std::shared_ptr<orv::platform::FolderWatch> root_watch;
  const WatchOnClose watch_on_close{dir, root_watch};
  if (self->up) {
    self->up->subfolder_opened();
  } else if (list_fd >= 0) {
    // Children pages open the root again by its path: they must find this very folder there.
    // The walk's descriptor keeps it while the walk runs; then a watch keeps its inode (and with
    // it the values that tell it) for the tree's whole life, without keeping its file system busy.
    self->mount = orv::platform::folder_mount(list_fd);
    std::optional<orv::platform::ScannedRoot> scanned;
    if (std::optional<orv::platform::FolderIdentity> identity = orv::platform::folder_identity(list_fd)) {
      root_watch = std::make_shared<orv::platform::FolderWatch>();
      scanned = orv::platform::ScannedRoot{std::move(*identity), root_watch};
    }
    std::lock_guard lk(w.tree->mutex);
    w.tree->tree.scanned_root = std::move(scanned);
  }
  auto list = [&](int fd, Clock::time_point from, DirListing& into, orv::platform::ListStats& st) {
    switch (orv::platform::list_open_dir(fd, from, c.cancel, limits, into.entries, &st)) {
      case orv::platform::ListEnd::complete:
        break;
      case orv::platform::ListEnd::denied:
        into.denied = true;
        break;
      case orv::platform::ListEnd::timed_out:
        into.timed_out = true;
        break;
      case orv::platform::ListEnd::cancelled:
        into.cancelled = true;
        break;
    }
  };
  DirListing listing;
  orv::platform::ListStats stats;
  if (list_fd < 0) {
    // A folder that has become a mount root since its parent was listed is what a mount root
    // found then is: counted, never entered.
    listing.denied = !mount_root;
    listing.cancelled = open_error == ECANCELED;
  } else {
    list(list_fd, started, listing, stats);
    for (int again = 0; self->up && stats.short_of_descriptors && !listing.cancelled && again < kRelists; ++again) {
      // Where its subfolders are mounted was told by their devices alone: again, with more room.
      dir.close();
      wait_for_given_back();
      bool now_mount_root = false;
      ListingDir redo(open_for_listing(c, [&] { return open_below(*self->up, self->name, &now_mount_root); }));
      if (redo.get() < 0) break;  // what the listing before found stands
      DirListing relisted;
      orv::platform::ListStats restats;
      list(redo.get(), Clock::now(), relisted, restats);
      listing = std::move(relisted);
      stats = restats;
      dir.take_over(redo);
    }
    list_fd = dir.get();
  }
  if (listing.cancelled) return;  // not recorded: the folder stays not done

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

  if (c.cancel.load() || created.empty()) return;
  // Keep the descriptor for the subfolders: always the root's, others within the budget and
  // while no opening waits for descriptors.
  if (list_fd >= 0) {
    if (!self->up) {
      self->dir.hold(dir.hand_over(), false, root_watch);
    } else if (w.opt.keep_folders_open && short_waiting.load() == 0 &&
               orv::platform::take_dir_handle(orv::platform::DirHandleUse::keep)) {
      self->dir.hold(dir.hand_over(), true);
      KeptFolders::get().add(*self);
    } else {
      dir.close();
    }
  }
  // On a cold disk (from a read from the disk until kColdSpell folders later) the subfolders are
  // warmed in the background while they wait in the queue, many at once: eight workers alone
  // would have only eight reads in flight, and the disk answers many at once about as fast as
  // one. A warming that read from the disk draws the cold spell out; one whose folder a worker has
  // taken already (the `taken` count has passed its place in the queue) is left out. Each holds
  // the folder's descriptor open like a subfolder still to open, and takes a place of the budget
  // for the folder it reads; a folder that kept no descriptor has its subfolders warmed from the
  // root by their names, as the workers open them. A warming that waits holds neither its folder
  // nor the walk, so nothing of the scanned file system stays open for it once the scan's threads
  // have ended; one that runs holds both, and stops within a look-up of a cancel or of the walk's
  // end.
  Warming& warming = *w.warming;
  const uint64_t done_now = c.done_dirs.load();
  if (stats.from_disk || w.opt.cold_disk) warming.cold_until.store(done_now + kColdSpell);
  std::vector<std::string> warm_names;
  if (done_now < warming.cold_until.load()) {
    warm_names.assign(subfolders.begin(), subfolders.begin() + static_cast<std::ptrdiff_t>(created.size()));
  }
  self->unopened.store(created.size() + warm_names.size());
  std::vector<Queued> kids;
  kids.reserve(created.size());
  for (size_t i = 0; i < created.size(); ++i) kids.push_back(Queued{self, std::move(subfolders[i]), created[i]});
  // One queued subfolder is taken next by this worker itself; more are worth waking others for.
  release.wake_idle = kids.size() > 1;
  uint64_t first_place = 0;  // the first subfolder's place in the queue, counted as `taken` counts
  {
    std::lock_guard lk(w.queue_lock);
    first_place = warming.taken.load() + w.queue.size();
    for (auto& k : kids) w.queue.push_back(std::move(k));
    // Counted while the queue lock is still held, before this folder leaves the pending count.
    w.pending.fetch_add(kids.size());
    c.total_dirs.fetch_add(kids.size());
  }
  for (size_t i = 0; i < warm_names.size(); ++i) {
    auto task = [walk = std::weak_ptr<Walk>(wp), folder = std::weak_ptr<const Folder>(self),
                 name = std::move(warm_names[i]), at = first_place + i] {
      const std::shared_ptr<Walk> running = walk.lock();
      // Gone with the walk, or once every subfolder of it has been opened: nothing left to warm.
      const std::shared_ptr<const Folder> parent = running ? folder.lock() : nullptr;
      if (!parent) return;
      const Control& control = *running->control;
      const auto over = [&] { return control.cancel.load() || running->pending.load() == 0; };
      Warming& shared = *running->warming;
      if (const WarmPlace place; place && !over() && shared.taken.load() <= at) {
        const int fd = open_below(*parent, name);
        if (orv::platform::warm_open_dir(fd, over)) shared.cold_until.store(control.done_dirs.load() + kColdSpell);
        orv::platform::close_dir(fd);
      }
      parent->subfolder_opened();
    };
    if (!orv::platform::run_in_background(std::move(task))) {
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
        w.warming->taken.fetch_add(1);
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
    handle_folder(wp, std::move(item));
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
