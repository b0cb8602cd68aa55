#pragma once
// Reading the direct entries of one folder.
//
// Entries come back sorted by name (bytewise), without "." and "..". Sizes are logical sizes
// (st_size). A folder entry is a "reparse-point folder" (counted, never entered) when it is a
// mount root, an untriggered automount point, or a symbolic link whose target is a folder. A
// symbolic link to anything else and every special file are plain file entries with their
// lstat size. An entry that vanishes between the listing and its stat is dropped.
//
// On Linux the names come from one directory read and each entry then costs one statx. A
// listing's look-ups are split in chunks when that pays: a huge folder (more entries than
// `ListLimits::lookup_chunk`) on the idle cores, handed over while the rest of its names are
// still read, and a folder whose directory read had to wait for the disk in small chunks, so
// that many look-ups are in flight at once. The chunks are taken by the listing thread and by a
// process-wide pool of look-up threads (four per core, at most 64); each chunk is sorted by the
// thread that looked it up, and the sorted chunks are merged in parts on the same pool. The
// result is the same as one thread's. Where statx is refused (ENOSYS or EPERM: old kernels,
// strict seccomp profiles) the process falls back to fstatat for good.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::platform {

struct ListedEntry {
  std::string name;  // raw bytes, as the filesystem holds them
  uint64_t size = 0;  // logical size; 0 for folders
  bool is_dir = false;
  bool is_reparse_dir = false;  // only when is_dir
};

enum class ListEnd { complete, denied, timed_out, cancelled };

struct ListLimits {
  // A listing that runs longer than this (strictly) stops with `timed_out`.
  std::chrono::steady_clock::duration time_limit = std::chrono::seconds(15);
  // The cancel flag and the clock are consulted when the number of entries read is a multiple
  // of this, before each further entry is handled (in the directory read and again in the
  // look-ups; a listing in chunks checks at the same entry positions, the clock only once the
  // read is over: chunks looked up while it goes on leave the time to the read's own checks).
  uint32_t check_every = 512;
  // A listing of more entries than this has its look-ups split in chunks of this many that
  // several threads take, each handed over as soon as its names are read; 0 keeps every
  // look-up on the listing thread.
  uint32_t lookup_chunk = 4096;
  // Open the folder itself with O_NOFOLLOW (folders below a scan root: a folder swapped for a
  // symbolic link during the scan is then not followed).
  bool no_follow = false;
  // Clock used for the time limit; tests inject their own.
  std::chrono::steady_clock::time_point (*now)() = &std::chrono::steady_clock::now;
  // Runs `attempt`, a look that opens descriptors for a moment (to tell where a subfolder is
  // mounted) and holds none once it has failed; a walk passes one that tries again when
  // descriptors ran short, once it has let some of its own go. Unset: one try.
  std::function<int(const std::function<int()>& attempt)> retry_short;
};

// Lists `path` into `out` (cleared first). Never throws for file-system reasons: every failure
// to open or to read the folder ends as `denied` (the entries read until then are kept). A
// folder whose names can be read but whose entries cannot be looked at (no search permission)
// keeps its entries, each with size 0, and is `denied` too.
// Paths longer than PATH_MAX are opened piece by piece with openat.
ListEnd list_dir(const std::string& path, const std::atomic<bool>& cancel, const ListLimits& limits,
                 std::vector<ListedEntry>& out);

struct ListStats {
  bool from_disk = false;  // the directory read waited for the disk: the cache is cold here
  // Where a subfolder is mounted could not be told for want of descriptors, even through
  // `ListLimits::retry_short`: it was told by its device, which may miss a bind mount. A walk
  // lists such a folder again once descriptors have come back.
  bool short_of_descriptors = false;
};

// The same for a folder that is already open (the descriptor stays open); `started` is the
// instant the listing began, for the time limit (`limits.no_follow` plays no part here).
ListEnd list_open_dir(int dir_fd, std::chrono::steady_clock::time_point started, const std::atomic<bool>& cancel,
                      const ListLimits& limits, std::vector<ListedEntry>& out, ListStats* stats = nullptr);

// Reads the entries of an open folder and looks them up, keeping nothing: on a cold disk a walk
// warms the folders it will list next this way, many at once, in the background. `stop` is asked
// before each read and each look-up, and ends the warming when it says so (the scan was
// cancelled or has ended). Does nothing where that does not pay (Windows) or for a descriptor
// below 0. True when it read from the disk.
bool warm_open_dir(int dir_fd, const std::function<bool()>& stop);

// Runs `task` on a process-wide pool of background threads (as many as the look-up pool has,
// below the priority of the process's other threads), nobody waiting for it; false (the task
// dropped) when the pool has no threads or too much queued already.
bool run_in_background(std::function<void()> task);

