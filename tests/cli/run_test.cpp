// The real program, run as a user would run it, on trees built by the test.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <thread>

#include "args.h"
#include "cli_fixture.h"

namespace orv::cli {
namespace {

using testing::RunOptions;
using testing::RunResult;
using testing::TempTree;

const std::string kExe = ORV_CLI_EXE;

RunResult cli(const std::vector<std::string>& args, const RunOptions& opt = {}) {
  return testing::run_program(kExe, args, opt);
}

// The run's time and the fixture's place vary; everything else is compared byte for byte.
// Replaces the digits that follow `lead` with <MS>.
void mask_number_after(std::string& text, const std::string& lead) {
  const size_t at = text.find(lead);
  if (at == std::string::npos) return;
  const size_t from = at + lead.size();
  size_t to = from;
  while (to < text.size() && text[to] >= '0' && text[to] <= '9') ++to;
  text.replace(from, to - from, "<MS>");
}

std::string masked(std::string text, const std::string& root) {
  mask_number_after(text, "扫描 ");
  mask_number_after(text, "\"elapsed_ms\": ");
  size_t at;
  while ((at = text.find(root)) != std::string::npos) text.replace(at, root.size(), "<ROOT>");
  return text;
}

const std::string kClosing = "\n只看不删:删除请自行在资源管理器操作。规则语义与出处见 SKILL.md。\n";

TEST(Run, ArgumentsErrorsAndExitCodes) {
  TempTree t;
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;  // "<usage>", "<report>" or exact text
    std::string err;
  };
  const std::string usage = kUsage;
  const Case cases[] = {
      {{}, 2, usage, ""},
      {{"--json"}, 2, usage, ""},
      {{"-h"}, 0, usage, ""},
      {{"--help", "--bogus"}, 0, usage, ""},
      {{"/does/not/exist", "-h"}, 0, usage, ""},
      {{"-x", "-h"}, 2, usage, "未知参数: -x\n"},
      {{t.root(), "--JSON"}, 2, usage, "未知参数: --JSON\n"},
      {{"-"}, 2, usage, "未知参数: -\n"},
      {{"--", t.root()}, 2, usage, "未知参数: --\n"},
      {{"--depth=3", t.root()}, 2, usage, "未知参数: --depth=3\n"},
      {{""}, 2, "", "路径不存在: \n"},
      {{"/does/not/exist"}, 2, "", "路径不存在: /does/not/exist\n"},
      // Typed bytes that are not UTF-8 show U+FFFD, as names in the report do.
      {{"no/such\xff", "--json"}, 2, "", "路径不存在: no/such\xEF\xBF\xBD\n"},
      {{"/no/\x9b" "2J\xc2"}, 2, "", "路径不存在: /no/\xEF\xBF\xBD" "2J\xEF\xBF\xBD\n"},
      {{"-\x9b" "8m", t.root()}, 2, usage, "未知参数: -\xEF\xBF\xBD" "8m\n"},
      // Printable text stays as typed; control and bidirectional characters are shown escaped.
      {{"/no/\x1b[2J\x1b]0;title\x07"}, 2, "", "路径不存在: /no/\\x1b[2J\\x1b]0;title\\x07\n"},
      {{"/no/cv\xE2\x80\xAE" "fdp.exe"}, 2, "", "路径不存在: /no/cv\\u202efdp.exe\n"},
      {{"/no/a\xE2\x80\xA8" "b\xEF\xBB\xBF" "c\xE2\x80\x8F" "d"}, 2, "", "路径不存在: /no/a\\u2028b\\ufeffc\\u200fd\n"},
      {{"-\x1b[8m", t.root()}, 2, usage, "未知参数: -\\x1b[8m\n"},
      {{"/does/not/exist", t.root()}, 0, "<report>", ""},
      {{t.root(), "/does/not/exist"}, 2, "", "路径不存在: /does/not/exist\n"},
      {{t.root(), "--depth", "-h"}, 0, "<report>", ""},
      {{"--depth", "--json", t.root()}, 0, "<report>", ""},
  };
  for (const Case& c : cases) {
    const RunResult r = cli(c.args);
    std::string label;
    for (const auto& a : c.args) label += "[" + a + "]";
    EXPECT_EQ(r.code, c.code) << label;
    EXPECT_EQ(r.err, c.err) << label;
    if (c.out == "<report>") {
      EXPECT_EQ(r.out.rfind("Orvane CLI v0.9.8 — " + t.root() + "\n", 0), 0u) << label << r.out;
    } else {
      EXPECT_EQ(r.out, c.out) << label;
    }
  }
}

TEST(Run, PathThatCannotBeResolved) {
  TempTree t;
  t.dir("gone");
  RunOptions opt;
  opt.cwd = t.at("gone");
  opt.remove_cwd = true;
  const RunResult r = cli({"."}, opt);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "路径无法解析: .\n");
  EXPECT_EQ(r.out, "");
}

