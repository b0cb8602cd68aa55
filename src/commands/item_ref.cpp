// The real path of a tile's item, from its node in the scan tree.

#include "commands/item_ref.h"

#include <memory>
#include <mutex>
#include <string_view>

#include "platform/path.h"
#include "platform/utf8.h"
#include "scanner/children_page.h"

namespace orv::commands {
namespace {

// One entry name: not empty, no separator, no NUL, not "." or "..".
bool single_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find(platform::kSep) == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

std::string item_path(TreeState& trees, const std::string& text, const std::optional<ItemRef>& ref) {
  if (!ref) return text;
  std::shared_ptr<scanner::SharedTree> tree;
  {
    std::lock_guard lk(trees.mutex);
    if (!trees.tree || trees.epoch != ref->epoch) return text;
    // Sharing ownership lets trees.mutex go before the tree's own lock is taken, and keeps this
    // tree alive if a new scan replaces it meanwhile.
    tree = trees.tree;
  }
  std::string folder;
  {
    std::lock_guard lk(tree->mutex);
    if (ref->idx >= tree->tree.node_count()) return text;
    folder = tree->tree.path_of(ref->idx);
  }
  // With `raw` the item is a file inside the folder, so the folder itself is no candidate.
  if (!ref->raw && platform::lossy_utf8(folder) == text) return folder;

  std::string name;
  if (ref->raw) {
    std::optional<std::string> bytes = scanner::name_from_hex(*ref->raw);
    if (!bytes) return text;
    name = std::move(*bytes);
  } else {
    const size_t cut = text.rfind(platform::kSep);
    // For /a/b/c.txt the cut is 4 and the name c.txt. A text ending in the separator gives an
    // empty name, which single_name refuses.
    name = cut == std::string::npos ? text : text.substr(cut + 1);
  }
  if (!single_name(name)) return text;
  std::string item = platform::join(folder, name);
  return platform::lossy_utf8(item) == text ? item : text;
}

}  // namespace orv::commands