// Opens the folder reached from the open folder `base_fd` through the folders `names` (each one
// entry name, in order from the top), never following a symbolic link and never entering
// another mount on the way: openat2 with RESOLVE_NO_SYMLINKS and RESOLVE_NO_XDEV where the
// kernel has it, else openat with O_NOFOLLOW name by name and the mount of the folder reached
// against the base's. A folder swapped for a link fails with ELOOP or ENOTDIR; a mount on the
// way (one made at any time, an automount point too) fails with EXDEV, and `mount_root` (when
// given) then says whether the folder itself is the mount root. `base_mount`: the base's
// folder_mount, when the caller has it (it spares asking for it again). No length limit. -1
// with errno.
int open_dir_below(int base_fd, std::span<const std::string_view> names, bool* mount_root = nullptr,
                   std::optional<int> base_mount = std::nullopt);

// The id of the mount that the open folder lies on, where the system tells it (on Windows never).
std::optional<int> folder_mount(int dir_fd);

// What tells a folder from every other while it exists: its device and inode (on Windows the
// volume serial number and the file index).
struct FolderId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FolderId&) const = default;
};

// The identity of an open folder; nothing when the system cannot tell.
std::optional<FolderId> folder_id(int dir_fd);

// What tells a folder from every other, also from one made later in its place and given the same
// inode number: its device and inode, and beside them its file handle (name_to_handle_at; the
// handle carries the inode's generation) where the file system gives one, and its birth time
// where the system tells it. On Windows the volume serial number and the file index alone.
struct FolderIdentity {
  FolderId id;
  std::string handle;  // the handle's type and bytes; empty when none was given
  std::optional<std::pair<int64_t, uint32_t>> born;  // seconds and nanoseconds
};

// The identity of an open folder; nothing when the system cannot tell even its device and inode.
std::optional<FolderIdentity> folder_identity(int dir_fd);

// Whether `now` was taken of the very folder that `then` was: the same device and inode, and the
// same handle wherever `then` has one, else the same birth time wherever `then` has one. (An
// overlay file system gives a folder a new birth time when a write below it copies it up; its
// handle stays.)
bool same_folder(const FolderIdentity& then, const FolderIdentity& now);

class FolderWatch;

// A scan root as the scan opened it: what its path must still lead to for a folder below it to
// be listed again.
struct ScannedRoot {
  FolderIdentity identity;
  // What keeps the root (platform/folder_watch.h): the walk's descriptor while it runs, then a
  // watch for as long as this lives; null when there is none.
  std::shared_ptr<const FolderWatch> watch;
};

// Lists the folder reached from `root` (opened as given, a link included) through `names`, each
// step opened as open_dir_below does; a folder that cannot be reached that way (a link or a
// mount on the way) is `denied`. With `scanned`, `root` must still lead to the very folder the
// scan opened, else the listing is `denied` before anything below it is opened: while its watch
// keeps it, a folder of the same device and inode (its inode stays in memory, so no other folder
// can be given that number); once the watch has ended (the root removed, its file system
// unmounted), never again; where nothing keeps it, a folder that same_folder takes for it.
// Nothing stays open once it returns.
ListEnd list_dir_below(const std::string& root, const ScannedRoot* scanned, std::span<const std::string_view> names,
                       const std::atomic<bool>& cancel, const ListLimits& limits, std::vector<ListedEntry>& out);

// How many descriptors the walks of the process may hold at once beside the folders their
// workers list: folders kept open for their subfolders (which are then opened relative to them;
// the rest are reached from the root by their names) and folders opened ahead to warm them. A
// quarter of what RLIMIT_NOFILE leaves free at the first call (the descriptors the process holds
// then, inherited ones included, are not free), at most 1,024; the first call makes room for
// them in the process's descriptor table.
size_t dir_handle_budget();

// A place in that budget is taken before such a descriptor is kept or opened, and given back
// once it is closed. A folder may be kept open only while a quarter of the budget stays free for
// warm-ups; a warm-up may take any free place. False: no place now (the folder is then not kept,
// or not warmed).
enum class DirHandleUse : uint8_t { keep, warm };
bool take_dir_handle(DirHandleUse use);
void give_dir_handle();
// The places taken now.
size_t dir_handles_taken();
void close_dir(int fd);

// The form in which the scan engine walks a root. On Windows a bare drive (a display text of
// exactly two characters whose second is a colon, such as "C:") names the drive's current
// folder, so it is walked as the drive's root ("C:\"); any other root, and every root on
// POSIX, is walked as given.
std::string walk_root_form(std::string root);

// Opens a folder for reading (O_RDONLY|O_DIRECTORY|O_CLOEXEC, plus O_NOFOLLOW when asked),
// falling back to openat piece by piece when the path is longer than the system accepts.
// Returns the descriptor, or -1 with errno set.
int open_dir(const std::string& path, bool no_follow);

// Whether `path` names anything (a folder, a file, anything else), links followed: the
// metadata test of a scan root. A path longer than the system accepts is resolved piece by
// piece, as open_dir resolves it, so every root the walk can open passes.
bool entry_exists(const std::string& path);

}  // namespace orv::platform
