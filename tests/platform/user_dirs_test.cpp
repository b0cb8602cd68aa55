// xdg-user-dirs is a POSIX desktop's; there is nothing of it on Windows.
#ifndef _WIN32
#include "platform/user_dirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using orv::platform::documents_entry;

TEST(UserDirs, DocumentsEntryOfAUserDirsFile) {
  struct Case {
    std::string text;
    std::optional<std::string> docs;
  };
  const Case cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", "/h/Documents"},
      {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/文档\"\n",
       "/h/文档"},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"", "/h"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/\"", "/h"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Papers//\"", "/h/Papers"},
      {" \tXDG_DOCUMENTS_DIR = \"/srv/docs/\"", "/srv/docs"},
      {"XDG_DOCUMENTS_DIR=\"/\"", "/"},
      {"XDG_DOCUMENTS_DIR=\"/a\"\nXDG_DOCUMENTS_DIR=\"/b\"\n", "/b"},        // the last one wins
      {"XDG_DOCUMENTS_DIR=\"/a\"\nXDG_DOCUMENTS_DIR=\"rel\"\n", "/a"},       // an invalid one is skipped
      {"XDG_DOCUMENTS_DIR=\"Documents\"", std::nullopt},                     // relative
      {"XDG_DOCUMENTS_DIR=\"$HOMEWORK/x\"", std::nullopt},
      {"XDG_DOCUMENTS_DIR=$HOME/Documents", std::nullopt},                   // not quoted
      {"XDG_DOCUMENTS_DIR=\"/no/closing/quote", std::nullopt},
      {"#XDG_DOCUMENTS_DIR=\"/x\"", std::nullopt},
      {"XDG_DOCUMENTS_DIRS=\"/x\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(documents_entry(c.text, "/h"), c.docs) << c.text;
  EXPECT_EQ(documents_entry("XDG_DOCUMENTS_DIR=\"$HOME/D\"", ""), std::nullopt) << "no home to put it below";
}

// A value that holds a control character names no folder that can be made sense of (a NUL
// would cut the path short where the system reads it): that entry counts as unset.
TEST(UserDirs, ControlCharactersMakeAnEntryInvalid) {
  struct Case {
    std::string text;
    std::optional<std::string> docs;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"XDG_DOCUMENTS_DIR=\"/srv/a\0b\"\n"s, std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOME/a\0\"\n"s, std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"/a\"\nXDG_DOCUMENTS_DIR=\"/b\0\"\n"s, "/a"},  // an earlier valid one stands
      {"XDG_DOCUMENTS_DIR=\"$HOME/tab\there\"", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"/esc\x1b[2J\"", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"/cr\rx\"", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"/del\x7f\"", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\r\n", "/h/Docs"},  // a line end of CR LF is no part of the value
      {"XDG_DOCUMENTS_DIR=\"/a\"\0trailing bytes"s, "/a"},   // nor is what follows the closing quote
  };
  for (const Case& c : cases) EXPECT_EQ(documents_entry(c.text, "/h"), c.docs) << c.text;
}

using orv::platform::documents_folder;
using orv::platform::UserFolders;

class Documents : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orv-home-XXXXXX").string();
    home = mkdtemp(tmpl.data());
    where = UserFolders{home, home + "/.config"};
  }
  void TearDown() override { std::filesystem::remove_all(home); }
  void user_dirs(const std::string& text) {
    std::filesystem::create_directories(where.config_home);
    std::ofstream(where.config_home + "/user-dirs.dirs") << text;
  }
  std::string home;
  UserFolders where;
};

// A fresh account has no user-dirs.dirs: ~/Documents serves, made when it is missing.
TEST_F(Documents, WithoutAConfiguredFolderHomeDocumentsServesAndIsMade) {
  auto d = documents_folder(where);
  EXPECT_EQ(d.path, home + "/Documents") << d.error;
  EXPECT_TRUE(std::filesystem::is_directory(home + "/Documents"));
  EXPECT_EQ(documents_folder(where).path, home + "/Documents") << "an existing one is taken as it is";

  user_dirs("XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  EXPECT_EQ(documents_folder(where).path, home + "/Documents") << "a file that names no Documents folder";
}

// user-dirs.dirs is a few hundred bytes; a larger file than the bound is not read at all (a
// huge one cost seconds and gigabytes on every export) and counts as missing.
TEST_F(Documents, AnOversizedConfigurationIsPassedOver) {
  const std::string line = "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
  for (const uint64_t size : {orv::platform::kUserDirsMostBytes, orv::platform::kUserDirsMostBytes + 1}) {
    user_dirs(line);
    std::filesystem::resize_file(where.config_home + "/user-dirs.dirs", size);  // the rest reads as NULs
    const bool within = size <= orv::platform::kUserDirsMostBytes;
    EXPECT_EQ(documents_folder(where).path, home + (within ? "/Papers" : "/Documents")) << size;
  }
}

// The file is read anew on every call: one written while the program runs counts at once. A
// configured folder is given as it stands, never made.
TEST_F(Documents, TheConfigurationIsReadOnEveryCall) {
  EXPECT_EQ(documents_folder(where).path, home + "/Documents");
  user_dirs("XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
  EXPECT_EQ(documents_folder(where).path, home + "/Papers");
  EXPECT_FALSE(std::filesystem::exists(home + "/Papers"));
  user_dirs("XDG_DOCUMENTS_DIR=\"/srv/elsewhere\"\n");
  EXPECT_EQ(documents_folder(where).path, "/srv/elsewhere");
}

TEST_F(Documents, WhenTheFallbackFailsTooTheErrorSaysWhy) {
  struct Case {
    UserFolders where;
    std::string error;
  };
  std::ofstream(home + "/file") << "x";
  const Case cases[] = {
      {UserFolders{"", ""}, "unknown path"},
      {UserFolders{home + "/gone", home + "/gone/.config"}, "No such file or directory"},
      {UserFolders{home + "/file", home + "/.config"}, "Not a directory"},
  };
  for (const Case& c : cases) {
    auto d = documents_folder(c.where);
    EXPECT_FALSE(d.path) << *d.path;
    EXPECT_EQ(d.error, c.error) << c.where.home;
  }
  std::ofstream(home + "/Documents") << "a file where the folder would be";
  auto d = documents_folder(where);
  EXPECT_FALSE(d.path);
  EXPECT_EQ(d.error, "Not a directory");
}

TEST_F(Documents, FoldersFromTheEnvironment) {
  const char* old_home = std::getenv("HOME");
  const char* old_config = std::getenv("XDG_CONFIG_HOME");
  const std::string saved_home = old_home ? old_home : "";
  const std::optional<std::string> saved_config = old_config ? std::optional<std::string>(old_config) : std::nullopt;

  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  auto w = orv::platform::user_folders_from_environment();
  EXPECT_EQ(w.home, home);
  EXPECT_EQ(w.config_home, "/cfg");
  ::setenv("XDG_CONFIG_HOME", "relative/cfg", 1);  // not absolute: ignored
  EXPECT_EQ(orv::platform::user_folders_from_environment().config_home, home + "/.config");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(orv::platform::user_folders_from_environment().config_home, home + "/.config");
  ::unsetenv("HOME");
  EXPECT_FALSE(orv::platform::user_folders_from_environment().home.empty()) << "from the password database";

  if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
  if (saved_config) ::setenv("XDG_CONFIG_HOME", saved_config->c_str(), 1);
}

}  // namespace

#endif
