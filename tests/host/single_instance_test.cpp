// The single-instance guard: hand-over between two guards, the primary serving its socket on a
// GLib main context, and the folder and listener it is willing to trust.
#include <glib.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "host/single_instance.h"

using namespace orv::host;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr uid_t kNobody = 65534;

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/orv-host-test-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

// Dispatches whatever the default main context has ready, as the program's event loop would.
void pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Turns the default main context until `done` holds or `limit` has passed.
void spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (pump(); !done() && std::chrono::steady_clock::now() < end; pump()) std::this_thread::sleep_for(1ms);
}

int connect_to(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when the primary has closed this connection (EOF), false while it is still open.
bool closed_by_primary(int fd) {
  char c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

// Drops this (forked) process to the unprivileged user.
bool become_nobody() {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
         ::setresuid(kNobody, kNobody, kNobody) == 0;
}

struct EnvVar {
  std::string name, saved;
  bool had;
  explicit EnvVar(const char* n) : name(n), had(std::getenv(n) != nullptr) {
    if (had) saved = std::getenv(n);
  }
  ~EnvVar() {
    if (had)
      ::setenv(name.c_str(), saved.c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
};

}  // namespace

TEST(SingleInstance, SecondGuardHandsOverToTheFirst) {
  TempDir dir;
  SingleInstance first;
  ASSERT_EQ(first.acquire(dir.path, "com.orv.test"), SingleInstance::Role::Primary) << first.error();
  ASSERT_GE(first.listen_fd(), 0);
  struct stat st {};
  ASSERT_EQ(::stat(first.socket_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  std::vector<HandOff> got;
  first.serve([&](const HandOff& h) { got.push_back(h); });

  SingleInstance second;
  ASSERT_EQ(second.acquire(dir.path, "com.orv.test"), SingleInstance::Role::Secondary);
  HandOff sent{{"/data/\xff\xfe", "--autoscan", "x"}, "/home/u"};
  auto confirmed = std::async(std::launch::async, [&] { return second.hand_over(sent, 2000); });
  spin_until([&] { return confirmed.wait_for(0s) == std::future_status::ready; });
  EXPECT_TRUE(confirmed.get());
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].args.size(), 3u);
  EXPECT_EQ(got[0].args[1], "--autoscan");
  EXPECT_EQ(got[0].args[0], "/data/\xEF\xBF\xBD\xEF\xBF\xBD");  // carried as valid text
  EXPECT_EQ(got[0].cwd, "/home/u");
}

TEST(SingleInstance, SilentPeersDoNotHoldUpARealHandOver) {
  // Peers that connect and send nothing stay connected the whole time (their limit is far away);
  // a real second launch is still confirmed. More silent peers than the primary keeps push out
  // the oldest ones instead of the newcomer.
  for (int silent_count : {6, 40}) {
    SCOPED_TRACE(silent_count);
    TempDir dir;
    SingleInstance primary;
    ASSERT_EQ(primary.acquire(dir.path, "id"), SingleInstance::Role::Primary);
    int handed = 0;
    primary.serve([&](const HandOff& h) { handed += h.cwd == "/real" ? 1 : 100; }, 60s);
    // They arrive in bursts (the listen backlog holds a few); the last burst is still waiting in
    // the backlog, ahead of the real launch, when that one connects.
    std::vector<int> silent;
    for (int i = 0; i < silent_count; ++i) {
      if (i > 0 && i % 6 == 0) pump();
      int fd = connect_to(primary.socket_path());
      ASSERT_GE(fd, 0);
      silent.push_back(fd);
    }
    SingleInstance second;
    ASSERT_EQ(second.acquire(dir.path, "id"), SingleInstance::Role::Secondary);
    auto confirmed = std::async(std::launch::async, [&] { return second.hand_over(HandOff{{"a"}, "/real"}, 2000); });
    spin_until([&] { return confirmed.wait_for(0s) == std::future_status::ready; });
    EXPECT_TRUE(confirmed.get());
    EXPECT_EQ(handed, 1);
    EXPECT_FALSE(closed_by_primary(silent.back())) << "a silent peer within its limit is kept";
    for (int fd : silent) ::close(fd);
  }
}

TEST(SingleInstance, PeersAreDroppedAtTheirLimitOrOnGarbage) {
  TempDir dir;
  SingleInstance primary;
  ASSERT_EQ(primary.acquire(dir.path, "id"), SingleInstance::Role::Primary);
  int handed = 0;
  primary.serve([&](const HandOff&) { ++handed; }, 100ms);
  int silent = connect_to(primary.socket_path());
  int partial = connect_to(primary.socket_path());
  int garbage = connect_to(primary.socket_path());
  ASSERT_TRUE(silent >= 0 && partial >= 0 && garbage >= 0);
  ASSERT_EQ(::send(partial, "{\"args\":[", 9, 0), 9);
  ASSERT_EQ(::send(garbage, "not json\n", 9, 0), 9);
  spin_until([&] { return closed_by_primary(silent) && closed_by_primary(partial) && closed_by_primary(garbage); });
  EXPECT_TRUE(closed_by_primary(silent));
  EXPECT_TRUE(closed_by_primary(partial)) << "half a message is dropped at the limit";
  EXPECT_TRUE(closed_by_primary(garbage));
  EXPECT_EQ(handed, 0);
  for (int fd : {silent, partial, garbage}) ::close(fd);

  // After a release nothing is served and the socket file is gone.
  primary.release();
  EXPECT_FALSE(fs::exists(primary.socket_path()));
  pump();
}

TEST(SingleInstance, ReleaseLetsANewPrimaryInAndStaleSocketsAreReplaced) {
  TempDir dir;
  {
    SingleInstance a;
    ASSERT_EQ(a.acquire(dir.path, "id"), SingleInstance::Role::Primary);
    a.serve([](const HandOff&) {});
    a.release();
    EXPECT_FALSE(fs::exists(a.socket_path()));
    SingleInstance b;
    ASSERT_EQ(b.acquire(dir.path, "id"), SingleInstance::Role::Primary);
  }
  // A primary killed hard leaves its socket file behind; the next one takes over.
  pid_t pid = ::fork();
  if (pid == 0) {
    SingleInstance c;
    ::_exit(c.acquire(dir.path, "id") == SingleInstance::Role::Primary ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(fs::exists(dir.path / "id.sock"));
  SingleInstance d;
  EXPECT_EQ(d.acquire(dir.path, "id"), SingleInstance::Role::Primary);
  SingleInstance e;
  EXPECT_EQ(e.acquire(dir.path, "id"), SingleInstance::Role::Secondary);
  EXPECT_FALSE(SingleInstance().hand_over(HandOff{}, 50));  // no socket path set: nothing to reach
}

namespace {

// What sits on the socket path while the instance lock is held.
enum class Listener { None, NeverAccepts, NeverReads, NeverAnswers, AnswersNo };

struct Outcome {
  bool ended = false;  // false: the hand-over was still waiting when the test gave up on it
  bool confirmed = false;
  std::string why;
};

// Runs `guard.hand_over` in a child process, so that one that never returns is seen (and ended)
// instead of holding the test up.
Outcome hand_over_in_child(const SingleInstance& guard, const HandOff& h, int timeout_ms) {
  int out[2];
  if (::pipe(out) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    std::string why;
    std::string report = guard.hand_over(h, timeout_ms, &why) ? "1" : "0";
    report += why;
    (void)!::write(out[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(out[1]);
  Outcome o;
  std::string got;
  auto end = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    pollfd p{out[0], POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, left) != 1) break;
    char buf[512];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) {
      o.ended = !got.empty();
      break;
    }
    got.append(buf, static_cast<std::size_t>(n));
  }
  if (!o.ended) ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(out[0]);
  if (o.ended) {
    o.confirmed = got[0] == '1';
    o.why = got.substr(1);
  }
  return o;
}

}  // namespace

TEST(SingleInstance, AHandOverThatReachesNobodyEndsAtItsDeadline) {
  // The lock is held by another open file description, and whatever holds the socket path never
  // confirms: the later launch gives up within its limit, says why, and never hangs. The large
  // hand-off is more than the socket's buffer takes from a peer that does not read.
  const HandOff small{{"/data"}, "/home/u"};
  const HandOff large{{std::string(4 << 20, 'x')}, "/home/u"};
  struct Case {
    const char* what;
    Listener listener;
    const HandOff& h;
    const char* why;
  } cases[] = {
      {"nobody listens", Listener::None, small, "no connection to "},
      {"a listener that never accepts, its queue full", Listener::NeverAccepts, small, "no connection to "},
      {"a listener that accepts and never reads", Listener::NeverReads, large, "it took no hand-over within 300 ms"},
      {"a listener that reads and never answers", Listener::NeverAnswers, small, "no answer within 300 ms"},
      {"a listener that answers no", Listener::AnswersNo, small, "its answer was no confirmation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    int lock = ::open((dir.path / "id.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    SingleInstance later;
    ASSERT_EQ(later.acquire(dir.path, "id"), SingleInstance::Role::Secondary);

    int l = -1, stop[2] = {-1, -1};
    std::vector<int> queued;
    std::thread server;
    if (c.listener != Listener::None) {
      l = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::strncpy(a.sun_path, later.socket_path().c_str(), sizeof a.sun_path - 1);
      ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
      ASSERT_EQ(::listen(l, 0), 0);
    }
    if (c.listener == Listener::NeverAccepts) {
      // Connections nobody accepts, until the queue takes no more.
      for (int i = 0; i < 64; ++i) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, later.socket_path().c_str(), sizeof a.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
          ASSERT_EQ(errno, EAGAIN);
          ::close(fd);
          break;
        }
        queued.push_back(fd);
      }
      ASSERT_FALSE(queued.empty());
    } else if (c.listener != Listener::None) {
      ASSERT_EQ(::pipe(stop), 0);
      server = std::thread([&, mode = c.listener] {
        pollfd w[2] = {{l, POLLIN, 0}, {stop[0], POLLIN, 0}};
        if (::poll(w, 2, -1) < 1 || !(w[0].revents & POLLIN)) return;
        int peer = ::accept(l, nullptr, nullptr);
        std::string got;
        for (;;) {
          pollfd p[2] = {{peer, static_cast<short>(mode == Listener::NeverReads ? 0 : POLLIN), 0}, {stop[0], POLLIN, 0}};
          if (::poll(p, 2, -1) < 1 || (p[1].revents & POLLIN)) break;
          char buf[4096];
          ssize_t n = ::read(peer, buf, sizeof buf);
          if (n <= 0) break;
          got.append(buf, static_cast<std::size_t>(n));
          if (mode == Listener::AnswersNo && got.find('\n') != std::string::npos) {
            (void)!::write(peer, "no\n", 3);
            got.clear();
          }
        }
        ::close(peer);
      });
    }

    Outcome o = hand_over_in_child(later, c.h, 300);
    EXPECT_TRUE(o.ended) << "the hand-over was still waiting after 20 s";
    EXPECT_FALSE(o.confirmed);
    EXPECT_NE(o.why.find(c.why), std::string::npos) << o.why;

    if (server.joinable()) {
      (void)!::write(stop[1], "s", 1);
      server.join();
    }
    for (int fd : queued) ::close(fd);
    for (int fd : {l, stop[0], stop[1], lock})
      if (fd >= 0) ::close(fd);
  }
}

TEST(SingleInstance, HandOverIsRefusedToAListenerOfAnotherUser) {
  // A process of another user sits on the socket path and would confirm anything; a second
  // launch must not send it our arguments and working folder.
  TempDir dir;
  ASSERT_EQ(::chown(dir.path.c_str(), kNobody, kNobody), 0);
  int lock = ::open((dir.path / "id.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  int ready[2], report[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(report), 0);
  std::string sock = (dir.path / "id.sock").string();
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!become_nobody()) ::_exit(3);
    int l = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, sock.c_str(), sizeof a.sun_path - 1);
    if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 4) != 0) ::_exit(4);
    ::chmod(sock.c_str(), 0666);
    (void)!::write(ready[1], "r", 1);
    pollfd p{l, POLLIN, 0};
    std::string got;
    if (::poll(&p, 1, 5000) == 1) {
      int c = ::accept(l, nullptr, nullptr);
      char buf[4096];
      pollfd q{c, POLLIN, 0};
      for (ssize_t n; ::poll(&q, 1, 2000) == 1 && (n = ::read(c, buf, sizeof buf)) > 0;) {
        got.append(buf, static_cast<std::size_t>(n));
        if (got.find('\n') != std::string::npos) (void)!::write(c, "ok\n", 3);
      }
    }
    std::string n = std::to_string(got.size());
    (void)!::write(report[1], n.data(), n.size());
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(report[1]);
  char r;
  ASSERT_EQ(::read(ready[0], &r, 1), 1) << "the other user's listener did not start";
  SingleInstance s;
  ASSERT_EQ(s.acquire(dir.path, "id"), SingleInstance::Role::Secondary);
  EXPECT_FALSE(s.hand_over(HandOff{{"--autoscan", "/secret"}, "/home/u"}, 500));
  char buf[32] = {};
  ssize_t n = ::read(report[0], buf, sizeof buf - 1);
  int st = 0;
  ::waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the child could not drop to uid 65534";
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "0") << "bytes the other user received";
  ::close(ready[0]);
  ::close(report[0]);
  ::close(lock);
}

TEST(SingleInstance, RuntimeFolderMustBeOursAndPrivate) {
  EnvVar keep("XDG_RUNTIME_DIR");
  std::string name = "orv-fallback-test-" + std::to_string(::getpid());
  std::string fallback = "/tmp/" + name + "-" + std::to_string(::geteuid());
  const std::string id = "com.orv.analyzer";
  // A socket's path holds at most 107 bytes: "/com.orv.analyzer.sock" leaves 85 for the folder.
  const std::size_t kLongest = sizeof(sockaddr_un{}.sun_path) - 1 - (id.size() + 6);
  struct Case {
    const char* what;
    uid_t owner;
    mode_t mode;
    std::size_t path_length;  // 0: the temporary folder itself
    bool taken;
  } cases[] = {
      {"ours, 0700", ::geteuid(), 0700, 0, true},
      {"another user's, 0700", kNobody, 0700, 0, false},
      {"ours, 0755", ::geteuid(), 0755, 0, false},
      {"ours, 0770", ::geteuid(), 0770, 0, false},
      {"ours, 0700, as long as a socket's path allows", ::geteuid(), 0700, kLongest, true},
      {"ours, 0700, too long for a socket's path", ::geteuid(), 0700, kLongest + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    fs::path dir = tmp.path;
    if (c.path_length) {
      ASSERT_GT(c.path_length, dir.string().size() + 1);
      dir /= std::string(c.path_length - dir.string().size() - 1, 'r');
      ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
      ASSERT_EQ(dir.string().size(), c.path_length);
    }
    ASSERT_EQ(::chown(dir.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    std::string err;
    const std::string got = SingleInstance::runtime_dir(name, id, &err);
    EXPECT_EQ(got, c.taken ? dir.string() : fallback) << err;
    // Whichever folder it is, the guard can be set up in it.
    SingleInstance guard;
    EXPECT_EQ(guard.acquire(got, id), SingleInstance::Role::Primary) << guard.error();
  }
  ::setenv("XDG_RUNTIME_DIR", "relative/run", 1);
  std::string err;
  EXPECT_EQ(SingleInstance::runtime_dir(name, id, &err), fallback);
  fs::remove_all(fallback);
}

TEST(SingleInstance, AFallbackInTmpTakenByAnotherUserLeavesTheGuardBelowTheCache) {
  // Any user can make /tmp/<name>-<uid> first. Whatever stands there that is not a private folder
  // of ours, the guard goes below our own cache folder and still holds: of two guards in the
  // folder given, the second finds the first.
  EnvVar keep_run("XDG_RUNTIME_DIR"), keep_cache("XDG_CACHE_HOME");
  ::unsetenv("XDG_RUNTIME_DIR");
  const std::string name = "orv-fallback-test-" + std::to_string(::getpid());
  const std::string leaf = name + "-" + std::to_string(::geteuid());
  const std::string tmp = "/tmp/" + leaf;
  const std::string id = "com.orv.analyzer";
  struct Case {
    const char* what;
    std::function<void()> make;  // what stands at /tmp/<name>-<uid>
    bool tmp_taken;
  } cases[] = {
      {"nothing: made as ours", [] {}, true},
      {"a private folder of ours", [&] { ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0); }, true},
      {"a folder of ours others may enter", [&] { ASSERT_EQ(::mkdir(tmp.c_str(), 0755), 0); }, false},
      {"another user's private folder",
       [&] {
         ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
         ASSERT_EQ(::chown(tmp.c_str(), kNobody, kNobody), 0);
       },
       false},
      {"another user's open folder",
       [&] {
         ASSERT_EQ(::mkdir(tmp.c_str(), 0777), 0);
         ASSERT_EQ(::chmod(tmp.c_str(), 0777), 0);
         ASSERT_EQ(::chown(tmp.c_str(), kNobody, kNobody), 0);
       },
       false},
      {"a link to a private folder of ours",
       [&] {
         fs::create_directory(tmp + "-target");
         ASSERT_EQ(::chmod((tmp + "-target").c_str(), 0700), 0);
         fs::create_symlink(tmp + "-target", tmp);
       },
       false},
      {"a dangling link", [&] { fs::create_symlink("/nonexistent/orv", tmp); }, false},
      {"a file", [&] { ASSERT_EQ(::close(::open(tmp.c_str(), O_CREAT | O_WRONLY, 0600)), 0); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir cache;  // 0700, ours
    ::setenv("XDG_CACHE_HOME", (cache.path / "cache").c_str(), 1);  // made when missing
    c.make();
    std::string err;
    const std::string got = SingleInstance::runtime_dir(name, id, &err);
    EXPECT_EQ(got, c.tmp_taken ? tmp : (cache.path / "cache" / leaf).string()) << err;
    if (!got.empty()) {
      struct stat st {};
      ASSERT_EQ(::lstat(got.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0);
      SingleInstance first, second;
      EXPECT_EQ(first.acquire(got, id), SingleInstance::Role::Primary) << first.error();
      EXPECT_EQ(second.acquire(got, id), SingleInstance::Role::Secondary) << second.error();
    }
    fs::remove_all(tmp + "-target");
    fs::remove_all(tmp);  // a link goes, not what it leads to
  }

  // With /tmp taken, a cache folder that is not safe or too deep for a socket's path gives no
  // folder, and says why.
  ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
  ASSERT_EQ(::chown(tmp.c_str(), kNobody, kNobody), 0);
  const std::size_t kLongest = sizeof(sockaddr_un{}.sun_path) - 1 - (id.size() + 6) - (leaf.size() + 1);
  struct Bad {
    const char* what;
    uid_t owner;
    mode_t mode;
    std::size_t path_length;  // 0: the temporary folder itself
    const char* why;
  } bad[] = {
      {"a cache folder others may write", ::geteuid(), 0777, 0, "only this user can write"},
      {"another user's cache folder", kNobody, 0700, 0, "only this user can write"},
      {"a cache folder too deep", ::geteuid(), 0700, kLongest + 1, "too long for a socket"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    TempDir cache;
    fs::path dir = cache.path;
    if (c.path_length) {
      dir /= std::string(c.path_length - dir.string().size() - 1, 'c');
      ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    }
    ASSERT_EQ(::chown(dir.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
    ::setenv("XDG_CACHE_HOME", dir.c_str(), 1);
    std::string err;
    EXPECT_EQ(SingleInstance::runtime_dir(name, id, &err), "");
    EXPECT_NE(err.find(c.why), std::string::npos) << err;
    EXPECT_NE(err.find(tmp + " is not a private folder"), std::string::npos) << err;
  }
  // At the longest path that fits, it serves.
  {
    TempDir cache;
    fs::path dir = cache.path / std::string(kLongest - cache.path.string().size() - 1, 'c');
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ::setenv("XDG_CACHE_HOME", dir.c_str(), 1);
    std::string err;
    const std::string got = SingleInstance::runtime_dir(name, id, &err);
    EXPECT_EQ(got, (dir / leaf).string()) << err;
    SingleInstance guard;
    EXPECT_EQ(guard.acquire(got, id), SingleInstance::Role::Primary) << guard.error();
  }
  fs::remove_all(tmp);
}
