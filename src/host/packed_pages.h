#pragma once
// The page files as the GUI program embeds them: every file of the page build, brotli-compressed
// at build time by page_pack (see CMakeLists.txt). Empty when the program was built without pages.
#include <vector>

#include "host/page_table.h"

namespace orv::host {
std::vector<PageEntry> packed_pages();
}
