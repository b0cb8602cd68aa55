// The page files embedded in the GUI program: every file of the page build, keyed by its path with
// a leading "/" ("/index.html", "/main.js", ...), stored plain. The host serves them from here.
#pragma once

#include <span>
#include <string_view>

namespace orv::web {

struct Asset {
  std::string_view path;   // "/index.html"
  std::string_view bytes;  // the file's bytes
  std::string_view mime;   // "text/html", "text/javascript" or "text/css"
};

// Every embedded page file, ordered by path. Empty when the program was built without pages
// (ORV_BUILD_WEB=OFF).
std::span<const Asset> assets();

// The asset whose path equals `path` exactly, or nullptr.
const Asset* find_asset(std::string_view path);

// False when the program was built without the page build.
bool pages_built();

}  // namespace orv::web
