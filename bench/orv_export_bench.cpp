// Report export over a real scan: scans FOLDER with the engine, then times export_scan_report
// (the UI thread's share: both locks held for the summary, the top list, the CSV and the HTML
// text, then the HTML write) and its pieces. Prints one JSON line of figures.
//
// Usage: orv_export_bench FOLDER [RUNS]         scan FOLDER, then export it
//        orv_export_bench --synthetic N [RUNS]  export an in-memory tree of N folders
// Reports go to a temp folder that is removed afterwards.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/commands.h"
#include "commands/log.h"
#include "platform/process.h"
#include "report/csv_report.h"
#include "report/html_report.h"
#include "report/report_model.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace orv;

// Swallows log lines, so logging adds no output to the timed runs.
class QuietLog : public commands::LogSink {
 public:
  void line(int, std::string_view, std::string_view) override {}
};

// Reports success for each piece, since a default error_code means no error. The CSV timing
// therefore covers building the text and not storing it.
class NullSink : public report::ByteSink {
 public:
  std::error_code write(std::string_view bytes) override {
    bytes_ += bytes.size();
    return {};
  }
  size_t bytes_ = 0;
};

class NoLauncher : public host::Launcher {
 public:
  void reveal_item(const std::string&) override {}
  bool open_folder(const std::string&) override { return false; }
};

// Just enough application for one scan and the export command.
class BenchApp : public host::AppHandle {
 public:
  // Only the two closing events, "done" and "cancel", wake main; other events return before the
  // lock is taken. The flag is set under mu, so a scan that ends before main starts to wait is
  // still noticed.
  void emit(std::string_view, const nlohmann::json& payload) override {
    if (payload.value("t", "") != "done" && payload.value("t", "") != "cancel") return;
    std::lock_guard lk(mu);
    done = true;
    cv.notify_all();
  }
  void request_exit(int) override {}
  [[noreturn]] void exit_immediately(int code) override { std::_Exit(code); }
  std::shared_ptr<host::WindowRef> window(std::string_view) override { return nullptr; }
  void show_and_focus(std::string_view) override {}
  std::optional<std::string> resize_tray_menu(host::WindowRef&, double, double) override { return std::nullopt; }
  // Looks states up by exact type and hands them out as shared_ptr<void>. A type without an entry
  // here gives null.
  std::shared_ptr<void> find_state(std::type_index t) const override {
    if (t == typeid(commands::SmokeMode)) return smoke;
    if (t == typeid(commands::ExitAfterScan)) return exit_after;
    return nullptr;
  }
  // Names the temp folder as the documents folder, so docs has to be set before the first export.
  host::FolderResult documents_dir() override { return {docs, ""}; }
  std::optional<std::string> log_dir() override { return std::nullopt; }
  std::optional<std::string> exe_dir() override { return std::nullopt; }
  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
  host::Launcher& launcher() override { return no_launcher; }

