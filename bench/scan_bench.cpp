// orv-scan-bench [--lookup-chunk N] PATH
// Runs one scan of PATH with the real engine (eight workers, events drained and turned into
// JSON text as the command layer does) and prints one JSON line:
//   {"bytes":..,"files":..,"dirs":..,"done_dirs":..,"tree_nodes":..,"elapsed_ms":..,"rss_mb":..,"peak_rss_mb":..}
// --lookup-chunk N sets the look-ups per chunk of a big folder's listing (0: all on the
// listing's own thread), to compare with the default.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "platform/dir_list.h"
#include "platform/process.h"
#include "scanner/scanner.h"

using namespace orv::scanner;

int main(int argc, char** argv) {
  ScanOptions options;
  int arg = 1;
  if (argc == 4 && std::strcmp(argv[1], "--lookup-chunk") == 0) {
    options.lookup_chunk = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    arg = 3;
  }
  if (argc != arg + 1) {
    std::fprintf(stderr, "usage: orv-scan-bench [--lookup-chunk N] PATH\n");
    return 2;
  }
  const std::string root = argv[arg];
  if (!orv::platform::entry_exists(root)) {
    std::fprintf(stderr, "orv-scan-bench: path does not exist: %s\n", root.c_str());
    return 2;
  }
  auto tree = make_shared_tree(root);
  auto [tx, rx] = make_event_channel();
  auto handle = start(root, std::move(tx), tree, 1, options);
  Event::Done done;
  size_t event_bytes = 0;
  while (auto ev = rx.recv()) {
    event_bytes += ev->to_json().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size();
    if (ev->is_done()) {
      done = std::get<Event::Done>(ev->body);
      break;
    }
  }
  rx.close();
  size_t nodes;
  {
    std::lock_guard lk(tree->mutex);
    nodes = tree->tree.node_count();
  }
  nlohmann::ordered_json out;
  out["bytes"] = done.bytes;
  out["files"] = done.files;
  out["dirs"] = done.dirs;
  out["done_dirs"] = handle->control->done_dirs.load();
  out["tree_nodes"] = nodes;
  out["elapsed_ms"] = done.elapsed_ms;
  out["rss_mb"] = rss_mb();
  out["peak_rss_mb"] = orv::platform::peak_rss_bytes() >> 20;
  out["cancelled"] = done.cancelled;
  (void)event_bytes;
  std::cout << out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << std::endl;
  std::_Exit(0);  // the progress thread may still be asleep; nothing else is left to do
}
