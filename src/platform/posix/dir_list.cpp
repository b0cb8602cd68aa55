#include "platform/dir_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <linux/openat2.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/folder_watch.h"
#include "platform/posix/descriptors.h"
#include "platform/posix/look_up.h"

namespace orv::platform {
namespace {

using posix::look_up;
using posix::Looked;

struct Dirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens a path longer than PATH_MAX: the leading pieces (each shorter than PATH_MAX, cut at a
// separator) are opened with O_PATH relative to the previous one, the last with `flags`.
int open_long(const std::string& path, int flags) {
  int base = AT_FDCWD;
  size_t pos = 0;
  auto close_base = [&] {
    if (base != AT_FDCWD) ::close(base);
  };
  for (;;) {
    while (pos < path.size() && path[pos] == '/' && pos > 0) ++pos;  // collapse repeated separators
    const size_t left = path.size() - pos;
    if (left < PATH_MAX) {
      const std::string piece = left ? path.substr(pos) : std::string(".");
      const int fd = ::openat(base, piece.c_str(), flags);
      const int err = errno;
      close_base();
      errno = err;
      return fd;
    }
    // Cut at the last separator inside the window (never at the very first byte).
    size_t cut = path.rfind('/', pos + PATH_MAX - 2);
    if (cut == std::string::npos || cut <= pos) {
      close_base();
      errno = ENAMETOOLONG;
      return -1;
    }
    const std::string piece = path.substr(pos, cut - pos);
    const int next = ::openat(base, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int err = errno;
    close_base();
    if (next < 0) {
      errno = err;
      return -1;
    }
    base = next;
    pos = cut + 1;
  }
}

inline bool dot_or_dotdot(const char* n) {
  return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

// --- Opening below a folder without following links or crossing mounts ----------------

constexpr uint64_t kBeneath = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH | RESOLVE_NO_XDEV;

// Name by name with O_NOFOLLOW: a link at any step fails (ELOOP, or ENOTDIR for O_PATH).
int open_each(int base, std::span<const std::string_view> names, int last_flags) {
  int cur = base;
  for (size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    const std::string name(names[i]);
    const int next = ::openat(cur, name.c_str(), last ? last_flags : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int err = errno;
    if (cur != base) ::close(cur);
    if (next < 0) {
      errno = err;
      return -1;
    }
    cur = next;
  }
  return cur;
}

// --- Per-entry look-ups -------------------------------------------------------------------

struct Name {
  std::string name;
  unsigned char type;  // d_type of the directory read
};

enum class Stop : uint8_t { none, cancelled, timed_out };

// What one chunk of look-ups produced.
struct ChunkOut {
  std::vector<ListedEntry> entries;
  Stop stop = Stop::none;
  bool unstatable = false;
  bool short_of_descriptors = false;
};

// Numbered tasks that the thread which makes them and the look-up pool's threads take together,
// each once; they may be published while the first ones already run. The maker waits until
// every task published has run.
struct Batch {
  virtual ~Batch() = default;
  virtual void run(size_t task) = 0;

  std::mutex mu;
  std::condition_variable all_done;
  size_t published = 0;  // guarded by mu, as the three below
  size_t next = 0;
  size_t finished = 0;
  bool sealed = false;  // no more tasks to come

  // Takes tasks until none is left for now.
  void take() {
    for (;;) {
      size_t t;
      {
        std::lock_guard lk(mu);
        if (next == published) return;
        t = next++;
      }
      run(t);
      std::lock_guard lk(mu);
      if (++finished == published && sealed) all_done.notify_all();
    }
  }
  // Takes what is left, then waits for the tasks other threads have taken.
  void finish() {
    {
      std::lock_guard lk(mu);
      sealed = true;
    }
    take();
    std::unique_lock lk(mu);
    all_done.wait(lk, [&] { return finished == published; });
  }
};

inline bool by_name(const ListedEntry& a, const ListedEntry& b) { return a.name < b.name; }

// One range of a listing's names, from entry number `first` on.
struct Range {
  size_t first = 0;
  std::vector<Name> names;
  ChunkOut out;
};

// Whether the look-ups check the time limit: not while the directory read goes on (it checks the
// same entry positions itself, before it hands the names over), then unless the read timed out
// (the names read so far are what its last check saw).
enum class TimeChecks : uint8_t { by_the_read, on, off };

// The look-ups of one listing, in ranges that any thread may take, handed over while the
// directory read goes on. Every range runs to its end or to its own first check that fails, and
// is sorted by name on the thread that looked it up: the listing keeps the ranges in order up to
// the first one that stopped, which is what one thread going through the names in order would
// have kept.
struct LookupJob : Batch {
  int dir_fd = -1;
  const std::atomic<bool>* cancel = nullptr;
  ListLimits limits;
  std::chrono::steady_clock::time_point t0;
  std::atomic<TimeChecks> time_checks{TimeChecks::by_the_read};
  std::vector<std::unique_ptr<Range>> ranges;  // guarded by mu

  // Hands `names` (entry numbers from `first` on) over in ranges of `chunk`; the number of ranges.
  size_t hand_over(std::vector<Name>& names, size_t first, size_t chunk) {
    size_t made = 0;
    std::lock_guard lk(mu);
    for (size_t at = 0; at < names.size(); at += chunk, ++made) {
      auto r = std::make_unique<Range>();
      r->first = first + at;
      const auto from = names.begin() + static_cast<std::ptrdiff_t>(at);
      const auto to = names.begin() + static_cast<std::ptrdiff_t>(std::min(names.size(), at + chunk));
      r->names.assign(std::make_move_iterator(from), std::make_move_iterator(to));
      ranges.push_back(std::move(r));
      ++published;
    }
    names.clear();
    return made;
  }

  void run(size_t t) override {
    Range* r;
    {
      std::lock_guard lk(mu);
      r = ranges[t].get();
    }
    run_range(*r);
    std::sort(r->out.entries.begin(), r->out.entries.end(), by_name);
  }

  void run_range(Range& range) {
    ChunkOut& o = range.out;
    const uint32_t every = limits.check_every ? limits.check_every : 1;
    o.entries.reserve(range.names.size());
    posix::MountRoots mount_root(dir_fd, limits.retry_short ? &limits.retry_short : nullptr);
    for (size_t j = 0; j < range.names.size(); ++j) {
      if ((range.first + j) % every == 0) {
        if (cancel->load(std::memory_order_relaxed)) {
          o.stop = Stop::cancelled;
        } else if (time_checks.load(std::memory_order_relaxed) == TimeChecks::on &&
                   limits.now() - t0 > limits.time_limit) {
          o.stop = Stop::timed_out;
        }
        if (o.stop != Stop::none) return;
      }
      Name& n = range.names[j];
      Looked info;
      if (!look_up(dir_fd, n.name.c_str(), info)) {
        if (errno == ENOENT) continue;  // gone between the listing and the look-up
        // Names readable but not statable (a folder without search permission): keep the entry
        // with the kind the listing gave and size 0, and flag the folder, since its figures
        // are then short of the truth.
        o.entries.push_back(ListedEntry{std::move(n.name), 0, n.type == DT_DIR, false});
        o.unstatable = true;
        continue;
      }
      const unsigned kind = info.mode & S_IFMT;
      if (kind == S_IFDIR) {
        const bool reparse = mount_root(n.name.c_str(), info);
        o.entries.push_back(ListedEntry{std::move(n.name), 0, true, reparse});
        o.short_of_descriptors = o.short_of_descriptors || mount_root.ran_short();
      } else if (kind == S_IFLNK) {
        struct stat target;
        const bool to_dir = ::fstatat(dir_fd, n.name.c_str(), &target, AT_NO_AUTOMOUNT) == 0 && S_ISDIR(target.st_mode);
        o.entries.push_back(ListedEntry{std::move(n.name), to_dir ? 0 : info.size, to_dir, to_dir});
      } else {
        o.entries.push_back(ListedEntry{std::move(n.name), info.size, false, false});
      }
    }
  }
};

// The merge of sorted runs into one sorted list, in parts that any thread may take: the names
// are cut at splitters drawn from the runs, and each part merges the slices of every run that
// fall between two splitters into its own place of the output.
struct MergeJob : Batch {
  std::vector<std::vector<ListedEntry>*> runs;
  // Part p takes [cuts[p * runs.size() + r], cuts[(p + 1) * runs.size() + r]) of run r.
  std::vector<size_t> cuts;
  std::vector<size_t> offsets;  // where each part starts in the output
  ListedEntry* out = nullptr;

  // Cuts the runs in `parts` parts of about the same size.
  void plan(size_t parts) {
    const size_t k = runs.size();
    // Evenly spaced samples of every run, about four per part in all, sorted; the splitters are
    // evenly spaced among them.
    const size_t per_run = std::max<size_t>(1, 4 * parts / k);
    std::vector<std::string_view> samples;
    samples.reserve(k * per_run);
    for (const auto* run : runs) {
      for (size_t i = 1; i <= per_run && !run->empty(); ++i) {
        samples.push_back((*run)[i * run->size() / (per_run + 1)].name);
      }
    }
    std::sort(samples.begin(), samples.end());
    cuts.assign((parts + 1) * k, 0);
    for (size_t r = 0; r < k; ++r) cuts[parts * k + r] = runs[r]->size();
    for (size_t p = 1; p < parts; ++p) {
      const std::string_view splitter = samples[p * samples.size() / parts];
      for (size_t r = 0; r < k; ++r) {
        const auto& run = *runs[r];
        const auto at = std::lower_bound(run.begin() + static_cast<std::ptrdiff_t>(cuts[(p - 1) * k + r]), run.end(),
                                         splitter, [](const ListedEntry& e, std::string_view s) { return e.name < s; });
        cuts[p * k + r] = static_cast<size_t>(at - run.begin());
      }
    }
    offsets.assign(parts, 0);
    for (size_t p = 1; p < parts; ++p) {
      offsets[p] = offsets[p - 1];
      for (size_t r = 0; r < k; ++r) offsets[p] += cuts[p * k + r] - cuts[(p - 1) * k + r];
    }
    published = parts;
  }

  void run(size_t p) override {
    const size_t k = runs.size();
    struct Head {
      ListedEntry* at;
      ListedEntry* end;
    };
    std::vector<Head> heads;
    for (size_t r = 0; r < k; ++r) {
      ListedEntry* base = runs[r]->data();
      if (cuts[p * k + r] < cuts[(p + 1) * k + r]) heads.push_back({base + cuts[p * k + r], base + cuts[(p + 1) * k + r]});
    }
    // A heap of the runs by their next name, the smallest on top.
    const auto later = [](const Head& a, const Head& b) { return b.at->name < a.at->name; };
    std::make_heap(heads.begin(), heads.end(), later);
    ListedEntry* to = out + offsets[p];
    while (!heads.empty()) {
      std::pop_heap(heads.begin(), heads.end(), later);
      Head& h = heads.back();
      *to++ = std::move(*h.at++);
      if (h.at == h.end) {
        heads.pop_back();
      } else {
        std::push_heap(heads.begin(), heads.end(), later);
      }
    }
  }
};

// The process-wide look-up threads: four per core, at most 64, started on first use and never
// ended (detached scan threads may still post work while the process exits). A second set of as
// many runs the tasks nobody waits for (a walk's warming) below the priority of every other thread
// of the process: as batch threads (no preempting a running thread when they wake up) with a nice
// value of 5 (Linux keeps one per thread). They take the processors nobody else uses, and a
// share of the busy ones: work done ahead never holds up a worker or a listing's look-ups.
class LookupPool {
  static constexpr size_t kMaxTasks = 1 << 16;
  static constexpr int kBackgroundNice = 5;

 public:
  static LookupPool& get() {
    static LookupPool* pool = new LookupPool(false);
    return *pool;
  }
  static LookupPool& background() {
    static LookupPool* pool = new LookupPool(true);
    return *pool;
  }
  size_t size() const { return size_; }
  // Asks up to `helpers` pool threads to take tasks of `job` too.
  void help(const std::shared_ptr<Batch>& job, size_t helpers) {
    helpers = std::min(helpers, size_);
    if (helpers == 0) return;
    {
      std::lock_guard lk(mu_);
      start_threads();
      for (size_t i = 0; i < helpers; ++i) jobs_.push_back(job);
    }
    for (size_t i = 0; i < helpers; ++i) cv_.notify_one();  // as many as asked for, not all
  }
  // Queues a task that nobody waits for; false when the pool has no threads or is full.
  bool run(std::function<void()>& task) {
    {
      std::lock_guard lk(mu_);
      start_threads();
      if (size_ == 0 || tasks_.size() >= kMaxTasks) return false;
      tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
    return true;
  }

 private:
  explicit LookupPool(bool background) : background_(background) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    size_ = std::min<size_t>(64, 4 * static_cast<size_t>(cores));
  }
  void start_threads() {  // under mu_
    if (started_) return;
    started_ = true;
    for (size_t i = 0; i < size_; ++i) {
      try {
        std::thread([this] { run(); }).detach();
      } catch (const std::system_error&) {
        if (i == 0) size_ = 0;  // no helpers: every listing stays on its own thread
        break;
      }
    }
  }
  void run() {
    if (background_) {
      const sched_param param{};
      (void)::sched_setscheduler(0, SCHED_BATCH, &param);
      (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kBackgroundNice);
    }
    for (;;) {
      std::shared_ptr<Batch> job;
      std::function<void()> task;
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return !jobs_.empty() || !tasks_.empty(); });
        if (!jobs_.empty()) {  // a listing waits for these: they go first
          job = std::move(jobs_.front());
          jobs_.pop_front();
        } else {
          task = std::move(tasks_.front());
          tasks_.pop_front();
        }
      }
      if (job) {
        job->take();
      } else {
        task();
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Batch>> jobs_;
  std::deque<std::function<void()>> tasks_;
  size_t size_ = 0;
  bool started_ = false;
  const bool background_;
};

// Asks pool threads to take `tasks` more tasks of `job`.
void help_with(const std::shared_ptr<Batch>& job, size_t tasks) {
  if (tasks > 0) LookupPool::get().help(job, tasks);
}

// A directory read whose wall time exceeds this (plus a little per entry) may have waited for
// the disk. It did when the thread's count of blocks read has grown since it last looked (a
// read slowed down by a busy processor does not count): the look-ups that follow will wait for
// the disk too, so they are spread over many threads.
constexpr auto kColdRead = std::chrono::microseconds(100);
constexpr auto kWarmPerEntry = std::chrono::nanoseconds(500);

long thread_blocks_read() {
  struct rusage ru;
  return ::getrusage(RUSAGE_THREAD, &ru) == 0 ? ru.ru_inblock : 0;
}

bool thread_read_from_disk() {
  thread_local long last_inblock = -1;
  const long now = thread_blocks_read();
  const bool grown = last_inblock >= 0 && now > last_inblock;
  last_inblock = now;
  return grown;
}
// Chunks of a cold folder: this many threads' worth, of at least kMinColdChunk entries.
constexpr size_t kColdSpread = 16;
constexpr size_t kMinColdChunk = 32;
// A listing's sorted ranges are merged in at most this many parts.
constexpr size_t kMaxMergeParts = 64;
// A folder warmed ahead of its listing has at most this many of its entries looked up.
constexpr size_t kWarmEntries = 4096;

}  // namespace

int open_dir(const std::string& path, bool no_follow) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0);
  const int fd = ::open(path.c_str(), flags);
  if (fd >= 0 || errno != ENAMETOOLONG) return fd;
  return open_long(path, flags);
}

bool entry_exists(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno != ENAMETOOLONG) return false;
  // O_PATH needs what stat needs: search permission on the folders above, nothing on the item.
  const int fd = open_long(path, O_PATH | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void close_dir(int fd) {
  if (fd >= 0) ::close(fd);
}

ListEnd list_dir(const std::string& path, const std::atomic<bool>& cancel, const ListLimits& limits,
                 std::vector<ListedEntry>& out) {
  out.clear();
  const auto t0 = limits.now();
  const FdGuard dir(open_dir(path, limits.no_follow));
  if (dir.get() < 0) return ListEnd::denied;
  return list_open_dir(dir.get(), t0, cancel, limits, out);
}

namespace {

// open_dir_below without its answer on mount roots: -1 with EXDEV for a mount anywhere on the way.
int open_below_once(int base_fd, std::span<const std::string_view> names, const int* base_mount) {
  constexpr int kFinal = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  // One name (the common case: a subfolder below its open parent).
  if (names.size() == 1) {
    const std::string name(names[0]);
    return posix::open_same_mount(base_fd, name.c_str(), kFinal, base_mount);
  }
  if (!posix::openat2_refused()) {
    // Pieces of whole names shorter than PATH_MAX, each opened with one openat2 below the last.
    int cur = base_fd;
    size_t i = 0;
    std::string rel;
    while (i < names.size()) {
      rel.clear();
      size_t j = i;
      while (j < names.size() && (rel.empty() || rel.size() + 1 + names[j].size() < PATH_MAX)) {
        if (!rel.empty()) rel.push_back('/');
        rel.append(names[j]);
        ++j;
      }
      const bool last = j == names.size();
      const int next = posix::open_resolved(cur, rel.c_str(), last ? kFinal : O_PATH | O_DIRECTORY | O_CLOEXEC, kBeneath);
      const int err = errno;
      if (next < 0 && posix::openat2_refused()) {
        // No openat2 here after all: the rest name by name.
        const int fd = open_below_once(cur, names.subspan(i), base_mount);
        const int err2 = errno;
        if (cur != base_fd) ::close(cur);
        errno = err2;
        return fd;
      }
      if (cur != base_fd) ::close(cur);
      if (next < 0) {
        errno = err;
        return -1;
      }
      cur = next;
      i = j;
    }
    return cur;
  }
  // Name by name, then the mount of the folder reached against the base's: a walk that left the
  // base's mount anywhere on the way never comes back to it.
  const int fd = open_each(base_fd, names, kFinal);
  if (fd < 0) return -1;
  const int same = posix::on_same_mount(fd, base_fd, base_mount);
  if (same == 1) return fd;
  const int err = same < 0 ? errno : EXDEV;
  ::close(fd);
  errno = err;
  return -1;
}

}  // namespace

std::optional<int> folder_mount(int dir_fd) {
  int id = 0;
  if (!posix::mount_id_of(dir_fd, id)) return std::nullopt;
  return id;
}

int open_dir_below(int base_fd, std::span<const std::string_view> names, bool* mount_root,
                   std::optional<int> base_mount) {
  if (mount_root) *mount_root = false;
  if (names.empty()) return ::openat(base_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int* mount = base_mount ? &*base_mount : nullptr;
  const int fd = open_below_once(base_fd, names, mount);
  if (fd >= 0 || errno != EXDEV || !mount_root) return fd;
  // A mount on the way: the folder itself is the mount root when its parent is reached without one.
  if (names.size() == 1) {
    *mount_root = true;
  } else {
    const int parent = open_below_once(base_fd, names.first(names.size() - 1), mount);
    if (parent >= 0) {
      ::close(parent);
      *mount_root = true;
    }
  }
  errno = EXDEV;
  return -1;
}

std::optional<FolderId> folder_id(int dir_fd) {
  struct stat st;
  if (::fstat(dir_fd, &st) != 0) return std::nullopt;
  return FolderId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::optional<FolderIdentity> folder_identity(int dir_fd) {
  const std::optional<FolderId> id = folder_id(dir_fd);
  if (!id) return std::nullopt;
  FolderIdentity out;
  out.id = *id;
  (void)posix::file_handle_of(dir_fd, out.handle);
  int64_t sec = 0;
  uint32_t nsec = 0;
  if (posix::birth_time_of(dir_fd, sec, nsec)) out.born = std::make_pair(sec, nsec);
  return out;
}

ListEnd list_dir_below(const std::string& root, const ScannedRoot* scanned, std::span<const std::string_view> names,
                       const std::atomic<bool>& cancel, const ListLimits& limits, std::vector<ListedEntry>& out) {
  out.clear();
  const auto t0 = limits.now();
  const FdGuard top(open_dir(root, false));
  if (top.get() < 0) return ListEnd::denied;
  // Asked after the open: a root unmounted or removed before it has told the watch by now.
  if (scanned && scanned->watch && scanned->watch->watched()) {
    const std::optional<FolderId> now = folder_id(top.get());
    if (!now || *now != scanned->identity.id || scanned->watch->ended()) return ListEnd::denied;
  } else if (scanned) {
    const std::optional<FolderIdentity> now = folder_identity(top.get());
    if (!now || !same_folder(scanned->identity, *now)) return ListEnd::denied;
  }
  const FdGuard dir(open_dir_below(top.get(), names));
  if (dir.get() < 0) return ListEnd::denied;
  return list_open_dir(dir.get(), t0, cancel, limits, out);
}

size_t dir_handle_budget() {
  static const size_t budget = [] {
    // A quarter of what the process may still open, the rest left to everything else.
    const size_t b = std::min<size_t>(posix::descriptors_left(1024) / 4, 1024);
    // Grow the descriptor table once, now, to room for the budget: the kernel grows it by
    // doubling, and in a process with several threads each growth waits for an RCU grace period
    // while every thread that opens a file waits for it (a few per scan, milliseconds each).
    const int high = ::fcntl(0, F_DUPFD_CLOEXEC, static_cast<int>(b + 64));
    if (high >= 0) ::close(high);
    return b;
  }();
  return budget;
}

bool run_in_background(std::function<void()> task) { return LookupPool::background().run(task); }

bool warm_open_dir(int dir_fd, const std::function<bool()>& stop) {
  if (dir_fd < 0) return false;
  const long blocks_before = thread_blocks_read();
  alignas(8) char buf[16 * 1024];
  size_t looked = 0;
  for (bool more = true; more;) {
    if (stop()) break;
    const long got = ::syscall(SYS_getdents64, dir_fd, buf, sizeof buf);
    if (got <= 0) break;
    for (long off = 0; off < got; off += reinterpret_cast<const Dirent64*>(buf + off)->d_reclen) {
      const auto* d = reinterpret_cast<const Dirent64*>(buf + off);
      if (dot_or_dotdot(d->d_name)) continue;
      if (++looked > kWarmEntries || stop()) {
        more = false;
        break;
      }
      Looked info;
      (void)look_up(dir_fd, d->d_name, info);
    }
  }
  return thread_blocks_read() > blocks_before;
}

ListEnd list_open_dir(int dir_fd, std::chrono::steady_clock::time_point t0, const std::atomic<bool>& cancel,
                      const ListLimits& limits, std::vector<ListedEntry>& out, ListStats* stats) {
  out.clear();
  const uint32_t every = limits.check_every ? limits.check_every : 1;
  auto job = std::make_shared<LookupJob>();
  job->dir_fd = dir_fd;
  job->cancel = &cancel;
  job->limits = limits;
  job->t0 = t0;

  // Whether the directory read had to wait for the disk: asked once per listing, when the first
  // range is handed over or at the end of the read.
  const auto read_started = std::chrono::steady_clock::now();
  std::optional<bool> cold;
  auto read_was_cold = [&](size_t count) {
    if (!cold) {
      const auto read_time = std::chrono::steady_clock::now() - read_started;
      cold = read_time > kColdRead + kWarmPerEntry * static_cast<long>(count) && thread_read_from_disk();
      if (*cold && stats) stats->from_disk = true;
    }
    return *cold;
  };
  // A cold folder's look-ups are spread over many threads in small chunks, at least kMinColdChunk.
  auto cold_chunk = [&](size_t count) {
    return std::min<size_t>(std::max(kMinColdChunk, (count + kColdSpread - 1) / kColdSpread), limits.lookup_chunk);
  };

  // The directory read, checking at the same points as the look-ups will. In a folder of more
  // entries than lookup_chunk, the names are handed over in ranges as they come, so that the
  // look-ups run while the rest is read.
  ListEnd end = ListEnd::complete;
  alignas(8) char buf[64 * 1024];
  std::vector<Name> names;  // read and not yet handed over
  size_t count = 0;         // names read
  size_t handed = 0;        // ranges handed over
  size_t chunk = limits.lookup_chunk;
  for (bool more = true; more;) {
    const long n = ::syscall(SYS_getdents64, dir_fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      end = ListEnd::denied;
      break;
    }
    for (long off = 0; off < n;) {
      const auto* d = reinterpret_cast<const Dirent64*>(buf + off);
      off += d->d_reclen;
      if (count % every == 0) {
        if (cancel.load(std::memory_order_relaxed)) {
          job->finish();  // the ranges handed over stop at their next check
          return ListEnd::cancelled;
        }
        if (limits.now() - t0 > limits.time_limit) {
          end = ListEnd::timed_out;
          more = false;
          break;
        }
      }
      if (dot_or_dotdot(d->d_name)) continue;
      if (chunk > 0 && names.size() == chunk) {
        // On a cold disk in smaller ranges, growing with the entries read as they would for a
        // folder of that many.
        if (read_was_cold(count)) chunk = cold_chunk(count);
        const size_t made = job->hand_over(names, count - names.size(), chunk);
        handed += made;
        help_with(job, made);
      }
      names.push_back(Name{d->d_name, d->d_type});
      ++count;
    }
  }

  // The look-ups of the rest. After a timed-out read the names read so far are looked up
  // without a further time check (they are what the last check saw); the cancel checks stay.
  job->time_checks.store(end == ListEnd::timed_out ? TimeChecks::off : TimeChecks::on);
  size_t rest_chunk = names.empty() ? 1 : names.size();
  if (limits.lookup_chunk > 0 && names.size() > 1) {
    if (read_was_cold(count)) {
      rest_chunk = cold_chunk(count);
    } else if (handed) {
      rest_chunk = chunk;
    }
  }
  const size_t made = job->hand_over(names, count - names.size(), rest_chunk);
  help_with(job, made > 1 ? made - 1 : 0);
  job->finish();

  // The ranges in order, up to and including the first that stopped.
  bool unstatable = false;
  size_t kept = 0;
  auto merge = std::make_shared<MergeJob>();
  for (const auto& r : job->ranges) {
    ChunkOut& o = r->out;
    unstatable = unstatable || o.unstatable;
    if (stats && o.short_of_descriptors) stats->short_of_descriptors = true;
    if (o.stop == Stop::cancelled) return ListEnd::cancelled;
    kept += o.entries.size();
    merge->runs.push_back(&o.entries);
    if (o.stop == Stop::timed_out) {
      end = ListEnd::timed_out;
      break;
    }
  }
  if (merge->runs.size() == 1) {
    out = std::move(*merge->runs.front());
  } else if (kept > 0) {
    out.resize(kept);
    merge->out = out.data();
    merge->plan(std::min(merge->runs.size(), kMaxMergeParts));
    help_with(merge, merge->published - 1);
    merge->finish();
  }
  // Pool threads asked to help and not woken yet still hold the job: what it holds goes now.
  {
    std::lock_guard lk(job->mu);
    job->ranges.clear();
  }
  if (end == ListEnd::complete && unstatable) end = ListEnd::denied;
  return end;
}

std::string walk_root_form(std::string root) { return root; }

}  // namespace orv::platform
