#include "platform/fs_query.h"

#include <windows.h>

#include <vector>

#include "platform/win32/find_rules.h"
#include "platform/win32/wide.h"

namespace orv::platform {
namespace {

// The path itself, links followed, opened for nothing but its metadata (folders too).
HANDLE open_for_metadata(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

bool path_exists(const std::string& path) {
  const std::wstring w = win32::widen(path);
  const HANDLE h = open_for_metadata(w);
  if (h != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
    ::CloseHandle(h);
    return ok;
  }
  const DWORD err = ::GetLastError();
  if (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) return false;
  // In use or locked: the entry in its folder's listing tells that it is there, unless that
  // entry is a link (whose target was what could not be opened).
  WIN32_FIND_DATAW fd;
  const HANDLE find = ::FindFirstFileExW(w.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return false;
  ::FindClose(find);
  return !win32::found_entry_is_link(fd.dwFileAttributes, fd.dwReserved0);
}

std::optional<std::string> canonical_path(const std::string& path) {
  const HANDLE h = open_for_metadata(win32::widen(path));
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<wchar_t> buf(MAX_PATH + 1);
  std::optional<std::string> out;
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), 0);
    if (n == 0) break;
    if (n < buf.size()) {
      out = win32::narrow(std::wstring_view(buf.data(), n));
      break;
    }
    buf.resize(n + 1);
  }
  ::CloseHandle(h);
  return out;
}

}  // namespace orv::platform