  std::string docs;
  std::shared_ptr<commands::SmokeMode> smoke = std::make_shared<commands::SmokeMode>();
  std::shared_ptr<commands::ExitAfterScan> exit_after = std::make_shared<commands::ExitAfterScan>();
  NoLauncher no_launcher;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Works on its own copy, so the caller's order stays. The list must not be empty. An even count
// yields the upper of the two middle values: of 1, 2, 3, 4 it returns 3.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [RUNS]\n", argv[0]);
    return 2;
  }
  const bool synthetic = std::string(argv[1]) == "--synthetic";
  if (synthetic && argc < 3) return 2;
  const std::string folder = argv[1];
  // Position of RUNS in argv: 2 after FOLDER, 3 after --synthetic N. Without it there are 5 runs;
  // text that is no number reads as 0 and is raised to 1, so the medians have at least one value.
  const int arg_runs = synthetic ? 3 : 2;
  const int runs = argc > arg_runs ? std::max(1, std::atoi(argv[arg_runs])) : 5;
  static QuietLog quiet;
  commands::set_log_sink(&quiet);

  auto app = std::make_shared<BenchApp>();
  // mkdtemp overwrites the six X characters in place, so after the call tmpl holds the real folder
  // name, which is used for docs and for the removal at the end.
  std::string tmpl = (std::filesystem::temp_directory_path() / "orv-export-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  app->docs = tmpl;

  commands::ScanState scan;
  commands::EpochState epochs;
  commands::TreeState trees;
  const auto scan_t0 = Clock::now();
  if (synthetic) {
    // Folders hung under a pseudo-random earlier folder among the first 20000.
    const uint64_t n = std::strtoull(argv[2], nullptr, 10);
    auto tree = scanner::make_shared_tree("/synthetic/root");
    scanner::ScanTree& t = tree->tree;
    std::vector<scanner::NodeIndex> parents{0};
    // Counting starts at 1 because the root is already node 0, so N includes the root. Sizes and
    // file counts come from fixed arithmetic on i, which gives the same tree for the same N.
    for (uint64_t i = 1; i < n; ++i) {
      const scanner::NodeIndex parent = parents[(i * 2654435761u) % parents.size()];
      const scanner::NodeIndex idx = t.create("folder-" + std::to_string(i), parent);
      t.nodes[idx].size = (i * 104729) % 1000003;
      t.nodes[idx].files = i % 17;
      t.nodes[idx].done = true;
      if (parents.size() < 20000) parents.push_back(idx);
    }
    // The exports below ask for epoch 1, so the hand-built tree is filed under that number.
    epochs.epoch = 1;
    trees.epoch = 1;
    trees.tree = tree;
  } else {
    if (auto err = commands::start_scan(app, scan, epochs, trees, folder)) {
      std::fprintf(stderr, "%s\n", err->text.c_str());
      return 1;
    }
    std::unique_lock lk(app->mu);
    // The predicate is tested before sleeping, which covers a scan that finished between
    // start_scan and this wait.
    app->cv.wait(lk, [&] { return app->done; });
  }
  const double scan_ms = ms_since(scan_t0);

  std::vector<double> total, summarize, top, csv, html;
  size_t nodes = 0, csv_bytes = 0, html_bytes = 0;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    auto res = commands::export_scan_report(*app, trees, 1, "en");
    // The time is taken before the result is inspected, so it spans the whole export, file writing
    // included.
    total.push_back(ms_since(t0));
    if (auto* e = std::get_if<commands::Refusal>(&res)) {
      std::fprintf(stderr, "export refused: %s\n", e->text.c_str());
      return 1;
    }
    const std::string& html_path = std::get<std::string>(res);
    html_bytes = std::filesystem::file_size(html_path);
    // Finds the CSV beside the HTML by cutting the five characters of ".html": "a.html" becomes
    // "a.csv".
    csv_bytes = std::filesystem::file_size(html_path.substr(0, html_path.size() - 5) + ".csv");

    // The pieces, on the same tree (no file I/O for the CSV here).
    std::lock_guard lk(trees.tree->mutex);
    // The export takes its own locks, so the tree's mutex is acquired here only after it has
    // returned. The lock ends with the loop body, ahead of the next export.
    const scanner::ScanTree& tree = trees.tree->tree;
    nodes = tree.node_count();
    t0 = Clock::now();
    report::RootSummary s = report::summarize(tree);
    summarize.push_back(ms_since(t0));
    t0 = Clock::now();
    std::vector<report::DirRow> rows = report::top_dirs(tree, 500);
    top.push_back(ms_since(t0));
    t0 = Clock::now();
    NullSink sink;
    (void)report::write_csv(tree, sink);
    csv.push_back(ms_since(t0));
    t0 = Clock::now();
    // The summary and rows computed above are passed in, so this time covers only putting the HTML
    // text together.
    std::string text = report::build_html(s, rows, "en", std::chrono::system_clock::now());
    html.push_back(ms_since(t0));
  }
  commands::cancel_scan(scan);
  std::filesystem::remove_all(tmpl);

  // Times from the loop are medians over all runs, while the node and byte counts come from the
  // last one. The build or scan time is a single measurement, named after the mode. The shift by
  // 20 turns bytes into MiB: 52,428,800 gives 50.
  nlohmann::ordered_json out{
      {"tree_nodes", nodes},
      {"csv_bytes", csv_bytes},
      {"html_bytes", html_bytes},
      {"runs", runs},
      {synthetic ? "build_tree_ms" : "scan_ms", static_cast<int64_t>(scan_ms)},
      {"export_ms_median", median(total)},
      {"summarize_ms", median(summarize)},
      {"top_dirs_ms", median(top)},
      {"csv_to_null_ms", median(csv)},
      {"build_html_ms", median(html)},
      {"peak_rss_mb", orv::platform::peak_rss_bytes() >> 20},
  };
  std::printf("%s\n", out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  return 0;
}
