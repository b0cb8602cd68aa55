/*
 * Turns attribute bits, reparse tags, error codes and path text into verdicts and new texts. State
 * lives only in RawFolderNames: add() takes the folders of a listing, then next() is called once
 * for each folder opened, in the same order, because the two sides match by position. The walk_
 * and scan_ functions are separate rule sets, which differ in how they prefix a path and in the
 * error codes they treat as a denial.
 */
#include "platform/win32/find_rules.h"

#include <algorithm>

#include "platform/win32/wide.h"

namespace orv::platform::win32 {

EntryKind entry_kind(uint32_t attributes, uint32_t reparse_tag) {
  const bool dir = (attributes & kAttrDirectory) != 0;
  const bool reparse = (attributes & kAttrReparsePoint) != 0;
  if (!dir) return EntryKind::File;
  if (!reparse) return EntryKind::Folder;
  return (reparse_tag & kTagNameSurrogate) != 0 ? EntryKind::File : EntryKind::Skip;
}

bool found_entry_is_link(uint32_t attributes, uint32_t reparse_tag) {
  return (attributes & kAttrReparsePoint) != 0 && (reparse_tag & kTagNameSurrogate) != 0;
}

namespace {

bool has_unpaired_surrogate(std::wstring_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<char16_t>(s[i]);
    if (c >= 0xDC00 && c <= 0xDFFF) return true;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == s.size() || static_cast<char16_t>(s[i + 1]) < 0xDC00 || static_cast<char16_t>(s[i + 1]) > 0xDFFF) {
        return true;
      }
      // Steps over the low half just checked; seen on its own it would count as unpaired.
      ++i;
    }
  }
  return false;
}

}  // namespace

void RawFolderNames::add(std::wstring_view name) {
  // The place is the number of folders added before this one, so names that convert cleanly
  // advance it too and kept_ stays sorted by place.
  if (has_unpaired_surrogate(name)) kept_.emplace_back(folders_, name);
  ++folders_;
}

std::wstring RawFolderNames::next(std::string_view name) {
  const size_t place = opened_++;
  while (cursor_ < kept_.size() && kept_[cursor_].first < place) ++cursor_;
  // The UTF-8 text must match as well as the place; otherwise the name is simply widened.
  if (cursor_ < kept_.size() && kept_[cursor_].first == place && narrow(kept_[cursor_].second) == name) {
    return std::move(kept_[cursor_++].second);
  }
  return widen(name);
}

std::wstring walk_listing_text(std::wstring_view path) {
  while (!path.empty() && path.back() == L'\\') path.remove_suffix(1);
  constexpr std::wstring_view kPrefix = L"\\\\?\\";
  std::wstring out;
  if (path.substr(0, kPrefix.size()) != kPrefix) out.assign(kPrefix);
  out.append(path);
  return out;
}

bool walk_first_search_denied(uint32_t error) { return error != 2; }

std::string scan_search_pattern(std::string_view path) {
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  constexpr std::string_view kPrefix = "\\\\?\\";
  std::string out;
  // A bare drive gets no prefix: "C:\" has lost its backslash above and ends as "C:\*", while
  // "D:\data" becomes "\\?\D:\data\*".
  if (path.substr(0, kPrefix.size()) == kPrefix || (path.size() == 2 && path[1] == ':')) {
    out.assign(path);
  } else if (path.substr(0, 2) == "\\\\") {
    out.assign("\\\\?\\UNC\\");
    out.append(path.substr(2));
  } else {
    out.assign(kPrefix);
    out.append(path);
  }
  out.append("\\*");
  return out;
}

bool scan_first_search_denied(uint32_t error) {
  return error == 3 || error == 5 || error == 21 || error == 32 || error == 33;
}

bool scan_next_search_denied(uint32_t error) { return error != 0 && error != 18; }

uint32_t write_pieces(std::string_view bytes, size_t max_piece,
                      const std::function<uint32_t(std::string_view piece, uint32_t& written)>& write) {
  while (!bytes.empty()) {
    uint32_t written = 0;
    if (const uint32_t error = write(bytes.substr(0, max_piece), written)) return error;
    if (written == 0) return kErrorWriteFault;
    // A short write only advances by what was written, so 10 bytes with a max_piece of 4 go out as
    // 4, 4 and 2 when each write is complete. The min keeps remove_prefix within the view if the
    // callback reports more than it was given.
    bytes.remove_prefix(std::min<size_t>(written, bytes.size()));
  }
  return 0;
}

bool console_needs_utf16(bool is_console, uint32_t output_code_page) {
  return is_console && output_code_page != 65001;
}

}  // namespace orv::platform::win32
