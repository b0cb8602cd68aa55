#include "host/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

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

bool write_all(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until the peer closes its side or a newline arrives, within the time limit.
bool read_line(int fd, std::string* out, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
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

}  // namespace

SingleInstance::~SingleInstance() {
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::string SingleInstance::runtime_dir(const std::string& fallback_name, std::string* error) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (xdg && xdg[0] == '/' && ::stat(xdg, &st) == 0 && S_ISDIR(st.st_mode)) return xdg;
  std::string dir = "/tmp/" + fallback_name + "-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    if (error) *error = "cannot create " + dir + ": " + std::strerror(errno);
    return {};
  }
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0) {
    if (error) *error = dir + " is not a private folder of this user";
    return {};
  }
  return dir;
}

SingleInstance::Role SingleInstance::acquire(const std::string& dir, const std::string& identifier) {
  lock_path_ = dir + "/" + identifier + ".lock";
  sock_path_ = dir + "/" + identifier + ".sock";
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

bool SingleInstance::hand_over(const HandOff& h, int timeout_ms) const {
  sockaddr_un addr{};
  if (!fill_addr(sock_path_, &addr)) return false;
  nlohmann::json j;
  j["args"] = h.args;
  j["cwd"] = h.cwd;
  std::string msg = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      bool ok = write_all(fd, msg);
      std::string reply;
      ok = ok && read_line(fd, &reply, 2000) && reply == "ok";
      ::close(fd);
      return ok;
    }
    ::close(fd);
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

bool SingleInstance::accept_one(HandOff* out) const {
  if (listen_fd_ < 0) return false;
  int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  bool ok = false;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid()) {
    std::string line;
    if (read_line(fd, &line, 1000)) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_object()) {
        HandOff h;
        if (auto a = j.find("args"); a != j.end() && a->is_array()) {
          for (auto& v : *a)
            if (v.is_string()) h.args.push_back(v.get<std::string>());
        }
        if (auto c = j.find("cwd"); c != j.end() && c->is_string()) h.cwd = c->get<std::string>();
        *out = std::move(h);
        ok = true;
        write_all(fd, "ok\n");
      }
    }
  }
  ::close(fd);
  return ok;
}

void SingleInstance::release() {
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
