// The desktop launcher against a stand-in `xdg-open` on PATH and a session bus that is not there.

#include <gio/gio.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "commands/desktop_launcher.h"
#include "platform/desktop.h"
#include "fake_app.h"

namespace orv::testing {
namespace {

using namespace std::chrono_literals;

// Runs the launcher with both its outside partners controlled: PATH leads to a shell script named
// xdg-open, and the bus address names a socket that does not exist. Each test calls the launcher,
// then compares what the script wrote to a file with the URI that file_uri builds. The environment
// belongs to the whole process, so SetUp sets both variables again before each test, which also
// undoes a PATH changed by an earlier one.
class DesktopLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin = tmp / "bin";
    tmp.dir("bin");
    // Records its arguments, one per line.
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << (tmp / "args.tmp")
                                     << "\"\nmv \"" << (tmp / "args.tmp") << "\" \"" << (tmp / "args") << "\"\n";
    chmod((bin + "/xdg-open").c_str(), 0755);
    setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (tmp / "no-bus")).c_str(), 1);
  }
  // The arguments the stand-in received, once it has run (the main context is iterated meanwhile).
  std::string args() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      // The script renames its finished output to this name, so once the file opens it is
      // complete.
      std::ifstream in(tmp / "args");
      if (in) {
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
      }
      std::this_thread::sleep_for(10ms);
    }
    return "(not started)";
  }
  TempDir tmp;
  std::string bin;
};

TEST_F(DesktopLauncherTest, FileUris) {
  EXPECT_EQ(platform::file_uri("/tmp/a b/#x"), "file:///tmp/a%20b/%23x");
  char* cwd = g_get_current_dir();
  EXPECT_EQ(platform::file_uri("-rf"), std::string("file://") + cwd + "/-rf") << "never an option";
  g_free(cwd);
}

TEST_F(DesktopLauncherTest, OpenFolderHandsTheFolderUriToXdgOpen) {
  commands::DesktopLauncher launcher;
  tmp.dir("my folder");
  EXPECT_TRUE(launcher.open_folder(tmp / "my folder"));
  EXPECT_EQ(args(), platform::file_uri(tmp / "my folder") + "\n");
}

TEST_F(DesktopLauncherTest, RevealWithoutAFileManagerOpensTheParentNotTheItem) {
  commands::DesktopLauncher launcher;
  tmp.file("run me.desktop", 1);
  launcher.reveal_item(tmp / "run me.desktop");
  EXPECT_EQ(args(), platform::file_uri(tmp.path()) + "\n");
}

TEST_F(DesktopLauncherTest, NoXdgOpenMeansNotStarted) {
  // This folder is never created, so the lookup finds no xdg-open, not even an installed one.
  setenv("PATH", (tmp / "empty").c_str(), 1);
  commands::DesktopLauncher launcher;
  EXPECT_FALSE(launcher.open_folder(tmp.path()));
}

}  // namespace
}  // namespace orv::testing