// A path longer than PATH_MAX is tested, resolved and walked one component at a time.
TEST(Run, PathLongerThanPathMax) {
  TempTree t(testing::fast_base());
  const std::string n(250, 'n');
  const int mid = testing::make_chain(t.root(), 10, n);
  ASSERT_EQ(::symlinkat(("../" + n).c_str(), mid, "same"), 0);  // leads back to where it is
  const int deep = testing::make_chain("/proc/self/fd/" + std::to_string(mid), 10, n);
  const int f = ::openat(deep, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(::ftruncate(f, 9), 0);
  ::close(f);
  ::close(deep);
  ::close(mid);
  std::string half, whole;
  for (int i = 0; i < 10; ++i) half += "/" + n;
  whole = t.root() + half + half;
  ASSERT_GT(whole.size(), 4096u);
  RunOptions in_root;
  in_root.cwd = t.root();
  const struct {
    std::string path;
    RunOptions opt;
  } cases[] = {
      {whole, {}},
      {whole + "/", {}},
      {half.substr(1) + half, in_root},                                     // relative
      {t.root() + half + "/same/." + half + "/../" + n, {}},                // a link, "." and ".."
      {"./" + half.substr(1) + "/same/same/same" + half, in_root},
  };
  for (const auto& c : cases) {
    const RunResult r = cli({"--top", "0", c.path}, c.opt);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Orvane CLI v0.9.8 — " + whole + "\n总计 9 B ｜ 1 个文件 ｜ 1 个目录 ｜ 0 项拒绝访问 ｜", 0), 0u)
        << c.path.size() << " " << r.out.substr(0, 200);
  }
  // A long path that names a file passes both steps; a missing one or one through a file fails.
  RunResult r = cli({"--top", "0", whole + "/f"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("总计 0 B ｜ 0 个文件 ｜ 1 个目录 ｜ 1 项拒绝访问 ｜"), std::string::npos) << r.out;
  for (const std::string& bad : {whole + "/missing", whole + "/f/", whole + "/f/x", t.root() + half + "/same/nope"}) {
    r = cli({bad});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "路径不存在: " + bad + "\n");
  }
}

TEST(Run, RelativePathShowsTheResolvedFolder) {
  TempTree t;
  t.dir("sub");
  RunOptions opt;
  opt.cwd = t.at("sub");
  const RunResult r = cli({"."}, opt);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind("Orvane CLI v0.9.8 — " + t.at("sub") + "\n", 0), 0u);
  // Nothing was written: the folder it ran in and analysed is still empty.
  EXPECT_NE(r.out.find(" 0 个文件 ｜ 1 个目录 "), std::string::npos);
  const RunResult again = cli({"."}, opt);
  EXPECT_NE(again.out.find(" 0 个文件 ｜ 1 个目录 "), std::string::npos);
}

// The folder of the text report's worked example, with sparse files of the same sizes.
void build_local(const TempTree& t) {
  t.dir("Local");
  t.dir("Local/CrashDumps");
  t.file("Local/CrashDumps/a.dmp", 734003200);
  t.file("Local/desktop.ini", 282);
  t.file("Local/IconCache.db", 524288);
  t.dir("Local/Microsoft");
  t.file("Local/Microsoft/m", 3435973837ull);
  t.dir("Local/pip");
  t.dir("Local/pip/cache");
  t.file("Local/pip/cache/wheel", 1073741824);
  t.file("Local/pip/x", 1288490189 - 1073741824);
  t.dir("Local/Temp");
  t.file("Local/Temp/t", 5368709120ull);
  t.dir("Local/Yarn");
  t.dir("Local/Yarn/Cache");
  t.file("Local/Yarn/Cache/c", 943718400);
  t.file("Local/Yarn/y", 2147483648ull - 943718400);
}

