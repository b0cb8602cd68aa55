/*
 * Opens, writes, creates, lists and removes files, widening each path to UTF-16 for the system.
 * Writing runs on a C runtime descriptor: open_for_writing gives it, write_all fills it and
 * close_file ends it, with errno turned into an error_code. The other functions stand alone and
 * need no such order.
 */
#include "platform/files.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>

#include "platform/win32/wide.h"

namespace orv::platform {

int open_for_writing(const std::string& path, std::error_code& ec, bool new_only) {
  // _O_EXCL makes an existing file an error, while _O_TRUNC empties it; _O_BINARY keeps "\n" from
  // being written as "\r\n".
  const int fd = ::_wopen(win32::widen(path).c_str(),
                          _O_WRONLY | _O_CREAT | (new_only ? _O_EXCL : _O_TRUNC) | _O_BINARY | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE);
  if (fd < 0) ec = {errno, std::generic_category()};
  return fd;
}

std::error_code write_all(int fd, const char* data, size_t len) {
  while (len > 0) {
    // _write returns an int, so a piece is at most 1 GiB: 2.5 GiB goes out as 1, 1 and 0.5 when
    // each write is complete.
    const unsigned chunk = len > (1u << 30) ? (1u << 30) : static_cast<unsigned>(len);
    const int n = ::_write(fd, data, chunk);
    if (n < 0) return {errno, std::generic_category()};
    // Without this, a write that takes nothing would repeat forever.
    if (n == 0) return std::make_error_code(std::errc::io_error);
    data += n;
    len -= static_cast<size_t>(n);
  }
  return {};
}

std::error_code close_file(int fd) {
  if (::_close(fd) != 0) return {errno, std::generic_category()};
  return {};
}

namespace {

bool folder_at(const std::wstring& path) {
  const DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

// A folder is the one thing other than a file that a name in an ordinary folder can hold here.
std::FILE* open_append(const std::string& path, OpenResult* how) {
  const std::wstring w = win32::widen(path);
  std::FILE* f = ::_wfopen(w.c_str(), L"abN");
  if (how) *how = f ? OpenResult::opened : folder_at(w) ? OpenResult::not_regular : OpenResult::failed;
  return f;
}

OpenResult create_if_missing(const std::string& path) {
  const std::wstring w = win32::widen(path);
  // OPEN_ALWAYS leaves the content of an existing file alone, so opened covers both a found and a
  // newly made file.
  const HANDLE h = ::CreateFileW(w.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return folder_at(w) ? OpenResult::not_regular : OpenResult::failed;
  const bool disk_file = ::GetFileType(h) == FILE_TYPE_DISK;
  ::CloseHandle(h);
  return disk_file ? OpenResult::opened : OpenResult::not_regular;
}

std::vector<std::string> entry_names(const std::string& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW fd;
  const HANDLE h = ::FindFirstFileW((win32::widen(dir) + L"\\*").c_str(), &fd);
  // A folder that cannot be searched looks the same to the caller as an empty one.
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring_view n = fd.cFileName;
    if (n != L"." && n != L"..") names.push_back(win32::narrow(n));
  } while (::FindNextFileW(h, &fd));
  ::FindClose(h);
  return names;
}

void remove_unless_folder(const std::string& path) {
  const std::wstring w = win32::widen(path);
  const DWORD attrs = ::GetFileAttributesW(w.c_str());
  // Links to folders carry the directory attribute too, so they are left in place.
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY)) return;
  ::DeleteFileW(w.c_str());  // a file link is removed itself, not its target
}

}  // namespace orv::platform
