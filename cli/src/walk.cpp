#include "walk.h"

#include "display_path.h"
#include "platform/dir_entries.h"
#include "platform/path.h"
#include "platform/utf8.h"

namespace orv::cli {
namespace {

using platform::DirEntry;
using platform::EntryKind;

// A folder being listed: its node, its budget and the entries still to handle.
struct Frame {
  Node node;
  bool own_green = false;
  uint32_t budget = 0;
  std::vector<DirEntry> entries;
  size_t next = 0;
  size_t path_len = 0;  // length of the shared path text up to this folder
  FolderNames::Id place = FolderNames::kNone;  // the folder among the green list's names
};

// Sets up a folder node: name, own match, mark. `path` is the folder's display path.
Node folder_node(std::string name, const std::string& path, const rules::RuleEngine& engine,
                 const NodeMark& inherited, bool& own_green) {
  Node n;
  n.name = std::move(name);
  auto own = engine.evaluate(path);
  own_green = own && own->state == rules::State::Green;
  if (own) {
    n.mark = Mark::from_match(std::move(*own));
  } else if (inherited) {
    n.mark = inherited;
  }
  n.dirs = 1;
  return n;
}

// Adds a finished sub-folder's totals to its parent, which keeps it when within the kept levels.
void fold_into(Frame& parent, Node&& child) {
  parent.node.bytes += child.bytes;
  parent.node.files += child.files;
  parent.node.dirs += child.dirs;
  if (parent.budget != 0) parent.node.children.push_back(std::move(child));
}

// The innermost folder's entries. A folder whose first read fails cannot be listed (false, no
// entries); one whose later read fails keeps the entries read before it, short of the rest; one
// some of whose entries could not be asked about keeps them, short of their sizes. Each counts
// once in `denied`.
bool read_listing(platform::FolderChain& chain, std::vector<DirEntry>& entries, uint64_t& denied) {
  platform::ListRead read;
  entries = chain.entries(&read);
  if (read != platform::ListRead::whole) ++denied;
  return read != platform::ListRead::unreadable;
}

// The last component of a canonical path; empty for a root such as "/" (the canonical form
// ends with a separator only there).
std::string last_component(const std::string& path) {
#ifdef _WIN32
  // The root of a network share, \\?\UNC\server\share, has no last component either.
  constexpr std::string_view kUnc = "\\\\?\\UNC\\";
  if (path.rfind(kUnc, 0) == 0) {
    std::string_view rest = std::string_view(path).substr(kUnc.size());
    while (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
    const auto first = rest.find('\\');
    if (first == std::string_view::npos || rest.find('\\', first + 1) == std::string_view::npos) return {};
  }
#endif
  const auto cut = path.rfind(platform::kSep);
  if (cut == std::string::npos) return path;
  return path.substr(cut + 1);
}

}  // namespace

Node walk(const std::string& root_path, uint32_t budget, const rules::RuleEngine& engine, uint64_t& denied,
          std::optional<Mark> inherited, GreenList& greens) {
  platform::FolderChain chain;
  FolderNames& names = greens.names();
  // The display path of the folder being handled; children append "/name" and cut it back.
  std::string text = display_path(root_path);

  bool root_green = false;
  Node root = folder_node(platform::lossy_utf8(last_component(root_path)), text, engine, NodeMark(inherited),
                          root_green);
  std::vector<DirEntry> root_entries;
  if (!chain.open_root(root_path)) {
    ++denied;
    return root;
  }
  if (!read_listing(chain, root_entries, denied)) return root;
  std::vector<Frame> stack;
  stack.push_back(Frame{std::move(root), root_green, budget, std::move(root_entries), 0, text.size(),
                        names.add(FolderNames::kNone, text)});
  if (budget != 0) stack.back().node.children.reserve(stack.back().entries.size());

  for (;;) {
    Frame& f = stack.back();
    if (f.next == f.entries.size()) {
      // The folder is done: it enters the green list after everything found inside it.
      if (f.own_green) greens.add_folder(f.node.copy_without_children(), f.place);
      names.release(f.place);
      Node done = std::move(f.node);
      stack.pop_back();
      if (stack.empty()) return done;
      const bool parent_ok = chain.close_innermost();
      Frame& parent = stack.back();
      text.resize(parent.path_len);
      fold_into(parent, std::move(done));
      if (!parent_ok) {
        // The folder was moved or replaced while its sub-folder was walked and cannot be found
        // again: the rest of its listing is out of reach, and it counts as a folder that could
        // not be listed.
        ++denied;
        parent.next = parent.entries.size();
      }
      continue;
    }

    DirEntry& e = f.entries[f.next++];
    if (e.kind == EntryKind::Skip) continue;
    if (e.kind == EntryKind::File) {
      f.node.bytes += e.size;
      f.node.files += 1;
      if (f.budget == 0) continue;
      Node file;
      // The raw name is needed no more: it is taken over when it is text already.
      file.name = platform::is_valid_utf8(e.name) ? std::move(e.name) : platform::lossy_utf8(e.name);
      platform::append_component(text, file.name);
      file.bytes = e.size;
      auto own = engine.evaluate(text);
      text.resize(f.path_len);
      const bool green = own && own->state == rules::State::Green;
      if (own) {
        file.mark = Mark::from_match(std::move(*own));
      } else {
        file.mark = f.node.mark;
      }
      if (green) greens.add_file(file.copy_without_children(), f.place);
      f.node.children.push_back(std::move(file));
      continue;
    }

    // A sub-folder.
    bool mount_root = false;
    const bool opened = chain.open_child(e.name, &mount_root);
    if (!opened && mount_root) {
      // It has become the root of another mount since the listing: a mount point, handled as one.
      e.kind = EntryKind::File;
      e.size = 0;
      --f.next;
      continue;
    }
    std::string name = platform::lossy_utf8(e.name);
    platform::append_component(text, name);
    bool child_green = false;
    Node child = folder_node(name, text, engine, f.node.mark, child_green);
    const uint32_t child_budget = f.budget == 0 ? 0 : f.budget - 1;
    if (!opened) {
      ++denied;
      text.resize(f.path_len);
      fold_into(f, std::move(child));
      continue;
    }
    std::vector<DirEntry> entries;
    // A folder that cannot be listed stays empty and never enters the green list; it is closed
    // as any other once its (missing) entries are done.
    if (!read_listing(chain, entries, denied)) child_green = false;
    const size_t len = text.size();
    const FolderNames::Id place = names.add(f.place, std::move(name));
    if (child_budget != 0) child.children.reserve(entries.size());
    stack.push_back(Frame{std::move(child), child_green, child_budget, std::move(entries), 0, len, place});
  }
}

}  // namespace orv::cli
