// The console program's walk on Windows: listing texts in the \\?\ form, display paths with
// backslashes, trees deeper than the classic path limit, the roots without a last component.
#include <gtest/gtest.h>

#include "display_path.h"
#include "platform/fs_query.h"
#include "report.h"
#include "rules/rules.h"
#include "temp_dir.h"
#include "walk.h"

namespace orv::cli {
namespace {

using platform::testing::TempDir;

// The engine is built once with an empty rule list, so these walks do not depend on the built-in
// table. denied and greens belong to the caller, and each test starts them at zero and empty.
Node walk_all(const std::string& path, uint32_t budget, uint64_t& denied, GreenList& greens) {
  static const rules::RuleEngine engine{std::vector<rules::Rule>{}};
  return walk(path, budget, engine, denied, std::nullopt, greens);
}

TEST(CliWalkWin32, TreeWithBackslashPaths) {
  TempDir t;
  t.dir("a");
  t.dir("a\\Temp");
  t.file("a\\Temp\\x.tmp", 100);
  t.file("a\\数据.bin", 5368709120ull);
  t.file("top.txt", 3);
  const std::string root = *platform::canonical_path(t.root());
  ASSERT_EQ(root.rfind("\\\\?\\", 0), 0u);
  uint64_t denied = 0;
  GreenList greens;
  Node n = walk_all(root, 2, denied, greens);
  EXPECT_EQ(denied, 0u);
  const std::string shown = display_path(root);
  EXPECT_EQ(shown.rfind("\\\\?\\", 0), std::string::npos);
  // 5368709120 + 100 + 3 bytes. The sum needs more than 32 bits, so a truncated size or total
  // would show here.
  EXPECT_EQ(n.bytes, 5368709223ull);
  EXPECT_EQ(n.files, 3u);
  // The root counts as a folder too: root, a and Temp.
  EXPECT_EQ(n.dirs, 3u);
  ASSERT_EQ(n.children.size(), 2u);
  const Node& a = n.children[0];
  EXPECT_EQ(a.name, "a");
  ASSERT_EQ(a.children.size(), 2u);
  // Temp holds 100 bytes and still precedes the 5 GB file, so children are not simply ordered by
  // falling size.
  EXPECT_EQ(a.children[0].name, "Temp");
  EXPECT_TRUE(a.children[0].children.empty());  // outside the budget
  EXPECT_EQ(a.children[1].name, "数据.bin");
  EXPECT_EQ(a.children[1].bytes, 5368709120ull);
  // Paths below the root are the root's path and the names, each after one backslash.
  auto json_text = [](std::string text) {
    // Doubles each backslash as JSON requires, so C:\a becomes C:\\a. The search resumes two
    // places on, past the inserted and the original one; a step of one would find the same
    // backslash again and never end.
    for (size_t at = text.find('\\'); at != std::string::npos; at = text.find('\\', at + 2)) text.insert(at, 1, '\\');
    return "\"path\": \"" + text + "\",";
  };
  Report r;
  r.path = shown;
  // The tree moves into the report here, so n and the reference a into it are not to be read
  // below.
  r.tree = std::move(n);
  const std::string doc = format_json_report(r);
  for (const std::string& p : {shown + "\\a", shown + "\\a\\Temp", shown + "\\a\\数据.bin"}) {
    EXPECT_NE(doc.find(json_text(p)), std::string::npos) << p;
  }
  // "Temp" is green by the built-in table: the folder, deep below the budget, is still listed.
  const rules::RuleEngine builtin = rules::RuleEngine::from_exe_dir();
  GreenList only_temp;
  walk(root, 0, builtin, denied, std::nullopt, only_temp);
  ASSERT_EQ(only_temp.size(), 1u);
  EXPECT_EQ(only_temp.path(0), shown + "\\a\\Temp");
  EXPECT_EQ(only_temp[0].bytes, 100u);
}

TEST(CliWalkWin32, DeeperThanThePathLimit) {
  TempDir t;
  const std::string seg(100, 'x');
  // The prefix lifts the MAX_PATH limit for these direct calls. Eight levels of 101 characters add
  // 808 to the root's length, and each level is made singly because CreateDirectoryW creates only
  // the last component.
  std::wstring deep = L"\\\\?\\" + platform::win32::widen(t.root());
  for (int i = 0; i < 8; ++i) {
    deep += L"\\" + platform::win32::widen(seg);
    ASSERT_TRUE(::CreateDirectoryW(deep.c_str(), nullptr));
  }
  const HANDLE h = ::CreateFileW((deep + L"\\f").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD wrote = 0;
  ::WriteFile(h, "abcd", 4, &wrote, nullptr);
  ::CloseHandle(h);
  uint64_t denied = 0;
  GreenList greens;
  const Node n = walk_all(*platform::canonical_path(t.root()), 1, denied, greens);
  EXPECT_EQ(denied, 0u);
  // The root plus the eight nested folders.
  EXPECT_EQ(n.dirs, 9u);
  EXPECT_EQ(n.files, 1u);
  EXPECT_EQ(n.bytes, 4u);
}

TEST(CliWalkWin32, RootsThatCannotBeListed) {
  TempDir t;
  t.file("f.txt", 9);
  // A file and hosts that cannot resolve, since .invalid is a reserved name. A bare share has no
  // last component to use as a name, with or without the final backslash, while a folder below it
  // does.
  struct Case {
    std::string path, name, shown;
  } cases[] = {
      {*platform::canonical_path(t.at("f.txt")), "f.txt", display_path(*platform::canonical_path(t.at("f.txt")))},
      {"\\\\?\\UNC\\no-such-host.invalid\\share", "", "UNC\\no-such-host.invalid\\share"},
      {"\\\\?\\UNC\\no-such-host.invalid\\share\\", "", "UNC\\no-such-host.invalid\\share\\"},
      {"\\\\?\\UNC\\no-such-host.invalid\\share\\dir", "dir", "UNC\\no-such-host.invalid\\share\\dir"},
  };
  for (const Case& c : cases) {
    uint64_t denied = 0;
    GreenList greens;
    const Node n = walk_all(c.path, 2, denied, greens);
    EXPECT_EQ(n.name, c.name) << c.path;
    EXPECT_EQ(display_path(c.path), c.shown);
    EXPECT_EQ(denied, 1u) << c.path;
    // A root that fails to list still counts as one folder and one denial, with nothing below it.
    EXPECT_EQ(n.dirs, 1u);
    EXPECT_EQ(n.files, 0u);
    EXPECT_EQ(n.bytes, 0u);
    EXPECT_TRUE(n.children.empty());
  }
}

// Only prefixes at the start are removed, and repeated ones all go, as the fourth case shows. The
// same characters in the middle of a path stay, and a network path keeps its UNC part.
TEST(CliWalkWin32, DisplayPathForms) {
  const std::pair<const char*, const char*> cases[] = {
      {"\\\\?\\C:\\Users", "C:\\Users"},
      {"\\\\?\\C:\\", "C:\\"},
      {"\\\\?\\UNC\\srv\\share", "UNC\\srv\\share"},
      {"\\\\?\\\\\\?\\C:\\x", "C:\\x"},
      {"C:\\a\\\\?\\b", "C:\\a\\\\?\\b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(display_path(in), want);
}

}  // namespace
}  // namespace orv::cli
