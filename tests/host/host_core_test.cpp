#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "host/capability.h"
#include "host/opener.h"
#include "host/page_table.h"
#include "host/single_instance.h"
#include "host/tray_event.h"

using namespace orv::host;
namespace fs = std::filesystem;

namespace {

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::vector<std::uint8_t> brotli(std::string_view s) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(s.size()) + 16);
  std::size_t n = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, s.size(),
                                    reinterpret_cast<const std::uint8_t*>(s.data()), &n, out.data()));
  out.resize(n);
  return out;
}

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/orv-host-test-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

}  // namespace

TEST(PageTable, ResolvesRequestPaths) {
  PageTable t({{"/index.html", bytes("I"), false, {}},
               {"/main.js", bytes("J"), false, {}},
               {"/tray_menu.html", bytes("T"), false, {}},
               {"/docs/index.html", bytes("D"), false, {}},
               {"/a b.css", bytes("S"), false, {}}});
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"", "/index.html"},            {"/", "/index.html"},
      {"/main.js", "/main.js"},       {"main.js", "/main.js"},
      {"/tray_menu", "/tray_menu.html"}, {"/tray_menu.html", "/tray_menu.html"},
      {"/docs", "/docs/index.html"},  {"/missing.png", "/index.html"},
      {"/MAIN.JS", "/index.html"},    {"/a b.css", "/a b.css"},
      {"/../../etc/passwd", "/index.html"},
  };
  for (const auto& c : cases) {
    const PageEntry* e = t.resolve(c.path);
    ASSERT_NE(e, nullptr) << c.path;
    EXPECT_EQ(e->key, c.key) << c.path;
  }
  EXPECT_EQ(PageTable({{"/main.js", bytes("J"), false, {}}}).resolve("/nope"), nullptr);
}

TEST(PageTable, PercentDecodingAndTypes) {
  EXPECT_EQ(percent_decode("/a%20b.css"), "/a b.css");
  EXPECT_EQ(percent_decode("/%E4%B8%AD.html"), "/\xE4\xB8\xAD.html");
  EXPECT_EQ(percent_decode("/bad%zz%4"), "/bad%zz%4");
  EXPECT_EQ(percent_decode("/nul%00x"), "/nul%00x");
  EXPECT_EQ(mime_for("/index.html"), "text/html");
  EXPECT_EQ(mime_for("/main.js"), "text/javascript");
  EXPECT_EQ(mime_for("/tokens.css"), "text/css");
  EXPECT_EQ(mime_for("/x.png"), "application/octet-stream");
}

TEST(PageTable, DecompressesBrotliAndRejectsBrokenStreams) {
  std::string text(100000, 'x');
  for (std::size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
  auto packed = brotli(text);
  PageEntry e{"/main.js", packed, true, {}};
  auto out = page_bytes(e);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, text);
  auto broken = packed;
  broken.resize(broken.size() / 2);
  EXPECT_FALSE(page_bytes(PageEntry{"/main.js", broken, true, {}}).has_value());
  EXPECT_EQ(page_bytes(PageEntry{"/p.html", bytes("plain"), false, {}}).value(), "plain");
}

TEST(Capability, GrantsRefusesAndLeavesOutUnusedOperations) {
  struct Case {
    const char* op;
    Grant want;
  } cases[] = {
      {"window|hide", Grant::Allowed},           {"window|minimize", Grant::Allowed},
      {"window|toggle_maximize", Grant::Allowed}, {"window|internal_toggle_maximize", Grant::Allowed},
      {"window|close", Grant::Allowed},          {"window|start_dragging", Grant::Allowed},
      {"window|is_maximized", Grant::Allowed},   {"app|version", Grant::Allowed},
      {"opener|open_url", Grant::Allowed},       {"process|exit", Grant::Allowed},
      {"process|restart", Grant::Allowed},       {"updater|check", Grant::Allowed},
      {"window|show", Grant::Denied},            {"window|set_focus", Grant::Denied},
      {"window|set_size", Grant::Denied},        {"window|set_position", Grant::Denied},
      {"window|HIDE", Grant::Denied},            {"", Grant::Denied},
      {"fs|read_file", Grant::Denied},           {"menu|popup", Grant::NotSupported},
      {"window|cursor_position", Grant::NotSupported}, {"tray|new", Grant::NotSupported},
  };
  for (const auto& c : cases) EXPECT_EQ(check_capability(c.op), c.want) << c.op;
  EXPECT_EQ(capability_refusal("window|show", Grant::Denied), "window.show not allowed by capability default");
  EXPECT_EQ(capability_refusal("menu|popup", Grant::NotSupported), "menu.popup is not supported by this host");
}

