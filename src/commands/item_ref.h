#pragma once
// The item behind a tile. The page knows names only as text, and names that are not UTF-8 differ
// there only in bytes shown as U+FFFD: two entries can share one path text. Beside that text the
// page hands over what it knows of the item in the scan: the scan's epoch and a folder node (the
// folder itself, or the folder that lists a file), and for a file whose name is not UTF-8 that
// name's bytes as the children page gave them ("raw"). The tree holds the folders' real names, so
// the item's own bytes are found from these.

#include <cstdint>
#include <optional>
#include <string>

#include "commands/states.h"

namespace orv::commands {

struct ItemRef {
  uint64_t epoch = 0;
  uint32_t idx = 0;                // a folder node of that scan's tree
  std::optional<std::string> raw;  // a file's name bytes in hex (scanner::name_hex)
};

// The real path of the item that `text` names: the node's folder path from the tree, or that
// path followed by one name (the bytes of `raw`, else the last component of `text`). It is taken
// only when its text form is `text` exactly, so a stale or mistaken reference never leads to
// another item than the text names; otherwise (no reference, another epoch, no such node, a raw
// name that is no single name) `text` comes back as it is and is found as before.
std::string item_path(TreeState& trees, const std::string& text, const std::optional<ItemRef>& ref);

}  // namespace orv::commands
