#pragma once
// Single-instance guard: an flock'd lock file plus a path-based Unix socket beside it, in a folder
// only this user can reach. The first process holds both; a later one hands its command line over
// the socket and ends.
#include <functional>
#include <string>
#include <vector>

namespace orv::host {

struct HandOff {
  std::vector<std::string> args;  // the second launch's arguments (program path excluded)
  std::string cwd;                // its working folder
};

class SingleInstance {
 public:
  enum class Role { Primary, Secondary, Unguarded };

  SingleInstance() = default;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();

  // The folder for the guard files: $XDG_RUNTIME_DIR when it is an absolute folder, else
  // /tmp/<fallback>-<uid> (created 0700; refused unless it is ours, a real folder, and private).
  // Empty with `error` set when none can be had.
  static std::string runtime_dir(const std::string& fallback_name, std::string* error);

  // Takes the lock in `dir` for `identifier`. Primary: this process holds the lock and listens.
  // Secondary: another process holds it. Unguarded: the guard could not be set up (error()).
  Role acquire(const std::string& dir, const std::string& identifier);

  // Secondary: sends the hand-off to the primary, retrying the connection for up to
  // `timeout_ms` while the primary is still binding. True when the primary confirmed it.
  bool hand_over(const HandOff& h, int timeout_ms = 2000) const;

  // Primary: the listening socket (close-on-exec, non-blocking), for the event loop to watch.
  int listen_fd() const { return listen_fd_; }

  // Primary: accepts one waiting connection and reads its hand-off (size-capped, time-limited,
  // only from a peer of our own user id). False when nothing valid was read.
  bool accept_one(HandOff* out) const;

  // Gives the guard up: closes the socket and removes its file, then drops the lock. Used before a
  // restart, so the new process becomes the primary.
  void release();

  const std::string& error() const { return error_; }
  const std::string& socket_path() const { return sock_path_; }

 private:
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::string lock_path_, sock_path_, error_;
};

}  // namespace orv::host
