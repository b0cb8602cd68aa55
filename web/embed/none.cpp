// The page table of a build without the page build (ORV_BUILD_WEB=OFF): no files.
#include "web/web_assets.h"

namespace orv::web {

std::span<const Asset> assets() { return {}; }

bool pages_built() { return false; }

}  // namespace orv::web
