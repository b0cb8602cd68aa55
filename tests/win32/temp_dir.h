/*
 * Gives a test a scratch folder that lives as long as its TempDir object. The constructor creates
 * it, dir and file fill it through paths relative to the root, and the destructor deletes the
 * whole tree. Parents are not created, so a must be made before a\b.
 */
#pragma once
// Windows tests: a folder below the temporary folder, filled by the test and removed at the end.

#include <windows.h>

#include <string>

#include "platform/win32/wide.h"

namespace orv::platform::testing {

// A folder below the temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    wchar_t buf[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
    root_ = win32::narrow(std::wstring_view(buf, n));
    // GetTempPathW ends its result with a backslash, and the parts added later bring their own.
    if (!root_.empty() && root_.back() == '\\') root_.pop_back();
    // The process id separates parallel test programs, the counter the objects within one.
    root_ += "\\orv-win32-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter_++);
    dir("");
  }
  // The prefix lets removal reach trees deeper than MAX_PATH.
  ~TempDir() { remove(L"\\\\?\\" + win32::widen(root_)); }
  const std::string& root() const { return root_; }
  std::string at(const std::string& rel) const { return rel.empty() ? root_ : root_ + "\\" + rel; }
  void dir(const std::string& rel) const { ::CreateDirectoryW(win32::widen(at(rel)).c_str(), nullptr); }
  void file(const std::string& rel, uint64_t size) const {
    const HANDLE h = ::CreateFileW(win32::widen(at(rel)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER pos;
    // Moving the end of file sets the size without writing data, so multi-gigabyte files stay
    // cheap.
    pos.QuadPart = static_cast<LONGLONG>(size);
    ::SetFilePointerEx(h, pos, nullptr, FILE_BEGIN);
    ::SetEndOfFile(h);
    ::CloseHandle(h);
  }

 private:
  static void remove(const std::wstring& path) {
    WIN32_FIND_DATAW fd;
    const HANDLE h = ::FindFirstFileW((path + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring n = fd.cFileName;
        // Following these two would recurse without end or leave the folder.
        if (n == L"." || n == L"..") continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          remove(path + L"\\" + n);
        } else {
          ::DeleteFileW((path + L"\\" + n).c_str());
        }
      } while (::FindNextFileW(h, &fd));
      ::FindClose(h);
    }
    ::RemoveDirectoryW(path.c_str());
  }
  static inline int counter_ = 0;
  std::string root_;
};

}  // namespace orv::platform::testing
