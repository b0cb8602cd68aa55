#include "platform/read_file.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace orv::platform {

std::optional<std::string> read_file(const std::string& path, uint64_t max_bytes) {
  const HANDLE h = ::CreateFileW(win32::widen(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::string> out;
  BY_HANDLE_FILE_INFORMATION info;
  // Only a file on disk: a pipe or a device would block or never end.
  if (::GetFileType(h) == FILE_TYPE_DISK && ::GetFileInformationByHandle(h, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
      ((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow) <= max_bytes) {
    std::string data;
    data.reserve((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    char buf[65536];
    for (;;) {
      DWORD n = 0;
      if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) break;
      if (n == 0) {
        out = std::move(data);
        break;
      }
      if (n > max_bytes - data.size()) break;  // it grew past the limit while being read
      data.append(buf, n);
    }
  }
  ::CloseHandle(h);
  return out;
}

}  // namespace orv::platform