TEST(Run, TextReportOfTheWorkedExampleFolder) {
  TempTree t;
  build_local(t);
  const RunResult r = cli({t.at("Local")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // On a POSIX tree only name rules fire, so Microsoft carries no mark here.
  EXPECT_EQ(masked(r.out, t.root()),
            "Orvane CLI v0.9.8 — <ROOT>/Local\n"
            "总计 12.1 GB ｜ 9 个文件 ｜ 8 个目录 ｜ 0 项拒绝访问 ｜ 扫描 <MS>ms\n"
            "\n"
            "一级占用(前 20):\n"
            "  1.     5.0 GB  41.4%  Temp  [绿 Temp]\n"
            "  2.     3.2 GB  26.5%  Microsoft\n"
            "  3.     2.0 GB  16.6%  Yarn\n"
            "  4.     1.2 GB   9.9%  pip\n"
            "  5.   700.0 MB   5.7%  CrashDumps  [绿 CrashDumps]\n"
            "  6.   512.0 KB   0.0%  IconCache.db\n"
            "  7.      282 B   0.0%  desktop.ini\n"
            "\n"
            "建议清理(绿标,前 20):\n"
            "  1.     5.0 GB  <ROOT>/Local/Temp\n"
            "  2.     1.0 GB  <ROOT>/Local/pip/cache\n"
            "  3.   900.0 MB  <ROOT>/Local/Yarn/Cache\n"
            "  4.   700.0 MB  <ROOT>/Local/CrashDumps\n"
            "(共 4 项,完整清单用 --json)\n" +
                kClosing);

  const RunResult top = cli({"--top", "2", t.at("Local")});
  EXPECT_NE(top.out.find("一级占用(前 2):\n  1.     5.0 GB  41.4%  Temp  [绿 Temp]\n  2.     3.2 GB  26.5%  Microsoft\n\n"),
            std::string::npos);
  EXPECT_NE(top.out.find("  2.     1.0 GB  " + t.root() + "/Local/pip/cache\n(共 4 项"), std::string::npos);
}

TEST(Run, JsonReportOfTheWorkedExampleFolder) {
  TempTree t;
  t.dir("Work");
  t.dir("Work/docs");
  t.file("Work/docs/readme", 1024);
  t.dir("Work/temp");
  t.file("Work/temp/a", 2048);
  t.file("Work/temp/b", 1024);
  const RunResult r = cli({"--json", "--depth", "0", t.at("Work")});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(masked(r.out, t.root()), R"({
  "tool": "orvane-cli",
  "version": "0.9.8",
  "path": "<ROOT>/Work",
  "total_bytes": 4096,
  "files": 3,
  "dirs": 3,
  "denied": 0,
  "elapsed_ms": <MS>,
  "tree": {
    "name": "Work",
    "path": "<ROOT>/Work",
    "bytes": 4096,
    "files": 3,
    "dirs": 3,
    "children": [
      {
        "name": "docs",
        "path": "<ROOT>/Work/docs",
        "bytes": 1024,
        "files": 1,
        "dirs": 1
      },
      {
        "name": "temp",
        "path": "<ROOT>/Work/temp",
        "bytes": 3072,
        "files": 2,
        "dirs": 1,
        "mark": {
          "state": "green",
          "pattern": "Temp",
          "source": "builtin",
          "reason": "rule.reason.tempFiles",
          "action": "rule.action.safeToEmpty"
        }
      }
    ]
  },
  "greens": [
    {
      "name": "temp",
      "path": "<ROOT>/Work/temp",
      "bytes": 3072,
      "files": 2,
      "dirs": 1,
      "mark": {
        "state": "green",
        "pattern": "Temp",
        "source": "builtin",
        "reason": "rule.reason.tempFiles",
        "action": "rule.action.safeToEmpty"
      }
    }
  ]
}
)");
  // --top has no effect on the document.
  const RunResult top = cli({"--json", "--depth", "0", "--top", "0", t.at("Work")});
  EXPECT_EQ(masked(top.out, t.root()), masked(r.out, t.root()));
}

TEST(Run, GreenListIsSortedStablyAndCutAtOneThousand) {
  TempTree t;
  t.dir("g");
  char name[32];
  for (int i = 0; i < 1001; ++i) {
    std::snprintf(name, sizeof name, "g/%04d", i);
    t.dir(name);
    std::snprintf(name, sizeof name, "g/%04d/cache", i);
    t.dir(name);
    std::snprintf(name, sizeof name, "g/%04d/cache/f", i);
    t.file(name, i == 500 ? 2 : 1);
  }
  const RunResult r = cli({"--json", "--depth", "0", t.at("g")});
  ASSERT_EQ(r.code, 0);
  // The green list's paths, in document order: .../g/NNNN/cache
  std::vector<std::string> order;
  const std::string lead = "\"path\": \"" + t.at("g") + "/";
  for (size_t at = r.out.find(lead); at != std::string::npos; at = r.out.find(lead, at + 1)) {
    const std::string rest = r.out.substr(at + lead.size(), 11);
    if (rest.substr(4) == "/cache\"") order.push_back(rest.substr(0, 4));
  }
  ASSERT_EQ(order.size(), 1000u);
  EXPECT_EQ(order[0], "0500");  // the largest first
  EXPECT_EQ(order[1], "0000");  // then the walk's order among equals
  EXPECT_EQ(order[999], "0999");  // the last one appended, 1000, was dropped

  const RunResult text = cli({"--top", "3", t.at("g")});
  EXPECT_NE(text.out.find("  3.        1 B  " + t.at("g") + "/0001/cache\n(共 1000 项,完整清单用 --json)\n"),
            std::string::npos)
      << text.out;
}

TEST(Run, FailedWritesEndWith101) {
  TempTree t;
  RunOptions full;
  full.stdout_to_dev_full = true;
  RunResult r = cli({t.root()}, full);
  EXPECT_EQ(r.code, 101);
  EXPECT_EQ(r.err, "failed printing to stdout: No space left on device\n");
  r = cli({"-h"}, full);
  EXPECT_EQ(r.code, 101);

  RunOptions pipe;
  pipe.stdout_closed_pipe = true;
  r = cli({"--json", t.root()}, pipe);
  EXPECT_EQ(r.code, 101);  // not killed by the signal
  EXPECT_EQ(r.err, "failed printing to stdout: Broken pipe\n");

  RunOptions err_full;
  err_full.stderr_to_dev_full = true;
  r = cli({"--bogus"}, err_full);
  EXPECT_EQ(r.code, 101);
  EXPECT_EQ(r.out, "");  // the run stops at the failed error line, before the usage text

  RunOptions none;
  none.stdout_closed = true;
  r = cli({t.root()}, none);
  EXPECT_EQ(r.code, 0);  // no standard output at all: dropped silently
  EXPECT_EQ(r.err, "");
}

// A copy of the program in its own folder, with a rules.json beside it.
class Installed {
 public:
  explicit Installed(const std::string* rules_json) {
    exe_ = tree_.at("orv-cli");
    std::ifstream in(kExe, std::ios::binary);
    std::ofstream out(exe_, std::ios::binary);
    out << in.rdbuf();
    out.close();
    ::chmod(exe_.c_str(), 0755);
    if (rules_json) {
      std::ofstream r(tree_.at("rules.json"), std::ios::binary);
      r << *rules_json;
    }
  }
  RunResult run(const std::vector<std::string>& args, const RunOptions& opt = {}) const {
    return testing::run_program(exe_, args, opt);
  }
  const TempTree& tree() const { return tree_; }

 private:
  TempTree tree_;
  std::string exe_;
};

TEST(Run, UserRulesBesideTheExecutable) {
  TempTree t;
  t.dir("Temp");
  t.dir("games");
  t.file("games/save", 3);
  const std::vector<std::string> args = {"--json", t.root()};
  const std::string plain = masked(cli(args).out, t.root());
  ASSERT_NE(plain.find("\"source\": \"builtin\""), std::string::npos);

  const std::string good = R"([{"pattern":"temp","state":"red","reason":"mine","action":"keep"},
                               ["games","green","r2","a2"]])";
  const Installed with_rules(&good);
  const std::string out = masked(with_rules.run(args).out, t.root());
  EXPECT_NE(out.find(R"("pattern": "temp",
          "source": "user",
          "reason": "mine",)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("pattern": "games",
        "source": "user")"),
            std::string::npos);

  // Any invalid file, and an empty list, give exactly the run without a file.
  for (const std::string& bad : {std::string("[]"), "\xEF\xBB\xBF" + good, good + ",",
                                std::string(R"([{"pattern":"temp","state":"Red","reason":"r","action":"a"}])")}) {
    const Installed ignored(&bad);
    const RunResult r = ignored.run(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(masked(r.out, t.root()), plain) << bad;
  }
  // A folder named rules.json is no file; one in the analysed folder is not read.
  const Installed folder(nullptr);
  ASSERT_EQ(::mkdir(folder.tree().at("rules.json").c_str(), 0755), 0);
  EXPECT_EQ(masked(folder.run(args).out, t.root()), plain);
  // A pipe of that name would never end: it is not read at all.
  const Installed fifo(nullptr);
  ASSERT_EQ(::mkfifo(fifo.tree().at("rules.json").c_str(), 0644), 0);
  EXPECT_EQ(masked(fifo.run(args).out, t.root()), plain);
  // Up to 1 MiB a file is read; a larger one is passed over without being read, however large.
  const std::string with_user = masked(with_rules.run(args).out, t.root());
  const struct {
    uint64_t size;  // the valid file padded with blanks to this size
    bool used;
  } sizes[] = {{1u << 20, true}, {(1u << 20) + 1, false}, {64ull << 30, false}};
  for (const auto& c : sizes) {
    const Installed big(&good);
    ASSERT_EQ(::truncate(big.tree().at("rules.json").c_str(), static_cast<off_t>(c.size)), 0);
    const int fd = ::open(big.tree().at("rules.json").c_str(), O_WRONLY);
    const std::string blanks(64 * 1024, ' ');
    for (uint64_t at = good.size(); at < std::min<uint64_t>(c.size, 2u << 20); at += blanks.size()) {
      ASSERT_GT(::pwrite(fd, blanks.data(), std::min<uint64_t>(blanks.size(), c.size - at), static_cast<off_t>(at)), 0);
    }
    ::close(fd);
    const RunResult r = testing::run_with_ceiling(big.tree().at("orv-cli"), 256u << 20, args);
    EXPECT_EQ(r.code, 0) << c.size;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(masked(r.out, t.root()), c.used ? with_user : plain) << c.size;
  }
  std::ofstream(t.at("rules.json")) << good;
  const std::string beside_tree = masked(cli(args).out, t.root());
  EXPECT_EQ(beside_tree.find("\"source\": \"user\""), std::string::npos);
}