TEST(Opener, UrlScope) {
  for (const char* ok : {"https://example.org/x", "http://a", "mailto:me@example.org", "tel:+4912345"})
    EXPECT_TRUE(opener_url_allowed(ok)) << ok;
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "HTTPS://example.org", "http:/x",
                          "ftp://x", "orv://localhost/index.html", " https://x", "", "smb://host/share"})
    EXPECT_FALSE(opener_url_allowed(bad)) << bad;
  EXPECT_NE(open_url("file:///etc/passwd"), "");
}

TEST(TrayEvents, MapsButtonsAndKinds) {
  auto r = map_tray_button(RawButtonKind::Release, 3);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->button, MouseButton::Right);
  EXPECT_EQ(r->state, ButtonState::Up);
  EXPECT_EQ(r->kind, TrayEvent::Kind::Click);
  r = map_tray_button(RawButtonKind::Press, 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->button, MouseButton::Left);
  EXPECT_EQ(r->state, ButtonState::Down);
  r = map_tray_button(RawButtonKind::DoublePress, 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, TrayEvent::Kind::DoubleClick);
  EXPECT_EQ(map_tray_button(RawButtonKind::Release, 2)->button, MouseButton::Middle);
  EXPECT_FALSE(map_tray_button(RawButtonKind::Release, 8));
  EXPECT_FALSE(map_tray_button(RawButtonKind::Other, 1));
}

TEST(SingleInstance, SecondGuardHandsOverToTheFirst) {
  TempDir dir;
  SingleInstance first;
  ASSERT_EQ(first.acquire(dir.path, "com.orv.test"), SingleInstance::Role::Primary) << first.error();
  ASSERT_GE(first.listen_fd(), 0);
  struct stat st {};
  ASSERT_EQ(::stat(first.socket_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);

  SingleInstance second;
  ASSERT_EQ(second.acquire(dir.path, "com.orv.test"), SingleInstance::Role::Secondary);
  HandOff got;
  std::thread primary([&] {
    // The primary's socket is non-blocking: wait for the connection like the event loop would.
    for (int i = 0; i < 200 && !first.accept_one(&got); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  HandOff sent{{"/data/\xff\xfe", "--autoscan", "x"}, "/home/u"};
  EXPECT_TRUE(second.hand_over(sent, 2000));
  primary.join();
  ASSERT_EQ(got.args.size(), 3u);
  EXPECT_EQ(got.args[1], "--autoscan");
  EXPECT_EQ(got.args[0], "/data/\xEF\xBF\xBD\xEF\xBF\xBD");  // carried as valid text
  EXPECT_EQ(got.cwd, "/home/u");
}

TEST(SingleInstance, ReleaseLetsANewPrimaryInAndStaleSocketsAreReplaced) {
  TempDir dir;
  {
    SingleInstance a;
    ASSERT_EQ(a.acquire(dir.path, "id"), SingleInstance::Role::Primary);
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

TEST(SingleInstance, HandOverWithoutPrimaryGivesUp) {
  TempDir dir;
  SingleInstance s;
  // Lock held by another open file description, but nobody listens.
  int fd = ::open((dir.path / "id.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  ASSERT_EQ(s.acquire(dir.path, "id"), SingleInstance::Role::Secondary);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(s.hand_over(HandOff{}, 200));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  ::close(fd);
}

TEST(SingleInstance, FallbackFolderMustBePrivate) {
  TempDir dir;
  std::string saved = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  ::setenv("XDG_RUNTIME_DIR", dir.path.c_str(), 1);
  std::string err;
  EXPECT_EQ(SingleInstance::runtime_dir("orv-fallback-test", &err), dir.path.string());
  ::unsetenv("XDG_RUNTIME_DIR");
  std::string name = "orv-fallback-test-" + std::to_string(::getpid());
  std::string made = SingleInstance::runtime_dir(name, &err);
  ASSERT_FALSE(made.empty()) << err;
  ::chmod(made.c_str(), 0755);
  EXPECT_TRUE(SingleInstance::runtime_dir(name, &err).empty());
  fs::remove_all(made);
  fs::create_symlink(dir.path, made);
  EXPECT_TRUE(SingleInstance::runtime_dir(name, &err).empty());
  fs::remove(made);
  if (!saved.empty()) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}
