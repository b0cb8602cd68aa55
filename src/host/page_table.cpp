/*
 * Looks up in-memory page files by path and gives their content type and bytes. The constructor
 * sorts the entries once, and find relies on that order; resolve builds candidate keys and tries
 * them through find, and page_bytes unpacks an entry. percent_decode belongs before resolve, which
 * does no decoding itself. Entries only view their keys and data, so that storage must outlive the
 * table.
 */
#include "host/page_table.h"

#include <brotli/decode.h>

#include <algorithm>

namespace orv::host {

PageTable::PageTable(std::vector<PageEntry> entries) : entries_(std::move(entries)) {
  std::sort(entries_.begin(), entries_.end(),
            [](const PageEntry& a, const PageEntry& b) { return a.key < b.key; });
}

const PageEntry* PageTable::find(std::string_view key) const {
  // Binary search for the first key not less than the wanted one; among duplicate keys, the sort
  // leaves open which one answers.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const PageEntry& e, std::string_view k) { return e.key < k; });
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

const PageEntry* PageTable::resolve(std::string_view path) const {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  std::string key = "/";
  key.append(path);
  // "about" tries "/about", "/about.html", "/about/index.html", then "/index.html", so an unknown
  // path gets the start page when there is one.
  if (auto* e = find(key)) return e;
  if (auto* e = find(key + ".html")) return e;
  if (auto* e = find(key + "/index.html")) return e;
  return find("/index.html");
}

std::string_view mime_for(std::string_view key) {
  auto ends = [&](std::string_view suffix) {
    return key.size() >= suffix.size() && key.substr(key.size() - suffix.size()) == suffix;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  return "application/octet-stream";
}

std::optional<std::string> page_bytes(const PageEntry& e) {
  if (!e.brotli) return std::string(reinterpret_cast<const char*>(e.data.data()), e.data.size());
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  std::size_t avail_in = e.data.size();
  const std::uint8_t* next_in = e.data.data();
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t buf[65536];
    std::size_t avail_out = sizeof buf;
    std::uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
  }
  BrotliDecoderDestroyInstance(st);
  // A truncated stream ends the loop asking for more input, and bytes left over after the stream
  // also count as broken.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

static int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      int hi = hexval(path[i + 1]), lo = hexval(path[i + 2]);
      // "%41" becomes "A", while "%00" and "%zz" stay as written. Output is not scanned again:
      // "%2541" gives "%41".
      if (hi >= 0 && lo >= 0 && (hi | lo) != 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(path[i]);
  }
  return out;
}

}  // namespace orv::host