TEST(Run, UnreadableFolderCountsAsDenied) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  const Installed program(nullptr);  // a copy the unprivileged user can surely run
  TempTree t;
  t.dir("open");
  t.file("open/f", 5);
  t.dir("Temp");  // green, but it cannot be listed: not in the green list
  t.file("Temp/secret", 100);
  ASSERT_EQ(::chmod(t.at("Temp").c_str(), 0700), 0);
  // Its names can be read but nothing in it can be reached: no sizes, no sub-folders.
  t.dir("names-only");
  t.file("names-only/f", 50);
  t.dir("names-only/sub");
  ASSERT_EQ(::chmod(t.at("names-only").c_str(), 0744), 0);
  RunOptions nobody;
  nobody.as_nobody = true;
  const RunResult r = program.run({"--json", t.root()}, nobody);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"denied\": 2,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"total_bytes\": 5,"), std::string::npos);
  EXPECT_NE(r.out.find("\"files\": 1,"), std::string::npos);
  EXPECT_NE(r.out.find("\"dirs\": 4,"), std::string::npos);
  EXPECT_NE(r.out.find("\"greens\": []\n}\n"), std::string::npos);

  // The analysed folder itself cannot be listed: a tree of one node.
  for (const char* folder : {"Temp", "names-only"}) {
    const RunResult root = program.run({t.at(folder)}, nobody);
    EXPECT_EQ(root.code, 0);
    EXPECT_NE(root.out.find("总计 0 B ｜ 0 个文件 ｜ 1 个目录 ｜ 1 项拒绝访问 ｜"), std::string::npos) << root.out;
  }
}

// Deep down, a folder gives its handle back while its sub-folders are walked and finds its way
// back through ".." or down by name from above. When both ways fail because it was moved
// meanwhile, the rest of its listing is out of reach and it counts as denied. The moves happen at
// a fixed point: the program's opening of a folder waits, by a permission event, until the test
// has made them.
TEST(Run, FolderMovedWhileWalkedDeepDown) {
  struct Case {
    bool rename_parent;  // besides moving m out of P, P itself is renamed
    const char* denied;
    const char* total;
  } cases[] = {{false, "\"denied\": 0,", "\"total_bytes\": 7,"}, {true, "\"denied\": 1,", "\"total_bytes\": 0,"}};
  for (const Case& c : cases) {
    TempTree t(testing::fast_base());
    // P, the innermost "d", lies deeper than the handles kept; it holds m/y and then z.
    const int above = testing::make_chain(t.root(), 299, "d");
    ASSERT_EQ(::mkdirat(above, "d", 0755), 0);
    const int deep = ::openat(above, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::mkdirat(deep, "m", 0755), 0);
    ASSERT_EQ(::mkdirat(deep, "m/y", 0755), 0);
    const int z = ::openat(deep, "z", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(::ftruncate(z, 7), 0);
    ::close(z);
    const std::string y = "/proc/self/fd/" + std::to_string(deep) + "/m/y";
    const int fan = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
    if (fan < 0) {
      ::close(deep);
      ::close(above);
      GTEST_SKIP() << "no permission events here: " << std::strerror(errno);
    }
    ASSERT_EQ(::fanotify_mark(fan, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD, y.c_str()), 0);
    bool moved = false;
    std::thread mover([&] {
      struct pollfd p = {fan, POLLIN, 0};
      if (::poll(&p, 1, 60000) != 1) return;
      alignas(fanotify_event_metadata) char buf[4096];
      if (::read(fan, buf, sizeof buf) < static_cast<ssize_t>(sizeof(fanotify_event_metadata))) return;
      const auto* ev = reinterpret_cast<const fanotify_event_metadata*>(buf);
      moved = ::renameat(deep, "m", AT_FDCWD, t.at("moved").c_str()) == 0 &&
              (!c.rename_parent || ::renameat(above, "d", above, "renamed") == 0);
      const fanotify_response allow = {ev->fd, FAN_ALLOW};
      (void)!::write(fan, &allow, sizeof allow);
      ::close(ev->fd);
    });
    const RunResult r = cli({"--json", "--depth", "0", t.root()});
    mover.join();
    ::close(fan);
    ::close(deep);
    ::close(above);
    ASSERT_TRUE(moved);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(c.denied), std::string::npos) << r.out.substr(0, 400);
    EXPECT_NE(r.out.find(c.total), std::string::npos) << r.out.substr(0, 400);
    EXPECT_NE(r.out.find("\"dirs\": 303,"), std::string::npos) << r.out.substr(0, 400);
  }
}

