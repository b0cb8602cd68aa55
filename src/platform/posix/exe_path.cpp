/*
 * Finds the running program's path through /proc/self/exe and gets its folder by cutting at the
 * last slash.
 */
#include "platform/exe_path.h"

#include <unistd.h>

#include <vector>

namespace orv::platform {

std::optional<std::string> exe_path() {
  std::vector<char> buf(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    // readlink truncates silently, so a result that fills the buffer may be cut off and is read
    // again at double size.
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

std::optional<std::string> exe_dir() {
  auto p = exe_path();
  if (!p) return std::nullopt;
  const auto cut = p->rfind('/');
  if (cut == std::string::npos) return std::nullopt;
  if (cut == 0) return std::string("/");
  p->resize(cut);
  return p;
}

}  // namespace orv::platform
