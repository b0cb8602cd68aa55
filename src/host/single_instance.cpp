#include "host/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <list>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace orv::host {
namespace {

constexpr std::size_t kMaxMessage = 256 * 1024;

bool fill_addr(const std::string& path, sockaddr_un* a) {
  std::memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  if (path.size() >= sizeof a->sun_path) return false;
  std::memcpy(a->sun_path, path.c_str(), path.size() + 1);
  return true;
}

std::string socket_file(const std::string& dir, const std::string& identifier) {
  return dir + "/" + identifier + ".sock";
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, at least 0.
int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Sends all of `s` on a non-blocking socket, waiting for room until `deadline`.
bool write_all(int fd, const std::string& s, Clock::time_point deadline) {
  std::size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      int left = ms_left(deadline);
      if (left == 0) return false;
      if (::poll(&p, 1, left) < 0 && errno != EINTR) return false;
      continue;
    }
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until the peer closes its side or a newline arrives, until `deadline`.
bool read_line(int fd, std::string* out, Clock::time_point deadline) {
  char buf[4096];
  for (;;) {
    int left = ms_left(deadline);
    if (left == 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) return false;
    if (n == 0) return !out->empty();
    out->append(buf, static_cast<std::size_t>(n));
    if (out->size() > kMaxMessage) return false;
    auto nl = out->find('\n');
    if (nl != std::string::npos) {
      out->resize(nl);
      return true;
    }
  }
}

// The user id of the process at the other end of a connected Unix socket.
bool peer_uid(int fd, uid_t* uid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  *uid = cred.uid;
  return true;
}

bool same_user(int fd) {
  uid_t uid = 0;
  return peer_uid(fd, &uid) && uid == ::geteuid();
}

std::optional<HandOff> parse_hand_off(const std::string& line) {
  auto j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  HandOff h;
  if (auto a = j.find("args"); a != j.end() && a->is_array()) {
    for (auto& v : *a)
      if (v.is_string()) h.args.push_back(v.get<std::string>());
  }
  if (auto c = j.find("cwd"); c != j.end() && c->is_string()) h.cwd = c->get<std::string>();
  return h;
}

GSource* attach(GSource* src, GMainContext* ctx, GSourceFunc fn, gpointer data) {
  g_source_set_callback(src, fn, data, nullptr);
  g_source_attach(src, ctx);
  return src;
}

void drop_source(GSource*& src) {
  if (!src) return;
  g_source_destroy(src);
  g_source_unref(src);
  src = nullptr;
}

}  // namespace

// The primary's side of the socket, driven by the main context: the listening socket and each
// connected peer have a source of their own, so a peer that sends nothing costs nothing but its
// descriptor until its time limit ends it.
struct SingleInstance::Server {
  static constexpr std::size_t kMaxPeers = 16;

  struct Peer {
    Server* server = nullptr;
    int fd = -1;
    std::string buf;
    GSource* io = nullptr;
    GSource* timer = nullptr;
  };

  Server(int fd, std::function<void(const HandOff&)> cb, std::chrono::milliseconds lim)
      : listen_fd(fd), limit(lim), on_hand_off(std::move(cb)), ctx(g_main_context_ref_thread_default()) {
    listen_src = attach(g_unix_fd_source_new(listen_fd, G_IO_IN), ctx, G_SOURCE_FUNC(&Server::on_listen), this);
  }
  ~Server() {
    while (!peers.empty()) drop(peers.front().get());
    drop_source(listen_src);
    g_main_context_unref(ctx);
  }