TEST(Run, MountPointIsCountedAndNeverEntered) {
  TempTree t;
  t.dir("m");
  t.file("f", 10);
  // In a private mount namespace: a tmpfs on m/ holding a file that must not be counted.
  const RunResult r = testing::run_program(
      "/usr/bin/unshare",
      {"-m", "sh", "-c", "mount -t tmpfs none \"$1/m\" && : > \"$1/m/inside\" && exec \"$2\" --json --depth 0 \"$1\"",
       "sh", t.root(), kExe});
  if (r.code != 0 && r.out.empty()) GTEST_SKIP() << "no private mount namespace here: " << r.err;
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"files\": 2,\n  \"dirs\": 1,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"name\": \"m\",\n        \"path\": \"" + t.at("m") + "\",\n        \"bytes\": "),
            std::string::npos);
}

TEST(Run, StatxRefusedGivesTheSameReport) {
  // As under a container profile that answers statx with EPERM: the same report, sizes and all,
  // and a mount point (found by its device) still counted and never entered.
  TempTree t;
  t.dir("a");
  t.dir("a/b");
  t.file("a/x", 1234);
  t.file("a/b/y", 56789);
  t.dir("m");
  ASSERT_EQ(::symlink("a", t.at("dirlink").c_str()), 0);
  const RunResult plain = cli({"--json", "--depth", "3", t.root()});
  ASSERT_EQ(plain.code, 0) << plain.err;
  const RunResult refused =
      testing::run_program(ORV_SCAN_PROBE, {"--refuse-statx", "exec", kExe, "--json", "--depth", "3", t.root()});
  if (refused.code == 3) GTEST_SKIP() << "a seccomp filter cannot be installed here";
  ASSERT_EQ(refused.code, 0) << refused.err;
  EXPECT_EQ(masked(refused.out, t.root()), masked(plain.out, t.root()));
  EXPECT_NE(refused.out.find("\"total_bytes\": 58024,"), std::string::npos) << refused.out;

  const RunResult mounted = testing::run_program(
      "/usr/bin/unshare", {"-m", "sh", "-c",
                           "mount -t tmpfs none \"$1/m\" && : > \"$1/m/inside\" && "
                           "exec \"$2\" --refuse-statx exec \"$3\" --json --depth 0 \"$1\"",
                           "sh", t.root(), ORV_SCAN_PROBE, kExe});
  if (mounted.code != 0 && mounted.out.empty()) GTEST_SKIP() << "no private mount namespace here: " << mounted.err;
  ASSERT_EQ(mounted.code, 0) << mounted.err;
  EXPECT_NE(mounted.out.find("\"files\": 4,\n  \"dirs\": 3,"), std::string::npos) << mounted.out;
}

TEST(Run, MountRootsAreNeverEnteredWhateverTheLookUpsAllowed) {
  // Each mount in a private namespace, the run with every look-up the system offers, without
  // statx (as under a strict container profile), and without file handles either: one report,
  // whose bytes are the scan engine's.
  TempTree t;
  t.dir("root");
  t.dir("root/sub");
  t.dir("root/m");
  t.file("root/a", 1000);
  t.file("root/sub/b", 500);
  t.file("root/f", 10);
  t.dir("outside");
  t.dir("outside/deep");
  t.file("outside/deep/c", 8500);
  t.file("outside/g", 7000);
  // Where the mount table cannot tell by the path: below a folder whose name ends as a removed
  // folder's path does, and below a path longer than PATH_MAX (18 folders of 250 bytes).
  t.dir("del");
  t.dir("del/x (deleted)");
  t.dir("del/x (deleted)/m");
  t.file("del/x (deleted)/f", 100);
  t.dir("long");
  const std::string long_name(250, 'c');
  const int innermost = testing::make_chain(t.at("long"), 18, long_name);
  testing::must(::mkdirat(innermost, "m", 0755) == 0, "mkdir m");
  ::close(innermost);
  std::string down_the_chain;
  for (int i = 0; i < 18; ++i) down_the_chain += "cd " + long_name + " && ";
  // Many folders with few handles, each tenth holding a mount.
  t.dir("wide");
  std::string wide_mounts;
  for (int i = 0; i < 300; ++i) {
    const std::string d = testing::numbered("wide/d", i);
    t.dir(d);
    t.dir(d + "/e");
    t.file(d + "/e/f", 1);
    if (i % 30 == 0) {
      t.dir(d + "/m");
      wide_mounts += "mount --bind \"" + t.at("outside") + "\" \"" + t.at(d + "/m") + "\" && ";
    }
  }
  // A folder that becomes a mount root after its folder was listed, as it is opened.
  t.dir("turn");
  t.dir("turn/spot");
  t.file("turn/a", 300);
  const std::string root = t.at("root");
  struct Case {
    const char* what;
    std::string mount;
    std::string scanned;
    uint64_t bytes;  // a mount point counts as a file of 0 bytes, as a listing gives a folder
    std::string counts;
    unsigned nofile_limit = 0, extra_inherited = 0;
    std::vector<std::string> watch = {};  // the probe's options that act while the program runs
  };
  const Case cases[] = {
      {"the root bound into itself", "mount --bind \"" + root + "\" \"" + root + "/m\"", root,
       1510, "\"files\": 4,\n  \"dirs\": 2,"},
      {"an outside folder bound inside", "mount --bind \"" + t.at("outside") + "\" \"" + root + "/m\"", root,
       1510, "\"files\": 4,\n  \"dirs\": 2,"},
      {"a tmpfs inside", "mount -t tmpfs none \"" + root + "/m\" && head -c 3000 /dev/zero > \"" + root + "/m/in\"",
       root, 1510, "\"files\": 4,\n  \"dirs\": 2,"},
      {"a file bound over a file", "mount --bind \"" + t.at("outside/g") + "\" \"" + root + "/f\"", root, 8500,
       "\"files\": 3,\n  \"dirs\": 3,"},
      {"below a folder named as a removed one",
       "mount --bind \"" + t.at("outside") + "\" \"" + t.at("del/x (deleted)/m") + "\"", t.at("del"), 100,
       "\"files\": 2,\n  \"dirs\": 2,"},
      {"below a path longer than PATH_MAX",
       "cd \"" + t.at("long") + "\" && " + down_the_chain + "mount -c --bind \"" + t.at("outside") + "\" m",
       t.at("long"), 0, "\"files\": 1,\n  \"dirs\": 19,"},
      {"with 24 handles, 8 of them inherited", wide_mounts + "true", t.at("wide"), 300,
       "\"files\": 310,\n  \"dirs\": 601,", 24, 5},
      // Last: it needs the probe to watch the program's calls, which not every system allows.
      {"bound when opened", "true", t.at("turn"), 300, "\"files\": 2,\n  \"dirs\": 1,", 0, 0,
       {"--mount-on-open", "spot", t.at("outside")}},
  };
  if (testing::run_program(ORV_SCAN_PROBE, {"--refuse-statx", "--refuse-handles", "exec", "/bin/true"}).code != 0) {
    GTEST_SKIP() << "a seccomp filter cannot be installed here";
  }
  for (const Case& c : cases) {
    const std::vector<std::string> report = {kExe, "--json", "--depth", "2", c.scanned};
    auto in_namespace = [&](std::vector<std::string> refused) {
      // bash: it goes down a chain of folders longer than PATH_MAX, which dash refuses to.
      std::vector<std::string> args = {"-m", "bash", "-c", c.mount + " && exec \"$@\"", "bash"};
      if (!refused.empty() || !c.watch.empty()) {
        args.push_back(ORV_SCAN_PROBE);
        args.insert(args.end(), refused.begin(), refused.end());
        args.insert(args.end(), c.watch.begin(), c.watch.end());
        args.push_back("exec");
      }
      args.insert(args.end(), report.begin(), report.end());
      RunOptions few;
      few.nofile_limit = c.nofile_limit;
      few.extra_inherited = c.extra_inherited;
      return testing::run_program("/usr/bin/unshare", args, few);
    };
    const RunResult plain = in_namespace({});
    if (!c.watch.empty() && plain.code == 3) GTEST_SKIP() << "the probe cannot watch the program's calls here";
    if (plain.code != 0 && plain.out.empty()) GTEST_SKIP() << "no private mount namespace here: " << plain.err;
    ASSERT_EQ(plain.code, 0) << c.what << plain.err;
    EXPECT_NE(plain.out.find(c.counts), std::string::npos) << c.what << plain.out.substr(0, 400);
    EXPECT_EQ(plain.out.find("\"denied\": 0,"), plain.out.find("\"denied\": ")) << c.what;
    EXPECT_NE(plain.out.find("\"total_bytes\": " + std::to_string(c.bytes) + ","), std::string::npos)
        << c.what << plain.out;
    // The scan engine, in the same namespace, counts the same bytes and denies no folder.
    std::vector<std::string> engine_args = {"-m", "bash", "-c", c.mount + " && exec \"$@\"", "bash", ORV_SCAN_PROBE};
    engine_args.insert(engine_args.end(), c.watch.begin(), c.watch.end());
    engine_args.insert(engine_args.end(), {"scan", c.scanned});
    const RunResult engine = testing::run_program("/usr/bin/unshare", engine_args);
    ASSERT_EQ(engine.code, 0) << c.what << engine.err;
    EXPECT_EQ(engine.out.rfind("{\"done\":{\"bytes\":" + std::to_string(c.bytes) + ",", 0), 0u)
        << c.what << engine.out;
    EXPECT_EQ(engine.out.find("\"denied\":true"), std::string::npos) << c.what << engine.out;
    for (const auto& refused : {std::vector<std::string>{"--refuse-statx"},
                                std::vector<std::string>{"--refuse-statx", "--refuse-handles"}}) {
      const RunResult r = in_namespace(refused);
      const std::string label = std::string(c.what) + " " + refused.back();
      ASSERT_EQ(r.code, 0) << label << r.err;
      EXPECT_EQ(masked(r.out, t.root()), masked(plain.out, t.root())) << label;
    }
  }
}

