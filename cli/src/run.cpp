#include "run.h"

#include <chrono>

#include "args.h"
#include "display_path.h"
#include "platform/console.h"
#include "platform/fs_query.h"
#include "platform/monotonic.h"
#include "report.h"
#include "rules/rules.h"
#include "walk.h"

namespace orv::cli {
namespace {

using platform::Stream;

// Writes to a stream; a failure ends the process at once with 101.
void emit(Stream stream, std::string_view bytes) {
  std::string error;
  if (platform::write_stream(stream, bytes, error)) return;
  std::string msg = "failed printing to ";
  msg += stream == Stream::Out ? "stdout" : "stderr";
  msg += ": " + error + "\n";
  std::string ignored;
  if (stream == Stream::Out) platform::write_stream(Stream::Err, msg, ignored);
  platform::end_process(101);
}

constexpr size_t kGreensKept = 1000;

// An error line: the fixed text, then the argument as typed, shown as the text report shows a
// path: bytes that are not UTF-8 as U+FFFD, and what the terminal would act on escaped.
void error_line(std::string_view fixed, std::string_view typed) {
  std::string line(fixed);
  append_shown(line, typed);
  line += '\n';
  emit(Stream::Err, line);
}

}  // namespace

int run(const std::vector<std::string>& args) {
  const Options opt = parse_args(args);
  switch (opt.action) {
    case Options::Action::Help:
      emit(Stream::Out, kUsage);
      return 0;
    case Options::Action::Unknown:
      error_line("未知参数: ", opt.unknown);
      emit(Stream::Out, kUsage);
      return 2;
    case Options::Action::NoPath:
      emit(Stream::Out, kUsage);
      return 2;
    case Options::Action::Run:
      break;
  }
  if (!platform::path_exists(opt.path)) {
    error_line("路径不存在: ", opt.path);
    return 2;
  }
  const auto canonical = platform::canonical_path(opt.path);
  if (!canonical) {
    error_line("路径无法解析: ", opt.path);
    return 2;
  }
  const rules::RuleEngine engine = rules::RuleEngine::from_exe_dir();

  const auto started = platform::monotonic_now();
  const uint32_t budget = opt.depth == UINT32_MAX ? UINT32_MAX : opt.depth + 1;
  uint64_t denied = 0;
  GreenList greens;
  Node tree = walk(*canonical, budget, engine, denied, std::nullopt, greens);
  greens.order_and_cut(kGreensKept);
  std::string shown = display_path(*canonical);
  const auto span = platform::monotonic_now() - started;

  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(span);
  const auto rest_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(span - secs);
  Report report;
  report.path = std::move(shown);
  report.total_bytes = tree.bytes;
  report.files = tree.files;
  report.dirs = tree.dirs;
  report.denied = denied;
  report.elapsed_ms = static_cast<uint128>(secs.count()) * 1000u + static_cast<uint128>(rest_ns.count()) / 1000000u;
  report.tree = std::move(tree);
  report.greens = std::move(greens);

  // The report goes out piece by piece as it is written; a failed write ends the run there.
  const Sink out = [](std::string_view piece) { emit(Stream::Out, piece); };
  if (opt.json) {
    write_json_report(report, out);
  } else {
    write_text_report(report, opt.top, out);
  }
  return 0;
}

}  // namespace orv::cli