  static gboolean on_listen(gint, GIOCondition cond, gpointer data) {
    auto* s = static_cast<Server*>(data);
    if (cond & (G_IO_ERR | G_IO_HUP | G_IO_NVAL)) {
      drop_source(s->listen_src);
      return G_SOURCE_REMOVE;
    }
    for (;;) {
      int fd = ::accept4(s->listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        break;  // nothing more waiting (or no descriptor left: the rest wait in the backlog)
      }
      if (!same_user(fd)) {
        ::close(fd);
        continue;
      }
      if (s->peers.size() >= kMaxPeers) s->drop(s->peers.front().get());
      auto p = std::make_unique<Peer>();
      p->server = s;
      p->fd = fd;
      p->io = attach(g_unix_fd_source_new(fd, G_IO_IN), s->ctx, G_SOURCE_FUNC(&Server::on_peer), p.get());
      p->timer = attach(g_timeout_source_new(static_cast<guint>(s->limit.count())), s->ctx, &Server::on_timeout,
                        p.get());
      s->peers.push_back(std::move(p));
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_timeout(gpointer data) {
    auto* p = static_cast<Peer*>(data);
    p->server->drop(p);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_peer(gint, GIOCondition, gpointer data) {
    auto* p = static_cast<Peer*>(data);
    Server* s = p->server;
    char chunk[4096];
    bool whole = false;
    for (;;) {
      ssize_t n = ::recv(p->fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
      if (n <= 0) {
        whole = n == 0 && !p->buf.empty();  // the peer closed its side after the message
        break;
      }
      std::size_t from = p->buf.size();
      p->buf.append(chunk, static_cast<std::size_t>(n));
      if (auto nl = p->buf.find('\n', from); nl != std::string::npos) {
        p->buf.resize(nl);
        whole = true;
        break;
      }
      if (p->buf.size() > kMaxMessage) break;
    }
    std::optional<HandOff> h;
    if (whole) h = parse_hand_off(p->buf);
    if (h) (void)::send(p->fd, "ok\n", 3, MSG_NOSIGNAL | MSG_DONTWAIT);
    s->drop(p);
    if (h && s->on_hand_off) {
      // The callback may give the guard up (a restart), which ends this server: nothing of it
      // is touched after the call.
      auto cb = s->on_hand_off;
      cb(*h);
    }
    return G_SOURCE_REMOVE;
  }

  void drop(Peer* p) {
    drop_source(p->io);
    drop_source(p->timer);
    ::close(p->fd);
    for (auto it = peers.begin(); it != peers.end(); ++it) {
      if (it->get() == p) {
        peers.erase(it);
        break;
      }
    }
  }

  int listen_fd;
  std::chrono::milliseconds limit;
  std::function<void(const HandOff&)> on_hand_off;
  GMainContext* ctx;
  GSource* listen_src = nullptr;
  std::list<std::unique_ptr<Peer>> peers;
};

SingleInstance::SingleInstance() = default;

SingleInstance::~SingleInstance() {
  server_.reset();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

namespace {

// `dir` as a folder for the guard files: made (0700) when missing, then taken only when it is a
// real folder (not a link) of this user that nobody else may enter. Else false with the reason.
bool private_folder(const std::string& dir, std::string* why) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *why = "cannot create " + dir + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    *why = dir + " is not a private folder of this user";
    return false;
  }
  return true;
}

// The user's cache folder: $XDG_CACHE_HOME when absolute, else <home>/.cache (home from $HOME, or
// the password database when that is unset). Empty when there is no home.
std::string user_cache_dir() {
  if (const char* c = std::getenv("XDG_CACHE_HOME"); c && c[0] == '/') return c;
  std::string home;
  if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
    home = h;
  } else {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
      home = found->pw_dir;
  }
  return home.empty() ? std::string() : home + "/.cache";
}

}  // namespace

std::string SingleInstance::runtime_dir(const std::string& fallback_name, const std::string& identifier,
                                        std::string* error) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  sockaddr_un addr{};
  // A folder whose socket path would not fit leaves no guard at all: the private fallback serves.
  if (xdg && xdg[0] == '/' && fill_addr(socket_file(xdg, identifier), &addr) && ::stat(xdg, &st) == 0 &&
      S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700)
    return xdg;
  const std::string leaf = fallback_name + "-" + std::to_string(::geteuid());
  std::string why_tmp, why_cache;
  std::string dir = "/tmp/" + leaf;
  if (private_folder(dir, &why_tmp)) return dir;
  // Any user can make that name in /tmp before us (a folder of theirs, a link). Below our own cache
  // folder nobody else can: it serves when the cache folder is ours, writable by nobody else and
  // short enough for the socket's path.
  const std::string cache = user_cache_dir();
  dir = cache + "/" + leaf;
  if (cache.empty()) {
    why_cache = "no home folder";
  } else if (!fill_addr(socket_file(dir, identifier), &addr)) {
    why_cache = dir + " is too long for a socket's path";
  } else if (g_mkdir_with_parents(cache.c_str(), 0700) != 0 || ::stat(cache.c_str(), &st) != 0) {
    why_cache = "cannot create " + cache + ": " + std::strerror(errno);
  } else if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
    why_cache = cache + " is not a folder of this user that only this user can write";
  } else if (private_folder(dir, &why_cache)) {
    return dir;
  }
  if (error) *error = why_tmp + "; " + why_cache;
  return {};
}

SingleInstance::Role SingleInstance::acquire(const std::string& dir, const std::string& identifier) {
  lock_path_ = dir + "/" + identifier + ".lock";
  sock_path_ = socket_file(dir, identifier);
  sockaddr_un addr{};
  if (!fill_addr(sock_path_, &addr)) {
    error_ = "socket path too long: " + sock_path_;
    return Role::Unguarded;
  }
  lock_fd_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ < 0) {
    error_ = "cannot open " + lock_path_ + ": " + std::strerror(errno);
    return Role::Unguarded;
  }
  while (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int e = errno;
    ::close(lock_fd_);
    lock_fd_ = -1;
    if (e == EWOULDBLOCK) return Role::Secondary;
    error_ = "cannot lock " + lock_path_ + ": " + std::strerror(e);
    return Role::Unguarded;
  }
  // We hold the lock: any socket file left is stale.
  ::unlink(sock_path_.c_str());
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 8) != 0) {
    error_ = "cannot listen on " + sock_path_ + ": " + std::strerror(errno);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    // Still the only instance (we keep the lock); later launches simply cannot hand over.
    return Role::Primary;
  }
  ::chmod(sock_path_.c_str(), 0600);
  return Role::Primary;
}