// The number that follows `lead` in `text`, where it first appears.
uint64_t number_after(const std::string& text, const std::string& lead) {
  const size_t at = text.find(lead);
  return at == std::string::npos ? UINT64_MAX : std::stoull(text.substr(at + lead.size(), 20));
}

TEST(Run, ReadErrorsCountAsDenied) {
  // A folder whose first read fails cannot be listed: it counts once in denied, empty, and never
  // enters the green list. One whose later read fails keeps the entries read so far, and one
  // whose entries cannot be asked about (not for being gone) keeps them without their sizes;
  // either counts once in denied; an empty one asks nothing. The scan engine counts the same
  // files and the same folders denied.
  TempTree t;
  t.dir("Temp");
  t.dir("Temp/a");
  t.dir("Temp/e");
  t.file("Temp/a/x", 50);
  t.file("Temp/f", 100);
  // More names than one read of 64 KiB takes, of one byte each.
  t.dir("many");
  t.dir("many/Temp");
  for (int i = 0; i < 3000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "many/Temp/f%04d", i);
    t.file(name, 1);
  }
  constexpr uint64_t kSome = UINT64_MAX;  // files: more than none and fewer than all, a byte each
  struct Case {
    std::vector<std::string> fault;  // the probe's options
    std::string root;
    uint64_t bytes, files, dirs, denied;
    bool listed;  // the folder's files (named f...) are in the report, and it is in the green list
    bool engine_denies_alike = true;  // the scan engine counts the same folders denied
  };
  const Case cases[] = {
      {{"--fail", "getdents64", "EIO"}, "Temp", 0, 0, 1, 1, false},
      {{"--fail", "getdents64", "EPERM"}, "Temp", 0, 0, 1, 1, false},
      {{"--fail", "statx", "EIO"}, "Temp", 0, 2, 3, 2, true},
      // Every folder's second read and those after it fail.
      {{"--fail-from", "2", "getdents64", "EIO"}, "many/Temp", kSome, kSome, 1, 1, true},
      // The folder was removed meanwhile: what was read is kept, and it is gone, not denied (the
      // engine counts it denied).
      {{"--fail-from", "2", "getdents64", "ENOENT"}, "many/Temp", kSome, kSome, 1, 0, true, false},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& a : c.fault) label += a + " ";
    std::vector<std::string> args = c.fault;
    args.insert(args.end(), {"exec", kExe, "--json", t.at(c.root)});
    const RunResult r = testing::run_program(ORV_SCAN_PROBE, args);
    if (r.code == 3) GTEST_SKIP() << "a seccomp filter cannot be installed here";
    ASSERT_EQ(r.code, 0) << label << r.err;
    const uint64_t files = number_after(r.out, "\"files\": ");
    if (c.files == kSome) {
      EXPECT_GT(files, 0u) << label;
      EXPECT_LT(files, 3000u) << label;
      EXPECT_EQ(number_after(r.out, "\"total_bytes\": "), files) << label;
    } else {
      EXPECT_EQ(files, c.files) << label;
      EXPECT_EQ(number_after(r.out, "\"total_bytes\": "), c.bytes) << label;
    }
    EXPECT_EQ(number_after(r.out, "\"dirs\": "), c.dirs) << label;
    EXPECT_EQ(number_after(r.out, "\"denied\": "), c.denied) << label << r.out.substr(0, 300);
    EXPECT_EQ(r.out.find("\"name\": \"f") != std::string::npos, c.listed) << label << r.out;
    EXPECT_EQ(r.out.find("\"greens\": []") == std::string::npos, c.listed) << label << r.out;
    args.resize(c.fault.size());
    args.insert(args.end(), {"tally", t.at(c.root)});
    const RunResult engine = testing::run_program(ORV_SCAN_PROBE, args);
    ASSERT_EQ(engine.code, 0) << label << engine.err;
    if (c.engine_denies_alike) {
      EXPECT_EQ(number_after(engine.out, "{\"denied\":"), c.denied) << label << engine.out;
    }
    EXPECT_EQ(number_after(engine.out, "\"files\":"), files) << label << engine.out;
    EXPECT_EQ(number_after(engine.out, "\"bytes\":"), number_after(r.out, "\"total_bytes\": ")) << label << engine.out;
  }
}

