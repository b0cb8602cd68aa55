#pragma once
// The decisions of the Win32 folder listings and console output, as plain functions of the
// values the system hands back, so that they are tested where the system cannot produce those
// values (junctions and other reparse tags, exact error codes, a console with a legacy code page).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dir_entries.h"

namespace orv::platform::win32 {

inline constexpr uint32_t kAttrDirectory = 0x10;
inline constexpr uint32_t kAttrReparsePoint = 0x400;
inline constexpr uint32_t kTagNameSurrogate = 0x20000000;

// The console program's entry table: a plain folder is walked, a plain file counted; a
// reparse-point folder whose tag is a name surrogate (junction, directory link, mount point)
// is counted as a file and never entered; any other reparse-point folder leaves no trace.
// A file that is a reparse point is a file.
EntryKind entry_kind(uint32_t attributes, uint32_t reparse_tag);

// The console program's existence test, when the path itself cannot be opened (access denied,
// sharing violation) and its own directory entry stands in: the entry is refused only when it
// is a link, a reparse point whose tag is a name surrogate (symbolic link, junction, mount
// point), since then the target is what could not be opened. Any other reparse point (a
// deduplicated or cloud file, say) is there.
bool found_entry_is_link(uint32_t attributes, uint32_t reparse_tag);

// The console program's walk reopens each sub-folder by the name its listing gave. Names travel
// as UTF-8, where an unpaired surrogate becomes U+FFFD, and such a name no longer opens the
// folder: the listing keeps the UTF-16 names that do not survive the conversion, each with its
// place among the listing's folders, and the folders, opened in listing order, take them back.
class RawFolderNames {
 public:
  // Each folder entry of the listing, in listing order.
  void add(std::wstring_view name);
  // The UTF-16 name of the next folder opened below the listing, whose UTF-8 name is `name`.
  std::wstring next(std::string_view name);

 private:
  std::vector<std::pair<size_t, std::wstring>> kept_;  // (place among the folders, name)
  size_t folders_ = 0;
  size_t opened_ = 0;
  size_t cursor_ = 0;
};

// The console program's listing text: the path without its trailing backslashes, with the
// extended-length prefix \\?\ put in front when it does not begin with it.
std::wstring walk_listing_text(std::wstring_view path);

// The console program's listing: a first search that fails with anything but "file not found"
// (2) means the folder cannot be listed; "file not found" is an empty folder.
bool walk_first_search_denied(uint32_t error);

// The scan engine's search pattern: trailing backslashes removed; a text that begins with the
// prefix \\?\ or is a bare drive ("C:") gets "\*"; a network path \\server\share gets \\?\UNC\server\share\*;
// any other gets the prefix and "\*".
std::string scan_search_pattern(std::string_view path);

// The scan engine's listing: only a folder that is gone (3), not accessible (5), not ready (21)
// or locked (32, 33) is denied when the first search fails; any other code is an empty folder.
bool scan_first_search_denied(uint32_t error);

// The scan engine's listing: a further search that fails with anything but 0 or "no more
// files" (18) broke off, and the folder is denied.
bool scan_next_search_denied(uint32_t error);

// Byte output to a file, a pipe or a UTF-8 console: `bytes` go out in pieces of at most
// `max_piece` through `write`, which has WriteFile's shape (0 or the system's error code, and the
// count written). Returns 0 once everything is written, else the error code of the write that
// failed; a write that succeeds with nothing written ends the loop too, as a write fault (29),
// since trying again would never end.
uint32_t write_pieces(std::string_view bytes, size_t max_piece,
                      const std::function<uint32_t(std::string_view piece, uint32_t& written)>& write);
inline constexpr uint32_t kErrorWriteFault = 29;

// Console output: UTF-16 through WriteConsoleW only on a console (its mode can be read) whose
// output code page is not UTF-8; raw UTF-8 bytes everywhere else.
bool console_needs_utf16(bool is_console, uint32_t output_code_page);

}  // namespace orv::platform::win32
