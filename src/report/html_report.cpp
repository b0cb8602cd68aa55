/*
 * Builds the whole HTML report as one string from a finished summary and a ready-made list of top
 * folders. build_html() picks a text table by language, then appends the head, the summary table,
 * the root's children and the top list in page order. The helpers append fragments to the same
 * string and rely on their caller for the tags already open, so a change to one side of a table
 * row has to be matched on the other. Rows are shown in the order they are given; nothing is
 * sorted here.
 */
#include "report/html_report.h"

#include "report/report_text.h"
#include "report/size_text.h"

namespace orv::report {
namespace {

// Both language tables below fill this by position, so a field added or moved here must be added
// or moved at the same place in each of them. All fields are plain pointers, and a swap would
// compile without complaint.
struct Texts {
  const char* title;
  const char* generated;
  const char* summary;
  const char* root;
  const char* total;
  const char* files;
  const char* dirs;
  const char* visited;
  const char* denied_dirs;
  const char* timed_out_dirs;
  const char* top_level;
  const char* path;
  const char* size;
  const char* status_denied;
  const char* status_timed_out;
  const char* status_progress;
  const char* status;
  const char* top_tail;  // after "Top <count>"
};

constexpr Texts kEnglish{
    "Orvane Scan Report", "Generated", "Summary", "Scanned root", "Total size", "Files", "Dirs",
    "Directories visited", "Denied directories", "Timed-out directories", "Top-level usage", "Path", "Size",
    "\u26a0 denied", "\u26a0 timed out", "\u2026 in progress", "Status", " directories"};

constexpr Texts kChinese{
    "Orvane 扫描报告", "生成时间", "概要", "扫描根", "总占用", "文件数", "目录数", "遍历目录", "无权限目录",
    "超时目录", "顶层占用", "路径", "大小", "\u26a0 无权限", "\u26a0 超时", "\u2026 进行中", "状态", " 目录"};

// The .path rule has to stay after .num: the root path cell carries both classes, the two rules
// are equally specific, and the later one decides white-space, so that a long path can wrap.
constexpr const char* kCss =
    "body{font-family:'Segoe UI',system-ui,sans-serif;margin:32px;color:#1a1a1a;background:#fff}"
    "h1{font-size:20px}"
    "h2{font-size:15px;margin:24px 0 8px;border-bottom:1px solid #ddd;padding-bottom:4px}"
    "table{border-collapse:collapse;width:100%;font-size:13px}"
    "td,th{border:1px solid #ddd;padding:4px 8px;text-align:left}"
    "th{background:#f5f5f5}"
    ".num{text-align:right;white-space:nowrap}"
    ".warn{color:#b45309}"
    // A name without a break opportunity (up to 255 bytes) or a deep path wraps inside its cell
    // instead of widening the table past the page; the figures keep their width.
    ".path{white-space:normal;overflow-wrap:anywhere}";

// The order is a precedence: denied hides timed out, and either hides done. Only a folder that is
// done without trouble has an empty status.
const char* status_text(const Texts& t, const DirRow& row) {
  if (row.denied) return t.status_denied;
  if (row.timed_out) return t.status_timed_out;
  if (row.done) return "";
  return t.status_progress;
}

// Escapes the label and the value, so callers pass plain text; text escaped beforehand would show
// its entities. cls goes into the attribute as it is and must be a plain class list.
void summary_row(std::string& out, const char* label, std::string_view value, const char* cls = "num") {
  out += "<tr><td>";
  out += html_esc(label);
  out += "</td><td class=\"";
  out += cls;
  out += "\">";
  out += html_esc(value);
  out += "</td></tr>";
}

// Expects the row and its first th to be open already, and closes both. That lets the top list put
// its "#" column in front while sharing the other headings. The labels are appended unescaped, so
// the texts used here must stay free of markup characters.
void header_cells(std::string& out, const Texts& t) {
  out += t.path;
  out += "</th><th class=\"num\">";
  out += t.size;
  out += "</th><th class=\"num\">";
  out += t.files;
  out += "</th><th class=\"num\">";
  out += t.dirs;
  out += "</th><th>";
  out += t.status;
  out += "</th></tr>";
}

// The cells of one folder row, from its path to its status; the caller has opened the row.
void row_cells(std::string& out, const Texts& t, const DirRow& row) {
  out += "<td class=\"path\">";
  // Escaping comes last, so that it covers the complete text that goes into the cell.
  out += html_esc(isolate_names(row.path));
  out += "</td><td class=\"num\">";
  out += human_bytes(row.size);
  out += "</td><td class=\"num\">";
  out += std::to_string(row.files);
  out += "</td><td class=\"num\">";
  out += std::to_string(row.dirs);
  out += "</td><td class=\"warn\">";
  out += html_esc(status_text(t, row));
  out += "</td></tr>";
}

}  // namespace

std::string build_html(const RootSummary& summary, const std::vector<DirRow>& top, std::string_view lang,
                       std::chrono::system_clock::time_point now) {
  const Texts& t = lang == "en" ? kEnglish : kChinese;
  std::string out;
  // Only a starting estimate: 100 top rows reserve 16384 + 12800 = 29184 bytes, and the string
  // still grows when paths are long.
  out.reserve(16384 + 128 * top.size());

  out += "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>";
  out += html_esc(t.title);
  out += "</title><style>";
  out += kCss;
  out += "</style></head><body><h1>";
  out += html_esc(t.title);
  out += "</h1><p>";
  out += html_esc(t.generated);
  out += ": ";
  out += local_time_text(now, "%Y-%m-%d %H:%M:%S");
  out += "</p>";

  out += "<h2>";
  out += html_esc(t.summary);
  out += "</h2><table>";
  summary_row(out, t.root, isolate_names(summary.root_path), "num path");
  summary_row(out, t.total, human_bytes(summary.size));
  summary_row(out, t.files, std::to_string(summary.files));
  summary_row(out, t.dirs, std::to_string(summary.dirs));
  summary_row(out, t.visited, std::to_string(summary.dir_count));
  // The denied and timed-out rows appear only when there is something to count.
  if (summary.denied_count > 0) summary_row(out, t.denied_dirs, std::to_string(summary.denied_count));
  if (summary.timed_out_count > 0) summary_row(out, t.timed_out_dirs, std::to_string(summary.timed_out_count));
  out += "</table>";

  out += "<h2>";
  out += html_esc(t.top_level);
  out += "</h2><table><tr><th>";
  header_cells(out, t);
  for (const DirRow& row : summary.children) {
    out += "<tr>";
    row_cells(out, t, row);
  }
  out += "</table>";

  out += "<h2>";
  // Counts the rows really present, not a requested limit: with 7 folders the heading reads "Top 7
  // directories". The tail brings its own leading space.
  out += html_esc(std::string("Top ") + std::to_string(top.size()) + t.top_tail);
  out += "</h2><table><tr><th>#</th><th>";
  header_cells(out, t);
  size_t k = 0;
  for (const DirRow& row : top) {
    out += "<tr><td>";
    // Ranks start at 1 and follow the order of the list.
    out += std::to_string(++k);
    out += "</td>";
    row_cells(out, t, row);
  }
  out += "</table></body></html>";
  return out;
}

}  // namespace orv::report
