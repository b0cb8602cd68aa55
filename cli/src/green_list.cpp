/*
 * Keeps folder names in a parent-linked table with hold counts and reuses freed slots, so an Id is
 * valid only while something holds it. Each green entry holds its folder until the list is cut,
 * and paths are rebuilt from the parent links on request.
 */
#include "green_list.h"

#include <algorithm>

#include "platform/path.h"

namespace orv::cli {

FolderNames::Id FolderNames::add(Id parent, std::string name) {
  Id id;
  if (free_.empty()) {
    id = folders_.size();
    folders_.emplace_back();
  } else {
    id = free_.back();
    free_.pop_back();
  }
  Folder& f = folders_[id];
  f.name = std::move(name);
  f.parent = parent;
  f.holds = 1;
  // This hold keeps the ancestors' names after their own callers have released them.
  if (parent != kNone) hold(parent);
  return id;
}

void FolderNames::hold(Id id) { ++folders_[id].holds; }

void FolderNames::release(Id id) {
  // Walks up in a loop, so a very deep chain needs no recursion, and stops at the first folder
  // still held.
  while (id != kNone && --folders_[id].holds == 0) {
    Folder& f = folders_[id];
    const Id parent = f.parent;
    f.name = std::string();
    f.parent = kNone;
    free_.push_back(id);
    id = parent;
  }
}

void FolderNames::append_path(Id id, std::string& out) const {
  std::vector<Id> chain;
  for (Id at = id; at != kNone; at = folders_[at].parent) chain.push_back(at);
  size_t size = out.size();
  for (const Id at : chain) size += folders_[at].name.size() + 1;
  out.reserve(size);
  // The topmost folder comes last in the chain. An id of kNone would leave the chain empty, so
  // callers must pass a real folder.
  out += folders_[chain.back()].name;
  for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) platform::append_component(out, folders_[*it].name);
}

void GreenList::add_folder(Node copy, FolderNames::Id folder) {
  names_.hold(folder);
  entries_.push_back(Entry{std::move(copy), folder, false});
}

void GreenList::add_file(Node copy, FolderNames::Id folder) {
  names_.hold(folder);
  entries_.push_back(Entry{std::move(copy), folder, true});
}

void GreenList::order_and_cut(size_t keep) {
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const Entry& a, const Entry& b) { return a.node.bytes > b.node.bytes; });
  if (entries_.size() <= keep) return;
  // Erasing an entry does not give back its hold, so that happens first.
  for (size_t i = keep; i < entries_.size(); ++i) names_.release(entries_[i].folder);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(keep), entries_.end());
}

std::string GreenList::path(size_t i) const {
  const Entry& e = entries_[i];
  std::string out;
  names_.append_path(e.folder, out);
  if (e.file) platform::append_component(out, e.node.name);
  return out;
}

}  // namespace orv::cli
