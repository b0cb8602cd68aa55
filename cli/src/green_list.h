#pragma once
// The green list: a childless copy of every node whose own rule match is green, in walk order.
// Its entries hold no path text. Each one points into a table of folder names, where every
// folder on the way to an entry is held once, and the text is put together only for the entries
// that are printed. A chain of green folders thousands of levels deep so costs memory in
// proportion to its names, not to the square of its depth.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "node.h"

namespace orv::cli {

// Folder names with the folder that holds each, kept while anything still refers to them.
class FolderNames {
 public:
  using Id = size_t;
  static constexpr Id kNone = SIZE_MAX;

  // Adds the folder `name` inside `parent`, held once for the caller. The analysed folder has no
  // parent; its name is then its whole display path.
  Id add(Id parent, std::string name);
  // One more hold on the folder.
  void hold(Id id);
  // Gives back one hold. A folder held no more is dropped, and with it its hold on its parent.
  void release(Id id);
  // Appends the folder's display path to `out`.
  void append_path(Id id, std::string& out) const;
  // Folders currently kept.
  size_t kept() const { return folders_.size() - free_.size(); }

 private:
  struct Folder {
    std::string name;
    Id parent = kNone;
    size_t holds = 0;
  };
  std::vector<Folder> folders_;
  std::vector<Id> free_;
};

class GreenList {
 public:
  // A green folder, with its own place among the folder names.
  void add_folder(Node copy, FolderNames::Id folder);
  // A green file inside `folder`.
  void add_file(Node copy, FolderNames::Id folder);

  // Orders the entries by bytes, largest first and stably, and keeps the first `keep`.
  void order_and_cut(size_t keep);

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const Node& operator[](size_t i) const { return entries_[i].node; }
  // The display path of entry `i`.
  std::string path(size_t i) const;

  FolderNames& names() { return names_; }
  const FolderNames& names() const { return names_; }

 private:
  struct Entry {
    Node node;
    FolderNames::Id folder;  // the folder itself, or the folder that holds the file
    bool file;
  };
  std::vector<Entry> entries_;
  FolderNames names_;
};

}  // namespace orv::cli