// A mount made on a folder while the program runs, at any moment: bound and taken off again in a
// loop over a subfolder of a folder of many files, with a huge file on the mount. The subfolder
// may be a mount point when its folder is listed, or become one only when it is opened; it is
// never entered either way.
TEST(Run, AMountMadeDuringTheRunIsNeverEntered) {
  TempTree t;
  t.dir("root");
  t.dir("root/spot");
  const int d = ::open(t.at("root").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  testing::must(d >= 0, "open root");
  for (int i = 0; i < 100000; ++i) {
    const int fd = ::openat(d, testing::numbered("f", i).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    testing::must(fd >= 0, "create");
    ::close(fd);
  }
  ::close(d);
  t.dir("outside");
  t.file("outside/marker", uint64_t{1} << 40);
  if (testing::run_program(ORV_SCAN_PROBE, {"--refuse-statx", "--refuse-handles", "exec", "/bin/true"}).code != 0) {
    GTEST_SKIP() << "a seccomp filter cannot be installed here";
  }
  const std::string spot = t.at("root/spot");
  std::string runs;
  for (const char* refused : {"", "--refuse-statx", "--refuse-statx --refuse-handles"}) {
    for (int i = 0; i < 5; ++i) {
      runs += std::string("\"$0\" ") + refused + " exec \"$1\" --json --depth 0 \"$2\" | grep -o '\"total_bytes\": [0-9]*'; ";
    }
  }
  const RunResult r = testing::run_program(
      "/usr/bin/unshare",
      {"-m", "sh", "-c",
       "(while :; do mount --bind \"$3\" \"$4\" && umount \"$4\"; done) 2>/dev/null & toggler=$!; " + runs +
           "kill $toggler",
       ORV_SCAN_PROBE, kExe, t.at("root"), t.at("outside"), spot});
  if (r.out.empty()) GTEST_SKIP() << "no private mount namespace here: " << r.err;
  size_t seen = 0;
  for (size_t at = 0; (at = r.out.find("\"total_bytes\": ", at)) != std::string::npos; ++seen) {
    at += 15;
    const uint64_t bytes = std::stoull(r.out.substr(at, 20));
    EXPECT_LT(bytes, uint64_t{1} << 40) << "run " << seen + 1;
  }
  EXPECT_EQ(seen, 15u) << r.out << r.err;
}

TEST(Run, HostileNamesStayOneDocument) {
  TempTree t;
  t.dir("x\ny");
  t.file("x\ny/f", 1);
  t.dir("\xff\xfe");
  t.file("\xff\xfe/g", 2);
  t.file("tab\there\"q\\", 3);
  t.link("..", "up");
  const RunResult r = cli({"--json", t.root()});
  ASSERT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("\"name\": \"x\\ny\","), std::string::npos);
  EXPECT_NE(r.out.find("\"name\": \"\xEF\xBF\xBD\xEF\xBF\xBD\","), std::string::npos);
  EXPECT_NE(r.out.find("\"name\": \"tab\\there\\\"q\\\\\","), std::string::npos);
  EXPECT_NE(r.out.find("\"total_bytes\": 8,"), std::string::npos);  // 1 + 2 + 3 + the link's 2
  EXPECT_NE(r.out.find("\"dirs\": 3,"), std::string::npos);

  // On the terminal a name cannot clear the screen or rewrite rows.
  t.dir("wipe\x1b[2J\rrow");
  t.dir("line\xE2\x80\xA8" "break\xE2\x80\x8F");
  const RunResult text = cli({t.root()});
  ASSERT_EQ(text.code, 0);
  EXPECT_NE(text.out.find("%  wipe\\x1b[2J\\x0drow\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("%  line\\u2028break\\u200f\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("%  x\\x0ay\n"), std::string::npos);
  EXPECT_EQ(text.out.find_first_of("\x1b\r"), std::string::npos);
}

TEST(Run, HundredThousandLevels) {
  TempTree t(testing::fast_base());
  const size_t depth = 100000;
  const int fd = testing::make_chain(t.root(), depth, "d");
  ASSERT_EQ(::mkdirat(fd, "cache", 0755), 0);
  ::close(fd);
  RunOptions few_handles;
  few_handles.nofile_limit = 64;  // far fewer than the levels: handles must be given back
  const RunResult r = cli({t.root()}, few_handles);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(" ｜ 0 个文件 ｜ 100002 个目录 ｜ 0 项拒绝访问 ｜"), std::string::npos) << r.out.substr(0, 300);
  EXPECT_NE(r.out.find("(共 1 项,"), std::string::npos);
}

// A folder is denied because the system refuses it, never because the program holds too many
// handles of its own: the handles kept are a quarter of what the limit leaves free (handles the
// program inherited are not free), and a handle refused for want of them lets the kept ones go
// before the folder is called denied.
TEST(Run, FewHandlesLeftDenyNoReadableFolder) {
  TempTree t(testing::fast_base());
  // A 4-ary tree six levels deep (5,461 folders) and a chain of 40, one file of one byte in every
  // folder.
  std::vector<std::string> level = {"deep"};
  for (int depth = 0; depth <= 6; ++depth) {
    std::vector<std::string> next;
    for (const std::string& d : level) {
      t.dir(d);
      t.file(d + "/f", 1);
      if (depth < 6) {
        for (const char* sub : {"/a", "/b", "/c", "/d"}) next.push_back(d + sub);
      }
    }
    level = std::move(next);
  }
  std::string chain = "chain";
  for (int depth = 0; depth < 40; ++depth, chain += "/d") {
    t.dir(chain);
    t.file(chain + "/f", 1);
  }
  struct Case {
    const char* tree;
    unsigned limit, inherited;
    const char* figures;
  } cases[] = {
      {"deep", 10, 0, "\"total_bytes\": 5461,\n  \"files\": 5461,\n  \"dirs\": 5461,\n  \"denied\": 0,"},
      {"deep", 12, 4, "\"total_bytes\": 5461,\n  \"files\": 5461,\n  \"dirs\": 5461,\n  \"denied\": 0,"},
      {"chain", 10, 0, "\"total_bytes\": 40,\n  \"files\": 40,\n  \"dirs\": 40,\n  \"denied\": 0,"},
      {"chain", 12, 4, "\"total_bytes\": 40,\n  \"files\": 40,\n  \"dirs\": 40,\n  \"denied\": 0,"},
  };
  for (const Case& c : cases) {
    RunOptions few;
    few.nofile_limit = c.limit;
    few.extra_inherited = c.inherited;
    const RunResult r = cli({"--json", "--depth", "0", t.at(c.tree)}, few);
    ASSERT_EQ(r.code, 0) << c.tree << " " << c.limit << ": " << r.err;
    EXPECT_NE(r.out.find(c.figures), std::string::npos)
        << c.tree << " limit " << c.limit << " inherited " << c.inherited << "\n" << r.out.substr(0, 300);
  }
  // Below that a run still ends with a report, whatever it could count.
  for (const unsigned limit : {4u, 5u, 6u}) {
    RunOptions fewer;
    fewer.nofile_limit = limit;
    const RunResult r = cli({"--json", "--depth", "0", t.at("deep")}, fewer);
    EXPECT_EQ(r.code, 0) << limit << ": " << r.err;
    EXPECT_NE(r.out.find("\"denied\": "), std::string::npos) << limit;
  }
}

// The green list and the JSON document of a deep chain grow with the square of its depth; the
// program's own memory must grow only with the tree. The ceiling is set from outside, on the
// address space of the program alone.
TEST(Run, DeepChainsRunInBoundedMemory) {
  if (testing::kSanitized) GTEST_SKIP() << "the sanitizer's shadow memory fits no address-space ceiling";
  TempTree t(testing::fast_base());
  const std::string ceiling = "--as=" + std::to_string(128u << 20);
  // 3000 nested green folders with names of 255 bytes: every one enters the green list, and
  // the innermost path is 768 KB long.
  const std::string green = "thumbcache_" + std::string(244, 'x');
  t.dir("green");
  ::close(testing::make_chain(t.at("green"), 3000, green));
  RunResult r = testing::run_with_ceiling(kExe, 128u << 20, {"--top", "1", t.at("green")});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string innermost = t.at("green");
  for (int i = 0; i < 3000; ++i) innermost += "/" + green;
  // All of size 0, so in walk order: the innermost first.
  EXPECT_NE(r.out.find("\n  1.        0 B  " + innermost + "\n(共 1000 项,"), std::string::npos)
      << r.out.substr(0, 300);

  // 5000 nested folders with every level kept: a document of 475 MB.
  t.dir("plain");
  ::close(testing::make_chain(t.at("plain"), 5000, "d"));
  r = testing::run_program("/bin/bash", {"-c", "set -o pipefail; /usr/bin/prlimit \"$1\" \"$2\" --json --depth 4294967295 "
                                               "\"$3\" | wc -c; /usr/bin/prlimit \"$1\" \"$2\" --json --depth 4294967295 "
                                               "\"$3\" | tail -c 120",
                                         "sh", ceiling, kExe, t.at("plain")});
  ASSERT_EQ(r.code, 0) << r.err;
  const size_t size = std::stoull(r.out);
  EXPECT_GT(size, 400u << 20);
  EXPECT_NE(r.out.find("]\n  },\n  \"greens\": []\n}\n"), std::string::npos) << r.out;
}

TEST(Run, AgreesWithDuAndFind) {
  const std::string root = "/usr/include";
  auto shell = [](const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return std::stoull(out);
  };
  const uint64_t du = shell("du -s -b -l --apparent-size " + root + " | cut -f1");
  const uint64_t dir_sizes = shell("find " + root + " -type d -printf '%s\\n' | awk '{s+=$1} END {print s}'");
  const uint64_t files = shell("find " + root + " ! -type d | wc -l");
  const uint64_t dirs = shell("find " + root + " -type d | wc -l");
  const RunResult r = cli({"--json", "--depth", "0", root});
  ASSERT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("\"total_bytes\": " + std::to_string(du - dir_sizes) + ","), std::string::npos);
  EXPECT_NE(r.out.find("\"files\": " + std::to_string(files) + ","), std::string::npos);
  EXPECT_NE(r.out.find("\"dirs\": " + std::to_string(dirs) + ","), std::string::npos);
}

}  // namespace
}  // namespace orv::cli
