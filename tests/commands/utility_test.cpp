// open_explorer, open_log_dir, load_user_rules, debug_log, tray_menu_action and smoke_done.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "commands/dispatch.h"
#include "fake_app.h"
#include "platform/process.h"

namespace orv::testing {
namespace {

using nlohmann::json;
using namespace commands;

TEST(Utility, ParentFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b", "/a"}, {"/a/b/", "/a"}, {"/a", "/"},  {"/", ""},    {"", ""},
      {"foo", ""},    {"a/b", "a"},    {"//x", "/"}, {"/a//b", "/a"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(parent_folder(in), out) << in;
}

TEST(Utility, OpenExplorerNeverOpensTheItemItself) {
  TempDir tmp;
  tmp.file("dir/file.desktop", 1);
  tmp.file("plain", 1);
  struct Case {
    std::string path;
    std::string op;  // empty: nothing happens
  };
  const Case cases[] = {
      {tmp / "dir/file.desktop", "reveal " + (tmp / "dir/file.desktop")},
      {tmp / "dir", "reveal " + (tmp / "dir")},
      {tmp / "dir/missing.txt", "open " + (tmp / "dir")},
      {tmp / "nope/missing.txt", "open " + (tmp / "nope")},
      {tmp / "plain/child", ""},  // the parent is a file
      {"", ""},
      {"foo-that-does-not-exist", ""},
      // A NUL byte ends the text the system sees: such a path names nothing.
      {tmp / std::string("dir/file.desktop\0.txt", 21), "open " + (tmp / "dir")},
      {tmp / std::string("dir\0/x", 6), ""},
  };
  for (const Case& c : cases) {
    FakeApp app;
    open_explorer(app, c.path);
    EXPECT_EQ(app.ops(), c.op.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.op}) << c.path;
  }
}

// Names that are not valid UTF-8 reach the page as text with U+FFFD in their place; the file
// manager must get the real names, of the item or of the folder that would hold it. Among names
// of the same text the first in listing order (bytewise) is taken, with no going back; when no
// real path fits, the path is handled as given.
TEST(Utility, OpenExplorerRevealsTheRealItemBehindLossyText) {
  TempDir tmp;
  const std::string fffd = "\xEF\xBF\xBD";
  tmp.file("caf\xE9/r\xE9sum\xE9 1.txt", 1);  // Latin-1 names
  tmp.file("x\xE9/only-in-e9", 1);
  tmp.file("x\xE8/f", 1);  // made second, listed first
  tmp.file("x\xE9/f", 1);
  tmp.file("lit" + fffd + "/f", 1);  // U+FFFD in the real name itself
  tmp.file("lit\xFF/f", 1);
  tmp.file("plain\xFF", 1);
  struct Case {
    std::string path;
    std::string op;
  };
  const Case cases[] = {
      {tmp / ("caf" + fffd + "/r" + fffd + "sum" + fffd + " 1.txt"), "reveal " + (tmp / "caf\xE9/r\xE9sum\xE9 1.txt")},
      {tmp / ("caf" + fffd + "//r" + fffd + "sum" + fffd + " 1.txt/"), "reveal " + (tmp / "caf\xE9/r\xE9sum\xE9 1.txt")},
      {tmp / ("caf" + fffd), "reveal " + (tmp / "caf\xE9")},
      {tmp / ("x" + fffd + "/f"), "reveal " + (tmp / "x\xE8/f")},
      {tmp / ("x" + fffd + "/only-in-e9"), "open " + (tmp / "x\xE8")},
      {tmp / ("lit" + fffd + "/f"), "reveal " + (tmp / ("lit" + fffd + "/f"))},
      {tmp / ("caf" + fffd + "/gone.txt"), "open " + (tmp / "caf\xE9")},
      {tmp / ("plain" + fffd + "/child"), ""},  // the folder it names is a file
      {tmp / ("nope" + fffd + "/x"), "open " + (tmp / ("nope" + fffd))},
  };
  for (const Case& c : cases) {
    FakeApp app;
    open_explorer(app, c.path);
    EXPECT_EQ(app.ops(), c.op.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.op}) << c.path;
  }
}

TEST(Utility, OpenLogDir) {
  FakeApp app;
  EXPECT_FALSE(open_log_dir(app)) << "before logging was initialised";
  EXPECT_TRUE(app.ops().empty());
  TempDir tmp;
  app.log_folder = tmp / "logs/deeper";
  EXPECT_TRUE(open_log_dir(app));
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "logs/deeper"));
  app.recording_launcher().open_result = false;
  EXPECT_FALSE(open_log_dir(app));
  EXPECT_EQ(app.ops(), (std::vector<std::string>{"open " + (tmp / "logs/deeper"), "open " + (tmp / "logs/deeper")}));
}

TEST(Utility, LoadUserRules) {
  TempDir tmp;
  FakeApp app;
  EXPECT_EQ(load_user_rules(app), json::array()) << "no executable folder";
  app.exe_folder = tmp.path();
  EXPECT_EQ(load_user_rules(app), json::array()) << "no file";
  struct Case {
    std::string text;
    std::string result;
  };
  const Case cases[] = {
      {"[]", "[]"},
      {" \n[1,\"x\"]\n ", R"([1,"x"])"},
      {R"([{"pattern":"C:\\x","state":"green","extra":true}])", R"([{"extra":true,"pattern":"C:\\x","state":"green"}])"},
      {"{}", "[]"},
      {"\xEF\xBB\xBF[]", "[]"},
      {"\xEF\xBB\xBF[1]", "[]"},
      {"[1] [2]", "[]"},
      {"[\"\xff\"]", "[]"},
      {"[1,]", "[]"},
      {"// c\n[]", "[]"},
      {"", "[]"},
      {"42", "[]"},
  };
  for (const Case& c : cases) {
    std::ofstream(tmp / "rules.json", std::ios::binary) << c.text;
    EXPECT_EQ(load_user_rules(app).dump(), c.result) << c.text;
  }
}

