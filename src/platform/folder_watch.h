#pragma once
// A watch that keeps a folder's inode in memory once nothing holds the folder open any more, and
// that learns when the folder goes.

#include <memory>
#include <mutex>

namespace orv::platform {

class FolderWatch {
 public:
  // A watch for a folder that its maker holds open for now (the walk holds its root while it
  // runs): until watch_from is called, the open descriptor is what keeps the folder.
  FolderWatch() = default;
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;
  ~FolderWatch();

  // Puts the watch on the open folder `dir_fd`, the very folder the descriptor names whatever
  // its path leads to by now, just before its holder closes it. From then on the watch keeps
  // the folder's inode in memory, so its number, its file handle and a FUSE daemon's node for it
  // stay what they are (a file system that numbers its inodes in memory, as FAT and FUSE do,
  // would otherwise give them anew once it has forgotten the folder), while its file system can
  // still be unmounted; the watch ends when the folder is removed or its file system unmounted.
  // Where no watch can be had (no inotify, its instances used up, no /proc; always on Windows)
  // the folder is no longer kept. Only the first call counts. Each watch stands on its own: two
  // watches on one folder never end each other.
  void watch_from(int dir_fd);

  // Whether the watch tells of the folder: it has kept the folder from the start (its holder's
  // descriptor, then the watch), whether the watch has ended since or not. False once no watch
  // could be had.
  bool watched() const;

  // Whether the folder has gone since it was kept: removed, or its file system unmounted. Once
  // true it stays true, also when a file system comes back at the folder's path.
  bool ended() const;

 private:
  enum class State { held, watching, unwatched, ended };
  mutable std::mutex mu_;
  mutable State state_ = State::held;
  int fd_ = -1;  // the inotify instance while watching
};

}  // namespace orv::platform
