/*
 * Builds the entries of a children page and their JSON form. page_files ranks the listed entries
 * and folds the overflow into one last item, file_metas turns that result into child entries, and
 * the to_json methods write them out. The hex functions carry the names whose bytes JSON text
 * cannot hold.
 */
#include "scanner/children_page.h"

#include <algorithm>

#include "platform/utf8.h"

namespace orv::scanner {

nlohmann::ordered_json ChildMeta::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["n"] = orv::platform::lossy_utf8(n);
  j["d"] = d;
  j["s"] = s;
  if (idx) j["idx"] = *idx;
  if (files) j["files"] = *files;
  if (dirs) j["dirs"] = *dirs;
  // A flag set to false is left out just like an unset one, unlike `done`, which is written
  // whenever it holds a value.
  if (denied && *denied) j["denied"] = true;
  if (timed_out && *timed_out) j["timed_out"] = true;
  if (done) j["done"] = *done;
  // The test looks at the bytes of `n`, not at the converted text, because a valid name may itself
  // contain U+FFFD.
  if (!orv::platform::is_valid_utf8(n)) j["raw"] = name_hex(n);
  return j;
}

std::string name_hex(std::string_view name) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(name.size() * 2);
  // Reading each byte as unsigned keeps the table index within 0 to 15; a negative char would
  // shift to a negative index.
  for (const unsigned char c : name) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xF]);
  }
  return out;
}

std::optional<std::string> name_from_hex(std::string_view hex) {
  if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]);
    const int lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

ChildMeta ChildMeta::from_brief(const ChildBrief& b) {
  ChildMeta m;
  m.n = b.name;
  m.d = b.is_dir;
  m.s = b.size;
  return m;
}

ChildMeta ChildMeta::folded(uint64_t rest_bytes, uint64_t rest_count) {
  ChildMeta m;
  m.n = kMoreName;
  m.d = false;
  m.s = rest_bytes;
  m.files = rest_count;
  return m;
}

std::vector<ChildMeta> file_metas(const FilePage& page) {
  std::vector<ChildMeta> out;
  out.reserve(page.items.size());
  // The count decides whether the last item is the fold, so a real file named "__more__" stays a
  // plain entry. With 3 items and rest_count 5, two are plain and the third is rebuilt with files
  // = 5.
  const size_t plain = page.rest_count > 0 && !page.items.empty() ? page.items.size() - 1 : page.items.size();
  for (size_t i = 0; i < plain; ++i) out.push_back(ChildMeta::from_brief(page.items[i]));
  if (plain < page.items.size()) out.push_back(ChildMeta::folded(page.rest_bytes, page.rest_count));
  return out;
}

nlohmann::ordered_json ChildrenPage::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["epoch"] = epoch;
  j["idx"] = idx;
  j["path"] = orv::platform::lossy_utf8(path);
  j["s"] = s;
  j["files"] = files;
  j["dirs"] = dirs;
  j["done"] = done;
  j["denied"] = denied;
  j["timed_out"] = timed_out;
  auto arr = nlohmann::ordered_json::array();
  for (const auto& m : items) arr.push_back(m.to_json());
  j["items"] = std::move(arr);
  j["files_total"] = files_total;
  return j;
}

FilePage page_files(std::vector<ChildBrief> entries, size_t limit) {
  FilePage page;
  // Taken before `entries` is moved from, so it counts the folded entries too.
  page.total = entries.size();
  if (entries.size() <= limit) {
    page.items = std::move(entries);
    return page;
  }
  // Stable by size, largest first: ties keep their listing order. Only the first `limit` places
  // need to be ordered, so rank by (size desc, position asc) with a partial sort.
  std::vector<uint32_t> order(entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  // partial_sort is not stable, so the position breaks ties. Sizes 5, 9, 5 with limit 2 keep
  // positions 1 and 0, and fold position 2 as one entry of 5 bytes.
  auto before = [&](uint32_t a, uint32_t b) {
    if (entries[a].size != entries[b].size) return entries[a].size > entries[b].size;
    return a < b;
  };
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(limit), order.end(), before);
  page.items.reserve(limit + 1);
  // Moving starts only after the sort, whose comparison reads `entries`. The places past `limit`
  // are in no set order, which is enough for a sum.
  for (size_t i = 0; i < limit; ++i) page.items.push_back(std::move(entries[order[i]]));
  for (size_t i = limit; i < order.size(); ++i) {
    ++page.rest_count;
    page.rest_bytes += entries[order[i]].size;
  }
  page.items.push_back(ChildBrief{kMoreName, page.rest_bytes, false, false});
  return page;
}

}  // namespace orv::scanner
