/*
 * Looks up a page file by comparing paths one by one.
 */
#include "web/web_assets.h"

namespace orv::web {

const Asset* find_asset(std::string_view path) {
  for (const Asset& a : assets()) {
    if (a.path == path) return &a;
  }
  return nullptr;
}

}  // namespace orv::web
