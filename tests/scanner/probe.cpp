// A small helper the engine tests run in other processes (as another user, or in a private
// mount namespace): lists a folder or scans a tree and prints the outcome as JSON.
//   orv_scan_probe list PATH
//   orv_scan_probe scan PATH
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>

#include "scanner/scanner.h"

using namespace orv::scanner;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: orv_scan_probe list|scan PATH\n");
    return 2;
  }
  const std::string path = argv[2];
  nlohmann::json out;
  if (std::strcmp(argv[1], "list") == 0) {
    const DirListing l = enum_dir(path, CANCEL_FALSE);
    out["denied"] = l.denied;
    out["timed_out"] = l.timed_out;
    out["cancelled"] = l.cancelled;
    out["entries"] = nlohmann::json::array();
    for (const auto& e : l.entries) out["entries"].push_back({e.name, e.size, e.is_dir, e.is_reparse_dir});
  } else {
    auto tree = make_shared_tree(path);
    auto [tx, rx] = make_event_channel();
    ScanOptions o;
    o.progress_interval = std::chrono::milliseconds(20);
    o.idle_wait = std::chrono::milliseconds(5);
    o.monitor_wait = std::chrono::milliseconds(10);
    auto handle = start(path, std::move(tx), tree, 1, o);
    while (auto ev = rx.recv()) {
      if (ev->is_done()) {
        out["done"] = ev->to_json();
        break;
      }
    }
    std::lock_guard lk(tree->mutex);
    out["nodes"] = nlohmann::json::array();
    for (NodeIndex i = 0; i < tree->tree.node_count(); ++i) {
      const TreeNode& n = tree->tree.nodes[i];
      out["nodes"].push_back({{"path", tree->tree.path_of(i)},
                              {"done", n.done},
                              {"denied", n.denied},
                              {"size", n.size},
                              {"files", n.files},
                              {"dirs", n.dirs}});
    }
  }
  std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  std::cout.flush();
  std::_Exit(0);  // scan threads may still be winding down
}
