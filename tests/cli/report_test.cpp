/*
 * Checks option parsing, number parsing, path display and the text and JSON report writers by
 * comparing exact results, without scanning a disk. The report tests build a Report by hand:
 * first-level rows go into the tree's children, while cleanup suggestions are added separately to
 * greens with their chain of folder names. The two sets are independent, so a folder meant to
 * appear in both is added twice, and the report's path must be set before a green folder is added.
 * Expected paths go through a helper where the platform's separator matters. The last tests run on
 * a small stack to expose recursion.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

#include "args.h"
#include "display_path.h"
#include "platform/path.h"
#include "report.h"

namespace orv::cli {
namespace {

// The defaults serve tests that look only at state and pattern. The pattern arrives as a C string,
// so one holding a NUL byte is cut there and has to be assigned to the mark afterwards.
Mark mark(rules::State s, const char* pattern, const char* reason = "r", const char* action = "a",
          std::string_view source = rules::kSourceBuiltin) {
  return Mark{s, pattern, source, reason, action};
}

Node node(const char* name, uint64_t bytes, uint64_t files = 0, uint64_t dirs = 0) {
  Node n;
  n.name = name;
  n.bytes = bytes;
  n.files = files;
  n.dirs = dirs;
  return n;
}

// Adds a green folder below the report's folder: `folders` leads from it to the entry itself.
void add_green(Report& r, const std::vector<std::string>& folders, Node n) {
  FolderNames& names = r.greens.names();
  // The chain starts at the report's own path as it is now, so a path set later would not reach
  // this entry.
  FolderNames::Id at = names.add(FolderNames::kNone, r.path);
  for (const std::string& f : folders) {
    // The child is added while its parent's id is still held; releasing first would leave the new
    // name hanging from an id already given up. For {"pip", "cache"} three ids are taken (root,
    // pip, cache) and three released: two in the loop, the last after the folder is added.
    const FolderNames::Id next = names.add(at, f);
    names.release(at);
    at = next;
  }
  r.greens.add_folder(std::move(n), at);
  names.release(at);
}

// An expected text in which "|" stands for the separator that joins a name to its folder's path:
// a backslash on Windows (written twice inside JSON strings), "/" elsewhere.
std::string joined(std::string text, bool json = false) {
  // JSON needs two backslash characters because the expected text is the escaped document, not the
  // path itself.
  const std::string sep = platform::kSep == '/' ? "/" : json ? "\\\\" : "\\";
  // Only the ASCII bar is replaced. The wide bar in the summary line is a multi-byte character
  // with no such byte in it, so it passes through unchanged.
  for (size_t at = text.find('|'); at != std::string::npos; at = text.find('|', at + sep.size())) {
    text.replace(at, 1, sep);
  }
  return text;
}

TEST(Args, Table) {
  using A = Options::Action;
  struct Case {
    std::vector<std::string> args;
    A action;
    // Holds the expected unknown argument when the action is Unknown, and the expected path for
    // every other action.
    std::string path_or_unknown;
    bool json;
    uint32_t depth;
    uint64_t top;
  };
  // The rows fix the order rules. The first of help or an unknown option decides, so "-h -x" is
  // help and "-x -h" is unknown; among paths the last wins. "--depth" and "--top" take the next
  // argument whatever it looks like: "--depth --json /p" leaves json false. A value that is no
  // number, is missing or overflows gives the default (1 and 20), even after a good one: "--depth
  // 3 --depth x" ends at 1, not 3.
  const Case cases[] = {
      {{}, A::NoPath, "", false, 1, 20},
      {{"--json"}, A::NoPath, "", true, 1, 20},
      {{"-h"}, A::Help, "", false, 1, 20},
      {{"/nope", "-h"}, A::Help, "/nope", false, 1, 20},
      {{"-h", "-x"}, A::Help, "", false, 1, 20},
      {{"-x", "-h"}, A::Unknown, "-x", false, 1, 20},
      {{"/p", "--bogus"}, A::Unknown, "--bogus", false, 1, 20},
      {{"-"}, A::Unknown, "-", false, 1, 20},
      {{"--"}, A::Unknown, "--", false, 1, 20},
      {{"--JSON"}, A::Unknown, "--JSON", false, 1, 20},
      {{"--depth=3"}, A::Unknown, "--depth=3", false, 1, 20},
      {{"-hv"}, A::Unknown, "-hv", false, 1, 20},
      {{"a", "b"}, A::Run, "b", false, 1, 20},
      {{""}, A::Run, "", false, 1, 20},
      {{"--depth", "--json", "/p"}, A::Run, "/p", false, 1, 20},
      {{"/p", "--depth", "-h"}, A::Run, "/p", false, 1, 20},
      {{"/p", "--depth", "+2"}, A::Run, "/p", false, 2, 20},
      {{"/p", "--depth", "007"}, A::Run, "/p", false, 7, 20},
      {{"/p", "--depth", "4294967295"}, A::Run, "/p", false, 4294967295u, 20},
      {{"/p", "--depth", "3", "--depth", "x"}, A::Run, "/p", false, 1, 20},
      {{"/p", "--depth"}, A::Run, "/p", false, 1, 20},
      {{"/p", "--top", "0", "--json"}, A::Run, "/p", true, 1, 0},
      {{"/p", "--top", "18446744073709551615"}, A::Run, "/p", false, 1, 18446744073709551615ull},
      {{"/p", "--top", "18446744073709551616"}, A::Run, "/p", false, 1, 20},
      {{"/p", "--top", "5", "--top", "+"}, A::Run, "/p", false, 1, 20},
  };
  for (const Case& c : cases) {
    const Options o = parse_args(c.args);
    std::string label;
    // The brackets tell an empty argument, shown as [], from no arguments at all, which gives an
    // empty label.
    for (const auto& a : c.args) label += "[" + a + "]";
    EXPECT_EQ(o.action, c.action) << label;
    EXPECT_EQ(c.action == A::Unknown ? o.unknown : o.path, c.path_or_unknown) << label;
    EXPECT_EQ(o.json, c.json) << label;
    EXPECT_EQ(o.depth, c.depth) << label;
    EXPECT_EQ(o.top, c.top) << label;
  }
}

TEST(Args, Numbers) {
  // One leading plus and leading zeros are accepted. A minus is refused even for zero, and so are
  // blanks, other bases, exponents and digits outside ASCII. 4294967295 is the largest 32-bit
  // value; one more gives no value instead of wrapping to 0.
  const std::pair<const char*, std::optional<uint32_t>> cases[] = {
      {"0", 0u},          {"+2", 2u},         {"007", 7u},       {"4294967295", 4294967295u},
      {"4294967296", {}}, {"-1", {}},         {"-0", {}},        {" 1", {}},
      {"1 ", {}},         {"", {}},           {"+", {}},         {"-", {}},
      {"++1", {}},        {"0x10", {}},       {"1e3", {}},       {"\xd9\xa1", {}},  // Arabic-Indic one
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_u32(text), want) << text;
  EXPECT_EQ(parse_u64("18446744073709551615"), 18446744073709551615ull);
  EXPECT_EQ(parse_u64("18446744073709551616"), std::nullopt);
}

TEST(DisplayPath, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"\\\\?\\C:\\Users", "C:\\Users"},
      {"\\\\?\\C:\\", "C:\\"},
      {"\\\\?\\UNC\\srv\\share", "UNC\\srv\\share"},
      {"\\\\?\\\\\\?\\C:\\x", "C:\\x"},
      {"C:\\a\\\\?\\b", "C:\\a\\\\?\\b"},
      {"/home/u", "/home/u"},
      {"/x/\xff\xfe", "/x/\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(display_path(in), want) << in;
}

// The folder of the text report's worked example, built in memory.
Report example_text_report() {
  Report r;
  r.path = "C:\\Users\\demo\\AppData\\Local";
  // This equals the sum of the seven children below, so the percentages rest on a consistent
  // total: 5368709120 of 12975184564 is 41.4%.
  r.total_bytes = 12975184564ull;
  r.files = 48213;
  r.dirs = 6302;
  r.denied = 3;
  r.elapsed_ms = 2417;
  auto add = [&](const char* name, uint64_t bytes, std::optional<Mark> m) {
    Node n = node(name, bytes);
    n.mark = std::move(m);
    r.tree.children.push_back(std::move(n));
  };
  // Children go in by name, not by size, so the expected ranking shows that the writer sorts them.
  add("CrashDumps", 734003200, mark(rules::State::Green, "CrashDumps"));
  add("desktop.ini", 282, std::nullopt);
  add("IconCache.db", 524288, std::nullopt);
  add("Microsoft", 3435973837ull, mark(rules::State::Red, "?:\\Users\\*\\AppData\\Local\\Microsoft"));
  add("pip", 1288490189, std::nullopt);
  add("Temp", 5368709120ull, mark(rules::State::Green, "Temp"));
  add("Yarn", 2147483648ull, std::nullopt);
  add_green(r, {"Temp"}, node("Temp", 5368709120ull));
  // This folder lies two levels down and is no child in the tree above, so only the cleanup list
  // can show it; the first-level row for pip stays unmarked.
  add_green(r, {"pip", "cache"}, node("cache", 1073741824));
  add_green(r, {"Yarn", "Cache"}, node("Cache", 943718400));
  add_green(r, {"CrashDumps"}, node("CrashDumps", 734003200));
  return r;
}

TEST(TextReport, WorkedExample) {
  // The report's own path keeps its backslashes on every platform; only the separators added when
  // names are joined to it vary.
  EXPECT_EQ(format_text_report(example_text_report(), 20),
            joined("Orvane CLI v0.9.8 — C:\\Users\\demo\\AppData\\Local\n"
            "总计 12.1 GB ｜ 48213 个文件 ｜ 6302 个目录 ｜ 3 项拒绝访问 ｜ 扫描 2417ms\n"
            "\n"
            "一级占用(前 20):\n"
            "  1.     5.0 GB  41.4%  Temp  [绿 Temp]\n"
            "  2.     3.2 GB  26.5%  Microsoft  [红 ?:\\Users\\*\\AppData\\Local\\Microsoft]\n"
            "  3.     2.0 GB  16.6%  Yarn\n"
            "  4.     1.2 GB   9.9%  pip\n"
            "  5.   700.0 MB   5.7%  CrashDumps  [绿 CrashDumps]\n"
            "  6.   512.0 KB   0.0%  IconCache.db\n"
            "  7.      282 B   0.0%  desktop.ini\n"
            "\n"
            "建议清理(绿标,前 20):\n"
            "  1.     5.0 GB  C:\\Users\\demo\\AppData\\Local|Temp\n"
            "  2.     1.0 GB  C:\\Users\\demo\\AppData\\Local|pip|cache\n"
            "  3.   900.0 MB  C:\\Users\\demo\\AppData\\Local|Yarn|Cache\n"
            "  4.   700.0 MB  C:\\Users\\demo\\AppData\\Local|CrashDumps\n"
            "(共 4 项,完整清单用 --json)\n"
            "\n"
            "只看不删:删除请自行在资源管理器操作。规则语义与出处见 SKILL.md。\n"));
}

TEST(TextReport, TopZeroKeepsHeadingsAndCount) {
  // A limit of 0 removes the rows but neither heading, and the closing count is still 4: it gives
  // the length of the whole list, not of the rows printed.
  EXPECT_EQ(format_text_report(example_text_report(), 0),
            "Orvane CLI v0.9.8 — C:\\Users\\demo\\AppData\\Local\n"
            "总计 12.1 GB ｜ 48213 个文件 ｜ 6302 个目录 ｜ 3 项拒绝访问 ｜ 扫描 2417ms\n"
            "\n"
            "一级占用(前 0):\n"
            "\n"
            "建议清理(绿标,前 0):\n"
            "(共 4 项,完整清单用 --json)\n"
            "\n"
            "只看不删:删除请自行在资源管理器操作。规则语义与出处见 SKILL.md。\n");
}

TEST(TextReport, EmptyFolderHasNoSections) {
  Report r;
  r.path = "/e";
  r.dirs = 1;
  r.elapsed_ms = static_cast<uint128>(0);
  // With no children and no green folders both sections vanish, headings and count included,
  // unlike with a limit of 0.
  EXPECT_EQ(format_text_report(r, 20),
            "Orvane CLI v0.9.8 — /e\n"
            "总计 0 B ｜ 0 个文件 ｜ 1 个目录 ｜ 0 项拒绝访问 ｜ 扫描 0ms\n"
            "\n"
            "只看不删:删除请自行在资源管理器操作。规则语义与出处见 SKILL.md。\n");
}

TEST(TextReport, PercentRoundingTiesAndWideColumns) {
  Report r;
  r.path = "/p";
  // Sixteen makes the shares exact in binary, so 3/16 = 18.75 is a true tie, which goes to the
  // even digit, 18.8. The children need not add up to this total.
  r.total_bytes = 16;
  r.tree.children.push_back(node("a", 1));   // 6.25 -> 6.2
  r.tree.children.push_back(node("b", 3));   // 18.75 -> 18.8
  r.tree.children.push_back(node("c", 16));  // 100.0
  r.tree.children.push_back(node("d", 3));   // equal to b: listing order kept
  const std::string text = format_text_report(r, 3);
  EXPECT_NE(text.find("  1.       16 B 100.0%  c\n  2.        3 B  18.8%  b\n  3.        3 B  18.8%  d\n"),
            std::string::npos)
      << text;
  // With a limit of 3 the ranking is c, b, d, so a comes fourth and its row is left out.
  EXPECT_EQ(text.find("6.2%"), std::string::npos);

  // A total of 0 must print 0.0% instead of the result of dividing by zero.
  Report zero;
  zero.path = "/z";
  zero.tree.children.push_back(node("e", 0));
  EXPECT_NE(format_text_report(zero, 20).find("  1.        0 B   0.0%  e\n"), std::string::npos);

  // Rank 1000 and a size text wider than ten characters push their row to the right.
  Report many;
  many.path = "/m";
  // UINT64_MAX bytes are about 2^64 / 2^40 = 16777216 TB. TB is the largest unit used, so the
  // number grows wider instead of moving to a further unit.
  add_green(many, {"g"}, node("g", UINT64_MAX));
  for (int i = 1; i < 1000; ++i) add_green(many, {"g"}, node("g", 1));
  // A limit above the number of entries simply prints all 1000.
  const std::string lines = format_text_report(many, 5000);
  EXPECT_NE(lines.find(joined("  1. 16777216.0 TB  /m|g\n")), std::string::npos);
  EXPECT_NE(lines.find(joined("\n999.        1 B  /m|g\n1000.        1 B  /m|g\n(共 1000 项")), std::string::npos);
}

TEST(TextReport, InheritedMarkShowsOnFirstLevelRows) {
  Report r;
  r.path = "/x/Temp";
  r.total_bytes = 1;
  Node child = node("f", 1);
  // The pattern names the parent folder, not f: the row prints the mark stored on the node and
  // does not match it against the node's name.
  child.mark = mark(rules::State::Green, "Temp");
  r.tree.children.push_back(std::move(child));
  EXPECT_NE(format_text_report(r, 20).find("100.0%  f  [绿 Temp]\n"), std::string::npos);
}

// Names, patterns and paths reach the terminal with every control character as \xHH and every
// bidirectional control, line or paragraph separator and byte order mark as \uHHHH.
TEST(TextReport, ControlCharactersShownAsHex) {
  // Escapes are chosen by code point, so the two bytes of U+0080 give one \x80. A sequence cut
  // short gives a single U+FFFD. Some literals are split because a hex escape would otherwise
  // swallow following characters such as the 3 of "31m"; the NUL row passes its length because a
  // plain literal would end at the NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"a\x1b]0;title\x07", "a\\x1b]0;title\\x07"},
      {"cr\rlf\n", "cr\\x0dlf\\x0a"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"tab\tdel\x7f\x1f", "tab\\x09del\\x7f\\x1f"},
      {"c1 \xC2\x80 \xC2\x9B \xC2\x9F", "c1 \\x80 \\x9b \\x9f"},  // U+0080, U+009B (CSI), U+009F
      {"kept \xC2\xA0 \xC2\xA9 中 \xEF\xBF\xBD ~", "kept \xC2\xA0 \xC2\xA9 中 \xEF\xBF\xBD ~"},
      {"photo\xE2\x80\xAEgpj.exe", "photo\\u202egpj.exe"},  // U+202E would show "exe.jpg"
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "\\u202a\\u202b\\u202c\\u202d"},
      {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "\\u2066\\u2067\\u2068\\u2069"},
      // The other invisible format characters that turn a line around or break it.
      {"a\xD8\x9C b\xE2\x80\x8E\xE2\x80\x8F c", "a\\u061c b\\u200e\\u200f c"},  // ALM, LRM, RLM
      {"line\xE2\x80\xA8" "sep\xE2\x80\xA9" "end", "line\\u2028sep\\u2029end"},
      {"\xEF\xBB\xBF" "bom\xEF\xBB\xBF", "\\ufeffbom\\ufeff"},
      // Their neighbours stay (U+061B, U+200D, U+2027, U+202F, U+2065, U+206A, U+FEFE, U+10000).
      {"\xD8\x9B \xE2\x80\x8D \xE2\x80\xA7 \xE2\x80\xAF \xE2\x81\xA5 \xE2\x81\xAA \xEF\xBB\xBE \xF0\x90\x80\x80",
       "\xD8\x9B \xE2\x80\x8D \xE2\x80\xA7 \xE2\x80\xAF \xE2\x81\xA5 \xE2\x81\xAA \xEF\xBB\xBE \xF0\x90\x80\x80"},
      // Text that is not UTF-8 shows U+FFFD: a lone 0x9B (CSI on a terminal not in UTF-8 mode)
      // never reaches the terminal, nor does a sequence cut short.
      {"a\x9B" "31m \xFF \xE2\x80", "a\xEF\xBF\xBD" "31m \xEF\xBF\xBD \xEF\xBF\xBD"},
  };
  for (const auto& [name, want] : cases) {
    Report r;
    // The name is placed in all four spots that reach the terminal: report path, row name, mark
    // pattern and green folder path.
    r.path = "/r" + name;
    r.total_bytes = 1;
    Node child = node(name.c_str(), 1);
    // Set again from the full string, since the C string above ends at a NUL and would turn the
    // five-byte name into "nul". The pattern below is reassigned for the same reason.
    child.name = name;
    child.mark = mark(rules::State::Green, name.c_str());
    child.mark->pattern = name;
    // The copy has to be taken before the child is moved into the tree.
    add_green(r, {name}, child.copy_without_children());
    r.tree.children.push_back(std::move(child));
    const std::string text = format_text_report(r, 20);
    // A reverse search limited to position 0 matches only at the start, so this checks that the
    // report begins with the line.
    EXPECT_EQ(text.rfind("Orvane CLI v0.9.8 — /r" + want + "\n", 0), 0u) << text;
    EXPECT_NE(text.find("100.0%  " + want + "  [绿 " + want + "]\n"), std::string::npos) << text;
    EXPECT_NE(text.find(joined("  1.        1 B  /r" + want + "|" + want + "\n")), std::string::npos) << text;
  }
  // The JSON document keeps its own escapes.
  Report r;
  r.path = "/r\x1b";
  EXPECT_NE(format_json_report(r).find("\"path\": \"/r\\u001b\","), std::string::npos);
}

TEST(JsonReport, WorkedExample) {
  Report r;
  r.path = "D:\\Work";
  r.total_bytes = 4096;
  r.files = 3;
  r.dirs = 3;
  r.elapsed_ms = 7;
  // Assigning the whole node replaces its children too, so it comes before they are added. A
  // folder counts itself in dirs: 1 + 1 for the two children, plus Work, makes 3.
  r.tree = node("Work", 4096, 3, 3);
  r.tree.children.push_back(node("docs", 1024, 1, 1));
  Node temp = node("Temp", 3072, 2, 1);
  temp.mark = mark(rules::State::Green, "Temp", "rule.reason.tempFiles", "rule.action.safeToEmpty");
  add_green(r, {"Temp"}, temp.copy_without_children());
  r.tree.children.push_back(std::move(temp));
  // Nodes are given no path, so each path here is built from the report's path and the names.
  // "mark" and "children" are left out when there is nothing to put in them, and the returned text
  // has no newline at its end.
  EXPECT_EQ(format_json_report(r), joined(R"({
  "tool": "orvane-cli",
  "version": "0.9.8",
  "path": "D:\\Work",
  "total_bytes": 4096,
  "files": 3,
  "dirs": 3,
  "denied": 0,
  "elapsed_ms": 7,
  "tree": {
    "name": "Work",
    "path": "D:\\Work",
    "bytes": 4096,
    "files": 3,
    "dirs": 3,
    "children": [
      {
        "name": "docs",
        "path": "D:\\Work|docs",
        "bytes": 1024,
        "files": 1,
        "dirs": 1
      },
      {
        "name": "Temp",
        "path": "D:\\Work|Temp",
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
      "name": "Temp",
      "path": "D:\\Work|Temp",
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
})", true));
}

TEST(JsonReport, EmptyGreensRangesAndEscapes) {
  Report r;
  r.path = "D:\\";
  r.total_bytes = UINT64_MAX;
  // The largest 128-bit value has 39 digits against the 20 of UINT64_MAX, so narrowing it anywhere
  // on the way would show.
  r.elapsed_ms = ~static_cast<uint128>(0);
  r.tree = node("", UINT64_MAX, 0, 1);
  Node f = node("q\"b\\t\tn\nc\x01\x1f\x7f/中\xEF\xBF\xBD", 0);
  f.mark = mark(rules::State::Red, "x", "say \"hi\"\b\f\r", "\x1b", rules::kSourceUser);
  r.tree.children.push_back(std::move(f));
  EXPECT_EQ(format_json_report(r), R"({
  "tool": "orvane-cli",
  "version": "0.9.8",
  "path": "D:\\",
  "total_bytes": 18446744073709551615,
  "files": 0,
  "dirs": 0,
  "denied": 0,
  "elapsed_ms": 340282366920938463463374607431768211455,
  "tree": {
    "name": "",
    "path": "D:\\",
    "bytes": 18446744073709551615,
    "files": 0,
    "dirs": 1,
    "children": [
      {
        "name": "q\"b\\t\tn\nc\u0001\u001f)" "\x7f" R"(/中�",
        "path": "D:\\)" + std::string(platform::kSep == '/' ? "/" : "") + R"(q\"b\\t\tn\nc\u0001\u001f)" "\x7f" R"(/中�",
        "bytes": 0,
        "files": 0,
        "dirs": 0,
        "mark": {
          "state": "red",
          "pattern": "x",
          "source": "user",
          "reason": "say \"hi\"\b\f\r",
          "action": "\u001b"
        }
      }
    ]
  },
  "greens": []
})");
}

// Runs `fn` on a thread with a small stack, so that recursion as deep as the input would crash.
void on_small_stack(const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t t;
  // The thread entry must be a plain function pointer, so its lambda can capture nothing; the
  // callable travels through the void pointer as a heap copy, which the thread deletes after
  // running it.
  auto* f = new std::function<void()>(fn);
  ASSERT_EQ(pthread_create(
                &t, &attr,
                [](void* p) -> void* {
                  auto* g = static_cast<std::function<void()>*>(p);
                  (*g)();
                  delete g;
                  return nullptr;
                },
                f),
            0);
  // Waiting here matters because callers capture local variables by reference and read the results
  // as soon as this returns.
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

// Returns depth + 1 nodes, each the only child of the one before. It is built in a loop so that
// the building itself needs no deep stack.
Node chain(size_t depth) {
  Node root = node("c", 0, 0, 1);
  Node* at = &root;
  for (size_t i = 0; i < depth; ++i) {
    at->children.push_back(node("c", 0, 0, 1));
    // The pointer stays valid because each children list gets just one element and never has to
    // grow again.
    at = &at->children.back();
  }
  return root;
}

TEST(DeepTrees, ReleaseAndWriteWithoutRecursion) {
  on_small_stack([] {
    Node deep = chain(100000);
    // 262144 bytes of stack over 100000 levels leave under 3 bytes a level, so a destructor that
    // called itself for each child could not finish.
    deep = Node();  // releasing 100000 levels on a 256 KiB stack
  });
  size_t size = 0;
  on_small_stack([&] {
    Report r;
    // Fewer levels here, because each one repeats its full path and the document grows with the
    // square of the depth.
    r.tree = chain(2000);
    size = format_json_report(r).size();
  });
  // The path at level k has about 2k characters, so the paths alone come to some 4 million, and
  // the deepening indentation adds more. A document cut off early would fall below the bound.
  EXPECT_GT(size, 2000u * 2000u);
}

}  // namespace
}  // namespace orv::cli
