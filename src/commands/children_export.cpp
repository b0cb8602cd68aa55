// list_children and export_scan_report.

#include <algorithm>
#include <string>
#include <system_error>

#include "commands/commands.h"
#include "commands/log.h"
#include "platform/dir_list.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/utf8.h"
#include "report/csv_report.h"
#include "report/html_report.h"
#include "report/report_model.h"
#include "report/report_text.h"
#include "scanner/enum_dir.h"

namespace orv::commands {
namespace {

constexpr const char* kNoTree = "尚无扫描树（未开始扫描）";

Refusal epoch_mismatch(uint64_t requested, uint64_t current) {
  return Refusal{"代次不匹配: 请求 " + std::to_string(requested) + " 当前 " + std::to_string(current)};
}

// The two files of one export, created new side by side: an existing report is never replaced.
// When either name of a pair is taken, the next pair is tried: "<stem> (2)", "<stem> (3)", ...
struct ReportPair {
  static constexpr int kMostCopies = 9999;
  std::string csv_path, html_path;
  report::BufferedFileSink csv, html;

  Status create(const std::string& folder, const std::string& stem) {
    for (int n = 1; n <= kMostCopies; ++n) {
      const std::string name = n == 1 ? stem : stem + " (" + std::to_string(n) + ")";
      csv_path = platform::join(folder, name + ".csv");
      html_path = platform::join(folder, name + ".html");
      std::error_code ec = csv.open(csv_path, report::BufferedFileSink::kDefaultCapacity, true);
      if (ec == std::errc::file_exists) continue;
      if (ec) return Refusal{"创建 CSV 失败: " + ec.message()};
      ec = html.open(html_path, 1, true);
      if (!ec) return std::nullopt;
      (void)csv.close();
      platform::remove_unless_folder(csv_path);  // empty, and ours
      if (ec != std::errc::file_exists) return Refusal{"写入 HTML 失败: " + ec.message()};
    }
    return Refusal{"创建 CSV 失败: " + std::make_error_code(std::errc::file_exists).message()};
  }

  // The HTML file of a failed export goes: it was created empty, or written only in part.
  void drop_html() {
    (void)html.close();
    platform::remove_unless_folder(html_path);
  }
};

}  // namespace

Result<scanner::ChildrenPage> list_children(TreeState& trees, uint64_t epoch, uint32_t idx,
                                            std::optional<uint32_t> cap) {
  std::shared_ptr<scanner::SharedTree> tree;
  {
    std::lock_guard lk(trees.mutex);
    if (!trees.tree) return Refusal{kNoTree};
    if (trees.epoch != epoch) return epoch_mismatch(epoch, trees.epoch);
    tree = trees.tree;
  }

  scanner::ChildrenPage page;
  std::string root;
  std::optional<platform::ScannedRoot> scanned_root;
  std::vector<std::string> below;
  page.epoch = epoch;
  page.idx = idx;
  {
    std::lock_guard lk(tree->mutex);
    const size_t nodes = tree->tree.node_count();
    if (idx >= nodes)
      return Refusal{"idx 越界: " + std::to_string(idx) + " (共 " + std::to_string(nodes) + " 节点)"};
    const scanner::TreeNode& node = tree->tree.nodes[idx];
    page.path = tree->tree.path_of(idx);
    root = orv::platform::walk_root_form(tree->tree.nodes[0].name);  // listed as the walk lists it
    scanned_root = tree->tree.scanned_root;
    below = tree->tree.names_below_root(idx);
    page.items = tree->tree.children_meta(idx);
    page.s = node.size;
    page.files = node.files;
    page.dirs = node.dirs;
    page.done = node.done;
    page.denied = node.denied;
    page.timed_out = node.timed_out;
  }

  // The files are listed again from disk; the tree holds folders only. The listing's own flags
  // are not reported (the node's are). A folder below the root is reached from the root folder by
  // its names without following a link or entering a mount: one that was swapped for a link or
  // mounted over since the walk (the folder itself or any folder above it) must not show what
  // the link or the mount leads to. The root path, opened anew, must still lead to the very folder
  // the walk opened (a link given as the root may, as long as it leads there); when the walk
  // could not open it, nothing is listed.
  scanner::DirListing listing;
  if (scanned_root) listing = scanner::enum_dir_below(root, &*scanned_root, below, scanner::CANCEL_FALSE);
  std::vector<scanner::ChildBrief> kept;
  kept.reserve(listing.entries.size());
  for (auto& e : listing.entries)
    if (!e.is_dir || e.is_reparse_dir) kept.push_back(std::move(e));

  const size_t limit = cap ? std::clamp<uint32_t>(*cap, 100, 50000) : kDefaultFileCap;
  scanner::FilePage files = scanner::page_files(std::move(kept), limit);
  page.files_total = files.total;
  page.items.reserve(page.items.size() + files.items.size());
  for (const auto& b : files.items) page.items.push_back(scanner::ChildMeta::from_brief(b));
  if (files.rest_count > 0) page.items.back().files = files.rest_count;  // the folded entry, appended last
  return page;
}

Result<std::string> export_scan_report(host::AppHandle& app, TreeState& trees, uint64_t epoch,
                                       const std::string& lang) {
  const host::FolderResult docs = app.documents_dir();
  if (!docs.path) return Refusal{"无法定位文档目录: " + docs.error};

  std::string stamp = report::local_time_text(app.now(), "%Y%m%d-%H%M%S");
  if (stamp.size() != 15) stamp = "export";
  ReportPair files;

  std::string html;
  report::RootSummary summary;
  {
    std::lock_guard state_lock(trees.mutex);
    if (!trees.tree) return Refusal{kNoTree};
    if (trees.epoch != epoch) return epoch_mismatch(epoch, trees.epoch);
    std::lock_guard tree_lock(trees.tree->mutex);
    const scanner::ScanTree& tree = trees.tree->tree;

    summary = report::summarize(tree);
    std::vector<report::DirRow> top = report::top_dirs(tree, 500);

    if (Status refused = files.create(*docs.path, "Orvane-Report-" + stamp)) return *refused;
    std::error_code ec = report::write_csv(tree, files.csv);
    if (!ec) ec = files.csv.flush();
    if (ec) {
      files.drop_html();
      return Refusal{"写入 CSV 失败: " + ec.message()};  // the partial file stays
    }
    html = report::build_html(summary, top, lang, app.now());
    if (std::error_code close_ec = files.csv.close()) {
      files.drop_html();
      return Refusal{"写入 CSV 失败: " + close_ec.message()};
    }
  }

  std::error_code ec = files.html.write(html);
  if (!ec) ec = files.html.close();
  if (ec) {
    files.drop_html();
    return Refusal{"写入 HTML 失败: " + ec.message()};
  }

  log_info(kTarget, "report exported html=" + files.html_path + " csv=" + files.csv_path +
                        " dirs=" + std::to_string(summary.dir_count) +
                        " denied=" + std::to_string(summary.denied_count));
  return platform::lossy_utf8(files.html_path);
}

}  // namespace orv::commands
