// The report model, the HTML and the CSV report against hand-built trees.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ctime>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "report/csv_report.h"
#include "report/html_report.h"
#include "report/report_model.h"
#include "report/report_text.h"
#include "report/tree_walk.h"

#ifdef _WIN32
// The Windows C runtime's environment calls. The local time there comes from the system's time
// zone, not TZ: the Windows test stage runs Wine with TZ=UTC.
inline int setenv(const char* name, const char* value, int) { return _putenv_s(name, value); }
// With an empty value _putenv_s removes the variable, which gives the effect of the POSIX call.
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
#endif

namespace orv::report {
namespace {

using scanner::NodeIndex;
using scanner::ScanTree;

// The figures of one test node. A test names just the fields that matter to it with designated
// initializers, which have to follow the declaration order here. Note that done starts as true, so
// an unfinished directory must say so.
struct Fig {
  uint64_t size = 0, files = 0, dirs = 0;
  bool done = true, denied = false, timed_out = false;
};

// Creates a node below parent and copies the figures into that node alone. Nothing is added up
// into the ancestors here, so a test that needs totals at the root sets them itself. The returned
// index serves as the parent of later nodes.
NodeIndex add(ScanTree& t, NodeIndex parent, const std::string& name, Fig f = {}) {
  NodeIndex i = t.create(name, parent);
  auto& n = t.nodes[i];
  n.size = f.size;
  n.files = f.files;
  n.dirs = f.dirs;
  n.done = f.done;
  n.denied = f.denied;
  n.timed_out = f.timed_out;
  return i;
}

// Keeps the order of the rows, so one comparison checks both which rows were chosen and how they
// are sorted.
std::vector<std::string> paths(const std::vector<DirRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.path);
  return out;
}

TEST(ReportText, EscapesAndQuotes) {
  struct Case {
    const char* in;
    const char* html;
    const char* csv;
  };
  // In HTML the ampersand, angle brackets and double quote are replaced, while the apostrophe
  // stays. A CSV field is quoted when it holds a comma, a double quote, CR or LF, and inner quotes
  // are doubled; other text passes unchanged.
  const Case cases[] = {
      {"", "", ""},
      {"plain path", "plain path", "plain path"},
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e'f", "\"a&b<c>d\"\"e'f\""},
      {"&lt;", "&amp;lt;", "&lt;"},
      {"x,y", "x,y", "\"x,y\""},
      {"line\nbreak", "line\nbreak", "\"line\nbreak\""},
      {"cr\ronly", "cr\ronly", "\"cr\ronly\""},
      {"say \"hi\"", "say &quot;hi&quot;", "\"say \"\"hi\"\"\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(html_esc(c.in), c.html) << c.in;
    EXPECT_EQ(csv_field(c.in), c.csv) << c.in;
  }
  // Escaping is not idempotent: "<" becomes "&lt;", and a second pass turns its ampersand into
  // "&amp;". Text must therefore pass through it exactly once.
  EXPECT_EQ(html_esc(html_esc("<")), "&amp;lt;");
}

// Names that can reorder the text after them (direction overrides, right-to-left letters) become
// isolates of their own, each name of a path apart; the isolate holds against the name's own
// isolate marks and ends before a paragraph separator. Other names stay as they are.
TEST(ReportText, IsolatesTheNamesThatCanReorderText) {
  // FSI opens an isolate whose direction follows its content and PDI closes the innermost one. RLO
  // forces right-to-left order; RLI and LRI open isolates with a fixed direction.
  const std::string fsi = "\u2068", pdi = "\u2069", rlo = "\u202e", rli = "\u2067", lri = "\u2066";
  // The isolate has to balance the marks inside a name. A stray PDI would close the outer isolate
  // early, so a second FSI is put in front for it to close. The unclosed RLI and LRI get two extra
  // PDIs before the outer one. Separators stay outside, and a line feed splits a name into two
  // isolates because a paragraph end closes open ones.
  const std::pair<std::string, std::string> cases[] = {
      {"/data/it's", "/data/it's"},
      {"/data/文件/Ünïcødé/\xEF\xBF\xBD", "/data/文件/Ünïcødé/\xEF\xBF\xBD"},
      {"", ""},
      {"/r/" + rlo + "gnp.exe", "/r/" + fsi + rlo + "gnp.exe" + pdi},
      {"/r/" + rlo + "dir/tail", "/r/" + fsi + rlo + "dir" + pdi + "/tail"},
      {"C:\\שלום 12\\x", "C:\\" + fsi + "שלום 12" + pdi + "\\x"},
      {"/r/" + pdi + rlo + "a", "/r/" + fsi + fsi + pdi + rlo + "a" + pdi},
      {"/r/" + rli + lri + "b", "/r/" + fsi + rli + lri + "b" + pdi + pdi + pdi},
      {"/r/a" + rlo + "b\nc" + rlo + "d", "/r/" + fsi + "a" + rlo + "b" + pdi + "\n" + fsi + "c" + rlo + "d" + pdi},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(isolate_names(in), out) << in;
}

// The root is neither a child row nor part of the counts or the ranking, so a tree without folders
// gives empty lists and zeros, whatever limit is asked for.
TEST(ReportModel, RootOnly) {
  ScanTree t("/data");
  RootSummary s = summarize(t);
  EXPECT_EQ(s.root_path, "/data");
  EXPECT_TRUE(s.children.empty());
  EXPECT_EQ(s.dir_count, 0u);
  EXPECT_EQ(s.denied_count, 0u);
  EXPECT_EQ(s.timed_out_count, 0u);
  EXPECT_TRUE(top_dirs(t, 500).empty());
}

TEST(ReportModel, SummaryCountsNonRootNodesAndKeepsTreeOrder) {
  ScanTree t("/r");
  t.nodes[0].denied = true;  // the root's own flags are never counted
  t.nodes[0].size = 100;
  t.nodes[0].files = 7;
  t.nodes[0].dirs = 9;
  NodeIndex small = add(t, 0, "small", {.size = 1, .denied = true});
  NodeIndex big = add(t, 0, "big", {.size = 99, .timed_out = true});
  add(t, big, "inner", {.done = false});
  add(t, small, "deep", {.denied = true, .timed_out = true});
  RootSummary s = summarize(t);
  // The four are small, big, inner and deep. Denied are small and deep, timed out are big and
  // deep: a node with both flags enters both counts, and nodes below the first level count too.
  EXPECT_EQ(s.dir_count, 4u);
  EXPECT_EQ(s.denied_count, 2u);
  EXPECT_EQ(s.timed_out_count, 2u);
  // The totals are taken from the root node as they stand. The children's 1 and 99 happen to add
  // up to 100, but no child has files or dirs to give the 7 and 9.
  EXPECT_EQ(s.size, 100u);
  EXPECT_EQ(s.files, 7u);
  EXPECT_EQ(s.dirs, 9u);
  ASSERT_EQ(s.children.size(), 2u);
  EXPECT_EQ(s.children[0].path, "/r/small");  // tree order, not size order
  EXPECT_EQ(s.children[1].path, "/r/big");
  EXPECT_EQ(s.children[1].depth, 1u);
}

TEST(ReportModel, TopDirsEvictionRules) {
  // n = 2, visited a(5), b(5, smaller path), c(5), d(9): c never gets in, d evicts b.
  ScanTree t("/");
  add(t, 0, "m", {.size = 5});  // a
  add(t, 0, "b", {.size = 5});  // b: bytewise smaller than "/m"
  add(t, 0, "z", {.size = 5});  // c
  add(t, 0, "d", {.size = 9});  // d
  // The kept set depends on the order of the visit, not just on the final sorting. With /m and /b
  // held, /z only ties at 5 and is refused; /d is larger and pushes out the smallest row, where a
  // tie in size falls on the bytewise smaller path, /b. Sorting all four and cutting after two
  // would have kept /b instead of /m.
  EXPECT_EQ(paths(top_dirs(t, 2)), (std::vector<std::string>{"/d", "/m"}));
  // A limit of zero is valid and gives no rows; one above the number of folders gives them all,
  // here four, without the root.
  EXPECT_TRUE(top_dirs(t, 0).empty());
  EXPECT_EQ(top_dirs(t, 100).size(), 4u);
}

TEST(ReportModel, TopDirsOrdersEqualSizesBytewiseWithDepth) {
  ScanTree t("/r");
  NodeIndex lower = add(t, 0, "a", {.size = 10});
  add(t, 0, "A", {.size = 10});
  NodeIndex sub = add(t, lower, "x", {.size = 10});
  add(t, sub, "y", {.size = 3, .done = false});
  std::vector<DirRow> rows = top_dirs(t, 10);
  // Sizes go downwards and ties go by bytes: "A" (0x41) sorts before "a" (0x61), and a path before
  // a longer one that begins with it. The unfinished folder y is ranked like the others and comes
  // last for its size of 3.
  EXPECT_EQ(paths(rows), (std::vector<std::string>{"/r/A", "/r/a", "/r/a/x", "/r/a/x/y"}));
  EXPECT_EQ(rows[2].depth, 2u);
  EXPECT_EQ(rows[3].depth, 3u);
  EXPECT_FALSE(rows[3].done);
}

TEST(ReportModel, WalkPathsMatchPathOf) {
  // The root spellings cover a bare separator, a trailing one, none at all, an empty root and a
  // relative one, since each joins differently with the first name below it.
  for (const char* root : {"/", "/srv/", "/srv", "", "rel"}) {
    ScanTree t(root);
    NodeIndex a = add(t, 0, "a");
    NodeIndex b = add(t, a, "b\\c");
    add(t, b, "\xff\xfe");
    add(t, 0, "e");
    add(t, a, "f");
    std::vector<NodeIndex> order;
    // The walk hands out a path with each node; it must equal the one path_of gives for the same
    // index, also for names with a backslash or with invalid UTF-8.
    walk_tree(t, [&](NodeIndex i, const std::string& p) {
      order.push_back(i);
      EXPECT_EQ(p, t.path_of(i)) << root;
    });
    // Indices follow creation: a is 1, b\c is 2, the invalid name 3, e 4 and f 5. The walk goes
    // depth first with siblings in the order they were added, so f, the second child of a, comes
    // before e although it was created later.
    EXPECT_EQ(order, (std::vector<NodeIndex>{0, 1, 2, 3, 5, 4}));
  }
}

// The lone byte 0xFF is no valid UTF-8 and leaves as U+FFFD, whose encoding is EF BF BD. Both ways
// of building rows must do this, as the reports take their paths from them.
TEST(ReportModel, InvalidUtf8NamesLeaveAsReplacementCharacters) {
  ScanTree t("/r");
  add(t, 0, "bad\xff", {.size = 1});
  EXPECT_EQ(summarize(t).children.at(0).path, "/r/bad\xEF\xBF\xBD");
  EXPECT_EQ(top_dirs(t, 1).at(0).path, "/r/bad\xEF\xBF\xBD");
}

// ---------------------------------------------------------------------------------------------

class HtmlReport : public ::testing::Test {
 protected:
  // The report prints its time in local time, so the zone is pinned to UTC for the expected text
  // to hold on every machine. tzset makes the C library take up the changed variable.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // The value is copied because the setenv below may invalidate the pointer from getenv. An
    // empty optional means TZ was not set, which differs from a TZ set to an empty string.
    saved_tz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // Puts the zone back for the tests that run later in this process, removing TZ again when it was
  // not set before.
  void TearDown() override {
    if (saved_tz_) setenv("TZ", saved_tz_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> saved_tz_;
};

const std::chrono::system_clock::time_point kNow =
    std::chrono::system_clock::from_time_t(1797534245);  // 2026-12-17 19:04:05 UTC

// Spelled out here rather than taken from the report code, so that a change of style shows up as a
// failure. Both byte-for-byte tests contain it, and a wanted change has to be repeated here.
const std::string kCss =
    "body{font-family:'Segoe UI',system-ui,sans-serif;margin:32px;color:#1a1a1a;background:#fff}h1{font-size:20px}"
    "h2{font-size:15px;margin:24px 0 8px;border-bottom:1px solid #ddd;padding-bottom:4px}table{border-collapse:"
    "collapse;width:100%;font-size:13px}td,th{border:1px solid #ddd;padding:4px 8px;text-align:left}th{background:"
    "#f5f5f5}.num{text-align:right;white-space:nowrap}.warn{color:#b45309}.path{white-space:normal;overflow-wrap:anywhere}";

TEST_F(HtmlReport, EnglishDocumentByteForByte) {
  RootSummary s;
  s.root_path = "/data & <co>";
  // 1536 is 1.5 times 1024 and must read "1.5 KB": sizes are shown in steps of 1024 with one
  // decimal, while plain bytes have none.
  s.size = 1536;
  s.files = 3;
  s.dirs = 4;
  s.dir_count = 2;
  // After the path come depth, size, files and dirs, then the flags done, denied and timed_out.
  // The first row is finished and has an empty status cell; the second is not done and shows as in
  // progress.
  s.children = {DirRow{"/data/\"q\"", 1, 1024, 2, 1, true, false, false},
                DirRow{"/data/it's", 1, 5, 1, 0, false, false, false}};
  // The first row is both denied and timed out and must show just "denied", which takes
  // precedence. The second has the time-out alone.
  std::vector<DirRow> top = {DirRow{"/data/a<b", 1, 2048, 1, 0, true, true, true},
                             DirRow{"/data/t", 1, 0, 0, 0, true, false, true}};
  const std::string expected =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Orvane Scan Report</title><style>" + kCss +
      "</style></head><body><h1>Orvane Scan Report</h1><p>Generated: 2026-12-17 19:04:05</p>"
      "<h2>Summary</h2><table>"
      "<tr><td>Scanned root</td><td class=\"num path\">/data &amp; &lt;co&gt;</td></tr>"
      "<tr><td>Total size</td><td class=\"num\">1.5 KB</td></tr>"
      "<tr><td>Files</td><td class=\"num\">3</td></tr>"
      "<tr><td>Dirs</td><td class=\"num\">4</td></tr>"
      "<tr><td>Directories visited</td><td class=\"num\">2</td></tr></table>"
      "<h2>Top-level usage</h2><table><tr><th>Path</th><th class=\"num\">Size</th><th class=\"num\">Files</th>"
      "<th class=\"num\">Dirs</th><th>Status</th></tr>"
      "<tr><td class=\"path\">/data/&quot;q&quot;</td><td class=\"num\">1.0 KB</td><td class=\"num\">2</td><td class=\"num\">1"
      "</td><td class=\"warn\"></td></tr>"
      "<tr><td class=\"path\">/data/it's</td><td class=\"num\">5 B</td><td class=\"num\">1</td><td class=\"num\">0</td>"
      "<td class=\"warn\">\u2026 in progress</td></tr></table>"
      "<h2>Top 2 directories</h2><table><tr><th>#</th><th>Path</th><th class=\"num\">Size</th><th class=\"num\">"
      "Files</th><th class=\"num\">Dirs</th><th>Status</th></tr>"
      "<tr><td>1</td><td class=\"path\">/data/a&lt;b</td><td class=\"num\">2.0 KB</td><td class=\"num\">1</td><td class=\"num\">0"
      "</td><td class=\"warn\">\u26a0 denied</td></tr>"
      "<tr><td>2</td><td class=\"path\">/data/t</td><td class=\"num\">0 B</td><td class=\"num\">0</td><td class=\"num\">0</td>"
      "<td class=\"warn\">\u26a0 timed out</td></tr></table></body></html>";
  // The time is passed in, which makes the whole document reproducible. The number in the "Top 2"
  // heading is that of the rows given.
  EXPECT_EQ(build_html(s, top, "en", kNow), expected);
}

TEST_F(HtmlReport, ChineseDocumentByteForByte) {
  RootSummary s;
  s.root_path = "/d";
  s.size = 0;
  // Counts above zero add their own rows to the summary; the English document above, where both
  // are zero, has neither row.
  s.denied_count = 2;
  s.timed_out_count = 1;
  s.dir_count = 3;
  s.children = {DirRow{"/d/x", 1, 0, 0, 0, true, true, false}};
  const std::string expected =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Orvane 扫描报告</title><style>" + kCss +
      "</style></head><body><h1>Orvane 扫描报告</h1><p>生成时间: 2026-12-17 19:04:05</p>"
      "<h2>概要</h2><table>"
      "<tr><td>扫描根</td><td class=\"num path\">/d</td></tr>"
      "<tr><td>总占用</td><td class=\"num\">0 B</td></tr>"
      "<tr><td>文件数</td><td class=\"num\">0</td></tr>"
      "<tr><td>目录数</td><td class=\"num\">0</td></tr>"
      "<tr><td>遍历目录</td><td class=\"num\">3</td></tr>"
      "<tr><td>无权限目录</td><td class=\"num\">2</td></tr>"
      "<tr><td>超时目录</td><td class=\"num\">1</td></tr></table>"
      "<h2>顶层占用</h2><table><tr><th>路径</th><th class=\"num\">大小</th><th class=\"num\">文件数</th>"
      "<th class=\"num\">目录数</th><th>状态</th></tr>"
      "<tr><td class=\"path\">/d/x</td><td class=\"num\">0 B</td><td class=\"num\">0</td><td class=\"num\">0</td>"
      "<td class=\"warn\">\u26a0 无权限</td></tr></table>"
      "<h2>Top 0 目录</h2><table><tr><th>#</th><th>路径</th><th class=\"num\">大小</th><th class=\"num\">文件数"
      "</th><th class=\"num\">目录数</th><th>状态</th></tr></table></body></html>";
  // The language must match "en" exactly to give English. An empty string, other capitals or a
  // region suffix all fall back to Chinese. With no top rows the last table still has its heading,
  // "Top 0", and its header row.
  for (const char* lang : {"", "EN", "en-US", "zh"}) EXPECT_EQ(build_html(s, {}, lang, kNow), expected) << lang;
}

TEST_F(HtmlReport, SummaryRowsAndNoLineFeed) {
  RootSummary s;
  s.root_path = "/r";
  // Builds a report with the given counts and returns the number of rows in its summary table. The
  // text is cut between two headings first, because the other tables have rows as well.
  auto rows = [&](uint64_t denied, uint64_t timed_out) {
    s.denied_count = denied;
    s.timed_out_count = timed_out;
    const std::string html = build_html(s, {}, "en", kNow);
    EXPECT_EQ(html.find('\n'), std::string::npos);
    const std::string table = html.substr(html.find("<h2>Summary"), html.find("<h2>Top-level") - html.find("<h2>Summary"));
    size_t count = 0;
    for (size_t p = table.find("<tr>"); p != std::string::npos; p = table.find("<tr>", p + 1)) ++count;
    return count;
  };
  // Five rows are fixed: root, size, files, dirs and directories visited. Denied and timed-out
  // directories add one each when their count is not zero, independently of each other.
  EXPECT_EQ(rows(0, 0), 5u);
  EXPECT_EQ(rows(1, 0), 6u);
  EXPECT_EQ(rows(0, 1), 6u);
  EXPECT_EQ(rows(1, 1), 7u);
}

// The report in a browser (Debian's Chromium, when there is one), 1024 px wide: a 255-byte name
// and a deep path wrap inside their cells and every figure stays on the page, and a name with a
// direction override reads only itself backwards, not the names after it.
TEST_F(HtmlReport, LongNamesWrapAndNamesReorderOnlyThemselvesInABrowser) {
#ifdef _WIN32
  GTEST_SKIP() << "no browser here";
#else
  // An empty ORV_CHROMIUM counts as not set. Without an executable at the chosen path the test is
  // skipped rather than failed.
  const char* env = std::getenv("ORV_CHROMIUM");
  const std::string chromium = env && *env ? env : "/usr/bin/chromium";
  if (::access(chromium.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << chromium;
  std::string deep = "/data";
  for (int i = 0; i < 40; ++i) deep += "/folder-" + std::to_string(i);
  const std::string long_name = "/data/" + std::string(255, 'n');
  // Nothing in the name closes the override. Without an isolate around it, it would run on past
  // the slash and reverse "tail-after-it" too.
  const std::string reversed = "/data/\u202e" "gnp/tail-after-it";
  RootSummary s;
  s.root_path = deep;
  s.children = {DirRow{long_name, 1, 1 << 20, 3, 1, true, false, false},
                DirRow{reversed, 1, 1 << 10, 1, 0, true, false, false}};
  const std::vector<DirRow> top = {DirRow{deep + "/" + std::string(200, 'm'), 41, 1 << 20, 2, 0, true, false, false}};
  // Measured by a script added at the end of the report, its findings put into the title.
  const std::string probe =
      "<script>"
      "const w=document.documentElement.clientWidth;"
      "const fits=document.documentElement.scrollWidth<=w;"
      "const nums=[...document.querySelectorAll('.num')].every(c=>c.getBoundingClientRect().right<=w);"
      "const cell=[...document.querySelectorAll('td')].find(c=>c.textContent.includes('tail-after-it'));"
      "const node=cell.firstChild;const t=node.textContent;"
      "const span=(s)=>{const r=document.createRange();r.setStart(node,t.indexOf(s));r.setEnd(node,t.indexOf(s)+s.length);"
      "return r.getBoundingClientRect();};"
      "const order=span('data').right<=span('gnp').left+0.5&&span('gnp').right<=span('tail-after-it').left+0.5;"
      "document.title='fits='+fits+' figures='+nums+' order='+order;"
      "</script>";
  std::string html = build_html(s, top, "en", kNow);
  // Placed just before the closing body tag, the script runs when the tables already exist. It
  // measures parts of the cell's first text node, so the isolates must be plain characters and not
  // elements that would split the text. Neighbouring parts may overlap by half a pixel for
  // rounding.
  html.insert(html.rfind("</body>"), probe);

  // mkdtemp writes the final name into this array, so it cannot be a string literal. The folder
  // holds both the page and the browser's profile, and one removal clears both.
  char dir_template[] = "/tmp/orv-report-browser-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string file = dir + "/report.html";
  {
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(html.data(), 1, html.size(), f), html.size());
    // Closing flushes the page to the file, which must happen before the browser reads it.
    std::fclose(f);
  }
  // --dump-dom prints the document after its scripts have run, which is how the changed title gets
  // back here. The time limit keeps a hanging browser from blocking the test run, and the separate
  // profile keeps it apart from the user's own.
  const std::string cmd = "timeout 60 '" + chromium + "' --headless --no-sandbox --disable-gpu --no-first-run " +
                          "--user-data-dir='" + dir + "/profile' --window-size=1024,768 --dump-dom 'file://" + file +
                          "' 2>/dev/null";
  std::string dom;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) dom.append(buf, n);
    ::pclose(p);
  }
  (void)std::system(("rm -rf '" + dir + "'").c_str());
  const size_t at = dom.find("<title>");
  ASSERT_NE(at, std::string::npos) << "no page from " << chromium;
  // The 7 is the length of "<title>". Had the script not run to its end, the report's own title
  // would stand here and the comparison would fail.
  EXPECT_EQ(dom.substr(at + 7, dom.find("</title>", at) - at - 7), "fits=true figures=true order=true");
#endif
}

// ---------------------------------------------------------------------------------------------

class StringSink : public ByteSink {
 public:
  // Counts the call before deciding, so a refused write is included in calls while its bytes are
  // not added to out.
  std::error_code write(std::string_view bytes) override {
    ++calls;
    if (fail_on && calls == fail_on) return std::make_error_code(std::errc::no_space_on_device);
    out.append(bytes);
    return {};
  }
  std::string out;
  int calls = 0;
  // The number of the call that fails, counted from 1; with 0 no call fails.
  int fail_on = 0;
};

TEST(CsvReport, RowsInWalkOrderWithQuoting) {
  ScanTree t("/scan root");
  t.nodes[0].size = 30;
  t.nodes[0].files = 3;
  t.nodes[0].dirs = 4;
  t.nodes[0].done = true;
  NodeIndex a = add(t, 0, "a,b", {.size = 20, .files = 2, .dirs = 1});
  add(t, 0, "say \"x\"", {.size = 0, .files = 0, .dirs = 0, .done = true, .denied = true});
  add(t, a, "nl\nname", {.done = false});
  add(t, a, "t", {.done = true, .timed_out = true});
  StringSink sink;
  // An error_code converts to true when it holds an error, so ASSERT_FALSE here means that the
  // write succeeded.
  ASSERT_FALSE(write_csv(t, sink));
  // Each folder is followed by everything below it before its next sibling. The whole path is
  // quoted, not just the name that needs it. In the last row the three quotes in a row are the
  // doubled inner quote and the closing one.
  EXPECT_EQ(sink.out,
            "path,size_bytes,files,dirs,done,denied,timed_out\n"
            "/scan root,30,3,4,true,false,false\n"
            "\"/scan root/a,b\",20,2,1,true,false,false\n"
            "\"/scan root/a,b/nl\nname\",0,0,0,false,false,false\n"
            "\"/scan root/a,b/t\",0,0,0,true,false,true\n"
            "\"/scan root/say \"\"x\"\"\",0,0,0,true,true,false\n");
}

TEST(CsvReport, RootOnlyGivesTwoLines) {
  ScanTree t("C:");
  StringSink sink;
  ASSERT_FALSE(write_csv(t, sink));
  // The root path is written without an added separator. Its done flag reads false because a new
  // tree's root starts unfinished, unlike the nodes made by add.
  EXPECT_EQ(sink.out, "path,size_bytes,files,dirs,done,denied,timed_out\nC:,0,0,0,false,false,false\n");
}

TEST(CsvReport, AnySinkErrorFailsAndStopsTheWrite) {
  ScanTree t("/r");
  for (int i = 0; i < 5; ++i) add(t, 0, std::string("d").append(std::to_string(i)));  // not "d" + ...: g++ 12 warns falsely there (-Wrestrict)
  // The header, the root and five folders make seven lines. With one write for each, 1 hits the
  // header, 2 the root's row, 3 the first folder and 7 the last, where an error could most easily
  // be lost.
  for (int fail_on : {1, 2, 3, 7}) {
    StringSink sink;
    sink.fail_on = fail_on;
    EXPECT_EQ(write_csv(t, sink), std::make_error_code(std::errc::no_space_on_device)) << fail_on;
    EXPECT_EQ(sink.calls, fail_on) << "nothing is written after the failing row";
  }
}

#ifndef _WIN32  // POSIX temp folders and /dev/full; the Windows build has its own in tests/win32
TEST(CsvReport, BufferedFileSinkWritesEverythingAndReportsErrors) {
  char dir_template[] = "/tmp/orv-csv-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string file = std::string(dir_template) + "/out.csv";
  BufferedFileSink sink;
  // The buffer of 16 bytes is far smaller than the data, so it has to be emptied many times.
  ASSERT_FALSE(sink.open(file, 16));
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    // Lengths run from 0 to 36, which gives empty pieces, pieces that fit the buffer and pieces
    // larger than it. The changing letter reveals lost or swapped pieces.
    std::string piece(static_cast<size_t>(i % 37), static_cast<char>('a' + i % 26));
    expected += piece;
    ASSERT_FALSE(sink.write(piece));
  }
  // Buffered bytes may reach the file as late as this, so the result of close has to be checked
  // before the file is read back.
  ASSERT_FALSE(sink.close());
  FILE* f = std::fopen(file.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // Ten bytes more than expected are asked for, so that surplus data at the end of the file would
  // show in the comparison.
  std::string got(expected.size() + 10, '\0');
  got.resize(std::fread(got.data(), 1, got.size(), f));
  std::fclose(f);
  EXPECT_EQ(got, expected);

  BufferedFileSink missing;
  EXPECT_EQ(missing.open(std::string(dir_template) + "/no/such/dir.csv"), std::errc::no_such_file_or_directory);

  BufferedFileSink full;  // /dev/full fails every write with ENOSPC
  ASSERT_FALSE(full.open("/dev/full", 8));
  EXPECT_FALSE(full.write("1234"));
  // Four bytes are held and five more make nine, over the buffer's eight, so the device is reached
  // and its error comes back from this call and not from the one before.
  EXPECT_EQ(full.write("56789"), std::errc::no_space_on_device) << "the buffer spills over";
  // The earlier failure does not make later writes fail: two bytes fit the buffer and are
  // accepted. A caller therefore has to heed each result, and flush reports the device's error
  // again.
  EXPECT_FALSE(full.write("12"));
  EXPECT_EQ(full.flush(), std::errc::no_space_on_device);
  EXPECT_EQ(full.write("123456789"), std::errc::no_space_on_device) << "a large piece goes straight out";
  // The file goes first, as rmdir removes only an empty folder.
  std::remove(file.c_str());
  rmdir(dir_template);
}
#endif

}  // namespace
}  // namespace orv::report
