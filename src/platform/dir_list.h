#pragma once
// Reading the direct entries of one folder.
//
// Entries come back sorted by name (bytewise), without "." and "..". Sizes are logical sizes
// (st_size). A folder entry is a "reparse-point folder" (counted, never entered) when it is a
// mount root, an untriggered automount point, or a symbolic link whose target is a folder. A
// symbolic link to anything else and every special file are plain file entries with their
// lstat size. An entry that vanishes between the listing and its stat is dropped.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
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
  // The cancel flag and the clock are consulted when the number of kept entries is a multiple
  // of this, before each further entry is handled.
  uint32_t check_every = 512;
  // Open the folder itself with O_NOFOLLOW (folders below a scan root: a folder swapped for a
  // symbolic link during the scan is then not followed).
  bool no_follow = false;
  // Clock used for the time limit; tests inject their own.
  std::chrono::steady_clock::time_point (*now)() = &std::chrono::steady_clock::now;
};

// Lists `path` into `out` (cleared first). Never throws for file-system reasons: every failure
// to open or to read the folder ends as `denied` (the entries read until then are kept). A
// folder whose names can be read but whose entries cannot be looked at (no search permission)
// keeps its entries, each with size 0, and is `denied` too.
// Paths longer than PATH_MAX are opened piece by piece with openat.
ListEnd list_dir(const std::string& path, const std::atomic<bool>& cancel, const ListLimits& limits,
                 std::vector<ListedEntry>& out);

// The same for a folder that is already open (the descriptor stays open); `started` is the
// instant the listing began, for the time limit (`limits.no_follow` plays no part here).
ListEnd list_open_dir(int dir_fd, std::chrono::steady_clock::time_point started, const std::atomic<bool>& cancel,
                      const ListLimits& limits, std::vector<ListedEntry>& out);

// Opens the folder `name` inside the open folder `dir_fd`; -1 with errno set on failure.
int open_dir_at(int dir_fd, const std::string& name, bool no_follow);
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
