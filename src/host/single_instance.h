#pragma once
// Single-instance guard: an flock'd lock file plus a path-based Unix socket beside it, in a folder
// only this user can reach. The first process holds both; a later one hands its command line over
// the socket and ends.
#include <chrono>
#include <functional>
#include <memory>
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

  SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();

  // The folder for the guard files of `identifier`: $XDG_RUNTIME_DIR when it is an absolute path
  // to a folder of this user with mode 0700 and short enough for the socket's path, else
  // /tmp/<fallback>-<uid>. That one is created 0700 and taken only when it is ours, a real folder
  // and private; as any user can make that name first, <cache>/<fallback>-<uid> below the user's
  // own cache folder ($XDG_CACHE_HOME or ~/.cache, which must be ours and writable by nobody else)
  // serves then, under the same rules. Empty with `error` set when none can be had.
  static std::string runtime_dir(const std::string& fallback_name, const std::string& identifier,
                                 std::string* error);

  // Takes the lock in `dir` for `identifier`. Primary: this process holds the lock and listens.
  // Secondary: another process holds it. Unguarded: the guard could not be set up (error()).
  Role acquire(const std::string& dir, const std::string& identifier);

  // Secondary: sends the hand-off to the primary and waits for its confirmation, all within
  // `timeout_ms`: the connection is retried while the primary is still binding, and a listener
  // that never accepts, never reads or never answers ends the wait at the same deadline. Nothing
  // is sent to a listener of another user id. True when the primary confirmed it; else false,
  // with the reason in `why` when given.
  bool hand_over(const HandOff& h, int timeout_ms = kHandOverLimitMs, std::string* why = nullptr) const;

  // How long a second launch waits for the running instance by default.
  static constexpr int kHandOverLimitMs = 5000;

  // Primary: the listening socket (close-on-exec, non-blocking).
  int listen_fd() const { return listen_fd_; }

  // Primary: serves the socket on the thread-default GLib main context without ever blocking it.
  // Connections from other user ids are closed at once; each peer is read as its bytes arrive and
  // dropped when it has not sent a whole hand-off within `peer_limit` (at most a few peers are
  // kept; a new one pushes out the oldest). `on_hand_off` runs on that context's thread after the
  // peer got its confirmation. Calling it again replaces the callback.
  void serve(std::function<void(const HandOff&)> on_hand_off,
             std::chrono::milliseconds peer_limit = std::chrono::milliseconds(1000));

  // Gives the guard up: stops serving, closes the socket and removes its file, then drops the
  // lock. Used before a restart, so the new process becomes the primary.
  void release();

  const std::string& error() const { return error_; }
  const std::string& socket_path() const { return sock_path_; }

 private:
  struct Server;
  std::unique_ptr<Server> server_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::string lock_path_, sock_path_, error_;
};

}  // namespace orv::host
