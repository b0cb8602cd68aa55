#pragma once
// The page files that the host serves to its web views, held in memory.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv::host {

struct PageEntry {
  std::string_view key;                // path with a leading "/", e.g. "/index.html"
  std::span<const std::uint8_t> data;  // stored bytes
  bool brotli = false;                 // data is one brotli stream
  std::string_view mime;               // empty: taken from the key's extension
};

class PageTable {
 public:
  PageTable() = default;
  explicit PageTable(std::vector<PageEntry> entries);

  // The entry for one key, or nullptr.
  const PageEntry* find(std::string_view key) const;

  // The entry that answers a request path (already stripped of query and fragment and
  // percent-decoded): "" or "/" mean index.html; then the key, key + ".html",
  // key + "/index.html", and finally "/index.html". nullptr only when none of them exists.
  const PageEntry* resolve(std::string_view path) const;

  std::size_t size() const { return entries_.size(); }

 private:
  std::vector<PageEntry> entries_;  // sorted by key
};

// Content type of a key by its extension: text/html, text/javascript, text/css,
// else application/octet-stream.
std::string_view mime_for(std::string_view key);

// The bytes of an entry, decompressed when stored compressed. Nothing on a broken stream.
std::optional<std::string> page_bytes(const PageEntry& e);

// Percent-decodes a request path. Bytes stay bytes ("%00" and invalid escapes are kept
// as written, so a decoded path never holds a NUL).
std::string percent_decode(std::string_view path);

}  // namespace orv::host
