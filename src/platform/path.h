#pragma once
// Path text rules shared by the scan tree, the walk and the console program.

#include <string>
#include <string_view>

namespace orv::platform {

// The one path separator of this platform.
#ifdef _WIN32
inline constexpr char kSep = '\\';
#else
inline constexpr char kSep = '/';
#endif

// Appends `name` to `base`, adding a separator unless `base` already ends with one.
// An empty base also gets the separator, so "" + "x" gives "/x".
inline void append_component(std::string& base, std::string_view name) {
  if (base.empty() || base.back() != kSep) base.push_back(kSep);
  base.append(name);
}

inline std::string join(std::string_view base, std::string_view name) {
  std::string out;
  out.reserve(base.size() + 1 + name.size());
  out.append(base);
  append_component(out, name);
  return out;
}

}  // namespace orv::platform
