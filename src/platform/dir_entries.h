#pragma once
// The console program's folder listing: the chain of open folders from the analysed folder
// down to the one being listed, each listing with its entries' kinds and sizes.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orv::platform {

enum class EntryKind : uint8_t {
  Folder,  // a folder to walk into
  File,    // counted with its size and never entered: files, links, mount points, devices
  Skip,    // leaves no trace
};

struct DirEntry {
  std::string name;  // as the file system holds it (raw bytes on POSIX)
  EntryKind kind = EntryKind::File;
  uint64_t size = 0;  // logical size for File entries
};

// How the reading of a folder's entries went.
enum class ListRead : uint8_t {
  whole,       // every entry read and asked about
  unreadable,  // the first read failed: the folder cannot be listed, and there are no entries
  cut_short,   // a later read failed (not for the folder being gone): the entries read before it
               // are kept, the rest are missing, so the folder's figures fall short (POSIX)
  unasked,     // some entries could not be asked about (not for being gone): they are kept with
               // the kind the listing gave them and size 0, so the folder's figures fall short
};

// The folders open on the way down. Depth is limited neither by the path length nor by the
// number of handles a process may hold.
class FolderChain {
 public:
  FolderChain();
  ~FolderChain();
  FolderChain(const FolderChain&) = delete;
  FolderChain& operator=(const FolderChain&) = delete;

  // Opens the listing of the analysed folder. False when it cannot be listed.
  bool open_root(const std::string& path);
  // Opens the listing of the sub-folder `name` of the innermost folder. False when it cannot
  // be listed; `mount_root` (when given) then says whether it is not entered because it has
  // become the root of another mount since its folder was listed (POSIX). The sub-folders of one
  // listing are opened in the order of its entries (on Windows a name that is not valid UTF-16
  // is found again by its place in that order).
  bool open_child(std::string_view name, bool* mount_root = nullptr);
  // The innermost folder's entries, "." and ".." left out, sorted by name (bytewise); on
  // Windows in the order the directory search returns them. A mount point is a File entry of
  // size 0, as a listing gives a folder. A read error after the first ends the listing with the
  // entries read so far, and says so (POSIX); `how`, when given, says how the reading went.
  std::vector<DirEntry> entries(ListRead* how = nullptr);
  // Closes the innermost folder. False when its parent can no longer be listed further (it
  // vanished or was replaced meanwhile); the caller then ends that parent's listing.
  bool close_innermost();
  size_t depth() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv::platform
