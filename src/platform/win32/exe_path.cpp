#include "platform/exe_path.h"

#include <windows.h>

#include <vector>

#include "platform/win32/wide.h"

namespace orv::platform {

std::optional<std::string> exe_path() {
  std::vector<wchar_t> buf(MAX_PATH + 1);
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    if (n < buf.size()) return win32::narrow(std::wstring_view(buf.data(), n));
    if (buf.size() >= 32768) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

std::optional<std::string> exe_dir() {
  auto p = exe_path();
  if (!p) return std::nullopt;
  const auto cut = p->find_last_of("\\/");
  if (cut == std::string::npos) return std::nullopt;
  p->resize(cut);
  // A program in a drive's root folder: the folder is "C:\", not the drive-relative "C:".
  if (p->size() == 2 && (*p)[1] == ':') p->push_back('\\');
  return p;
}

}  // namespace orv::platform