bool SingleInstance::hand_over(const HandOff& h, int timeout_ms, std::string* why) const {
  auto fail = [why](std::string text) {
    if (why) *why = std::move(text);
    return false;
  };
  sockaddr_un addr{};
  if (sock_path_.empty() || !fill_addr(sock_path_, &addr)) return fail("no socket to reach");
  nlohmann::json j;
  j["args"] = h.args;
  j["cwd"] = h.cwd;
  std::string msg = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // One deadline for the whole exchange: a primary that is still binding is retried, and one that
  // never accepts, never reads or never answers ends the wait all the same.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0);
  const std::string limit = " within " + std::to_string(timeout_ms) + " ms";
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(std::string("no socket: ") + std::strerror(errno));
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int e = rc == 0 ? 0 : errno;
    if (e == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      socklen_t len = sizeof e;
      if (::poll(&p, 1, ms_left(deadline)) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len) == 0)
        rc = e == 0 ? 0 : -1;
      else
        e = ETIMEDOUT;
    }
    if (rc == 0) {
      // Our arguments and working folder go only to a listener of our own user id.
      if (!same_user(fd)) {
        ::close(fd);
        return fail(sock_path_ + " is served by another user");
      }
      std::string reply;
      bool sent = write_all(fd, msg, deadline);
      bool answered = sent && read_line(fd, &reply, deadline);
      ::close(fd);
      if (answered && reply == "ok") return true;
      return fail(!sent ? "it took no hand-over" + limit
                        : answered ? std::string("its answer was no confirmation") : "no answer" + limit);
    }
    ::close(fd);
    if (Clock::now() >= deadline)
      return fail("no connection to " + sock_path_ + limit + ": " + std::strerror(e));
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(25, std::max(1, ms_left(deadline)))));
  }
}

void SingleInstance::serve(std::function<void(const HandOff&)> on_hand_off, std::chrono::milliseconds peer_limit) {
  if (listen_fd_ < 0) return;
  if (peer_limit.count() < 1) peer_limit = std::chrono::milliseconds(1);
  if (server_) {
    server_->on_hand_off = std::move(on_hand_off);
    server_->limit = peer_limit;
    return;
  }
  server_ = std::make_unique<Server>(listen_fd_, std::move(on_hand_off), peer_limit);
}

void SingleInstance::release() {
  server_.reset();  // its sources must not outlive the descriptor they watch
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    ::unlink(sock_path_.c_str());
  }
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

}  // namespace orv::host
