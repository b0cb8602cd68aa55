#pragma once
// Children pages: one folder's figures, its subfolder entries from the tree and its file
// entries from disk, capped with the rest folded into one "__more__" entry.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "scanner/enum_dir.h"
#include "scanner/scan_tree.h"

namespace orv::scanner {

struct ChildMeta {
  std::string n;
  bool d = false;
  uint64_t s = 0;
  std::optional<NodeIndex> idx;
  std::optional<uint64_t> files;
  std::optional<uint64_t> dirs;
  std::optional<bool> denied;     // present only when true
  std::optional<bool> timed_out;  // present only when true
  std::optional<bool> done;

  // Keys in field order, absent ones left out; names as valid UTF-8. A name that is not UTF-8
  // shows U+FFFD in `n` and also leaves as its bytes under "raw" (see name_hex), last: names
  // that differ only in such bytes share their `n`, and a caller hands "raw" back to reach the
  // very entry.
  nlohmann::ordered_json to_json() const;

  // A file entry (or a reparse-point folder: d true, s 0) from a listed entry.
  static ChildMeta from_brief(const ChildBrief& b);
  // The folded entry: "__more__", d false, s = the folded bytes, files = the folded count.
  static ChildMeta folded(uint64_t rest_bytes, uint64_t rest_count);
};

struct ChildrenPage {
  uint64_t epoch = 0;
  NodeIndex idx = 0;
  std::string path;
  uint64_t s = 0;
  uint64_t files = 0;
  uint64_t dirs = 0;
  bool done = false;
  bool denied = false;
  bool timed_out = false;
  std::vector<ChildMeta> items;
  uint64_t files_total = 0;

  // All keys, in field order.
  nlohmann::ordered_json to_json() const;
};

struct FilePage {
  std::vector<ChildBrief> items;
  uint64_t total = 0;
  uint64_t rest_count = 0;
  uint64_t rest_bytes = 0;
};

inline constexpr const char* kMoreName = "__more__";

// A name's bytes as lower-case hex, two digits a byte ("dup\xff" gives "647570ff").
std::string name_hex(std::string_view name);
// The bytes that name_hex wrote; nothing for text that is not such hex (odd length, other
// characters, empty).
std::optional<std::string> name_from_hex(std::string_view hex);

// At most `limit` entries: unchanged. More: stable sort by size (largest first), keep `limit`,
// fold the rest into one appended "__more__" entry (limit + 1 items).
FilePage page_files(std::vector<ChildBrief> entries, size_t limit);

// The page's items as entries of a children page: file entries in order, and the folded entry
// (with its `files` count) last when something was folded.
std::vector<ChildMeta> file_metas(const FilePage& page);

}  // namespace orv::scanner