// Files the page could never use and that must not stall or bring down the program: a pipe
// named rules.json (reading it would wait for a writer forever, on the UI thread), a folder of
// that name, and an array nested so deeply that writing the reply would exhaust the stack.
TEST(Utility, LoadUserRulesRefusesPipesFoldersAndDeepNesting) {
  TempDir tmp;
  FakeApp app;
  app.exe_folder = tmp.path();
  const std::string file = tmp / "rules.json";

  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  auto pending = std::async(std::launch::async, [&] { return load_user_rules(app); });
  if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Release the stuck reader so the test can end.
    const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    ADD_FAILURE() << "load_user_rules waited on a pipe";
  }
  EXPECT_EQ(pending.get(), json::array()) << "a pipe";
  std::filesystem::remove(file);

  std::filesystem::create_directory(file);
  EXPECT_EQ(load_user_rules(app), json::array()) << "a folder";
  std::filesystem::remove(file);

  const size_t kLevels = 200000;
  std::ofstream(file, std::ios::binary) << std::string(kLevels, '[') << std::string(kLevels, ']');
  const json deep = load_user_rules(app);
  EXPECT_EQ(deep, json::array()) << "nested " << kLevels << " levels";

  // Ordinary nesting still comes back unchanged.
  std::ofstream(file, std::ios::binary) << R"([{"pattern":"a","extra":[[[{"x":[1]}]]]}])";
  EXPECT_EQ(load_user_rules(app).dump(), R"([{"extra":[[[{"x":[1]}]]],"pattern":"a"}])");
}

// A rules file is a few kilobytes; one over 1 MiB is refused as an invalid one, unread: a sparse
// 2 GiB file must not cost 2 GB of memory.
TEST(Utility, LoadUserRulesRefusesFilesOver1MiBUnread) {
  TempDir tmp;
  FakeApp app;
  app.exe_folder = tmp.path();
  const std::string file = tmp / "rules.json";
  const size_t kMiB = 1024 * 1024;
  for (const auto& [size, result] : {std::pair{kMiB, "[1]"}, std::pair{kMiB + 1, "[]"}}) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "[1" << std::string(size - 3, ' ') << "]";
    ASSERT_EQ(std::filesystem::file_size(file), size);
    EXPECT_EQ(load_user_rules(app).dump(), result) << size << " bytes";
  }

  std::filesystem::resize_file(file, uint64_t{2} << 30);
  const uint64_t peak_before = platform::peak_rss_bytes();
  EXPECT_EQ(load_user_rules(app), json::array());
  EXPECT_LT(platform::peak_rss_bytes() - peak_before, uint64_t{64} << 20) << "the file was read";
}

TEST(Utility, DebugLogGoesToTheFrontendTarget) {
  LogCapture::instance().clear();
  debug_log("ERR: boom\nsecond");
  auto lines = LogCapture::instance().lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].target, "frontend");
  EXPECT_EQ(lines[0].msg, "ERR: boom\nsecond");
  EXPECT_EQ(lines[0].level, 0);
}

TEST(Utility, TrayMenuAction) {
  struct Case {
    std::string action;
    std::vector<std::string> ops;
  };
  const Case cases[] = {
      {"quit", {"hide tray-menu", "exit 0"}},
      {"Quit", {"hide tray-menu"}},
      {"prefs", {"hide tray-menu", "show_and_focus main", "emit open-settings"}},
      {"", {"hide tray-menu"}},
  };
  for (const Case& c : cases) {
    auto app = std::make_shared<FakeApp>();
    auto tray = app->add_window("tray-menu");
    tray->hide_error = "hide failed";  // ignored
    tray_menu_action(*app, tray.get(), c.action);
    EXPECT_EQ(app->ops(), c.ops) << c.action;
    if (c.action == "prefs") {
      EXPECT_TRUE(app->emits().at(0).payload.is_null());
    }
    EXPECT_EQ(app->exits(), c.action == "quit" ? std::vector<int>{0} : std::vector<int>{});
  }
}

// smoke_done ends the process, so it runs in a child of its own.
class UtilityInChild : public InChildTest {};

[[noreturn]] void smoke_done_call(const json& args, const std::string& out) {
  stdout_to(out);
  auto app = std::make_shared<FakeApp>();
  app->manage_all();
  Responder r{[](std::string) { _exit(3); }, [](std::string) { _exit(4); }};
  dispatch(app, nullptr, "smoke_done", args, false, r);
  _exit(5);  // not reached
}

TEST_F(UtilityInChild, SmokeDonePrintsOneLineAndExitsZero) {
  struct Case {
    json args;
    std::string out;
  };
  const Case cases[] = {
      {json{{"stats", {{"files", 3}}}}, "SMOKE_RESULT {\"files\":3}\n"},
      {json{{"stats", nullptr}}, "SMOKE_RESULT null\n"},
      {json{{"stats", {{"z", 1}, {"a", {{"y", 2}, {"b", "\xff"}}}}}}, "SMOKE_RESULT {\"a\":{\"b\":\"\xEF\xBF\xBD\",\"y\":2},\"z\":1}\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string out = dir + "/out" + std::to_string(++n);
    EXPECT_EXIT(smoke_done_call(c.args, out), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(slurp(out), c.out);
  }
}

}  // namespace
}  // namespace orv::testing
