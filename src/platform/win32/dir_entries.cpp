#include "platform/dir_entries.h"

#include <windows.h>

#include "platform/win32/find_rules.h"
#include "platform/win32/wide.h"

namespace orv::platform {
namespace {

struct Level {
  std::wstring listing;  // the folder's listing text, \\?\ form, no trailing backslash
  std::vector<DirEntry> entries;
  win32::RawFolderNames raw;  // the UTF-16 names of folders whose UTF-8 names are lossy
};

// One directory search, run whole when the folder is opened: the entries in the order the
// system lists them, with the kind and size that the find data gives. False when the folder
// cannot be listed; "file not found" on the first search is an empty folder.
bool search(const std::wstring& listing, std::vector<DirEntry>& out, win32::RawFolderNames& raw) {
  const std::wstring pattern = listing + L"\\*";
  WIN32_FIND_DATAW fd;
  const HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return !win32::walk_first_search_denied(::GetLastError());
  do {
    const wchar_t* n = fd.cFileName;
    if (n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0))) continue;
    const EntryKind kind = win32::entry_kind(fd.dwFileAttributes, fd.dwReserved0);
    DirEntry e;
    e.name = win32::narrow(n);
    e.kind = kind;
    if (kind == EntryKind::File) e.size = (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    if (kind == EntryKind::Folder) raw.add(n);
    out.push_back(std::move(e));
  } while (::FindNextFileW(h, &fd));
  // "No more files", or a read error that ends the listing silently.
  ::FindClose(h);
  return true;
}

}  // namespace

// No handle stays open between calls, so neither the depth nor the handle count limits a walk.
struct FolderChain::Impl {
  std::vector<Level> levels;
};

FolderChain::FolderChain() : impl_(std::make_unique<Impl>()) {}

FolderChain::~FolderChain() = default;

size_t FolderChain::depth() const { return impl_->levels.size(); }

bool FolderChain::open_root(const std::string& path) {
  Level level;
  level.listing = win32::walk_listing_text(win32::widen(path));
  if (!search(level.listing, level.entries, level.raw)) return false;
  impl_->levels.push_back(std::move(level));
  return true;
}

bool FolderChain::open_child(std::string_view name, bool* mount_root) {
  if (mount_root) *mount_root = false;
  if (impl_->levels.empty()) return false;
  Level level;
  Level& parent = impl_->levels.back();
  level.listing = parent.listing;
  level.listing.push_back(L'\\');
  level.listing += parent.raw.next(name);
  if (!search(level.listing, level.entries, level.raw)) return false;
  impl_->levels.push_back(std::move(level));
  return true;
}

std::vector<DirEntry> FolderChain::entries(ListRead* how) {
  // The first search ran when the folder was opened: a folder it failed for was never opened.
  if (how) *how = ListRead::whole;
  if (impl_->levels.empty()) return {};
  return std::move(impl_->levels.back().entries);
}

bool FolderChain::close_innermost() {
  if (impl_->levels.empty()) return false;
  impl_->levels.pop_back();
  return true;
}

}  // namespace orv::platform
