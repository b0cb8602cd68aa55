#include "platform/dir_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/posix/descriptors.h"
#include "platform/posix/long_path.h"
#include "platform/posix/look_up.h"

namespace orv::platform {

namespace {

struct Level {
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;  // in the folder above; empty for the analysed folder
};

// Folders below this many levels keep their handle while their sub-folders are walked; deeper
// ones give it back and find their way again through ".." of the sub-folder or, when that leads
// elsewhere (the sub-folder was moved), down by name from the nearest folder still held. So a
// chain of any depth needs only a bounded number of handles: a quarter of what the limit leaves
// free (handles the program inherited are not free), at most 256, the analysed folder's always.
size_t handles_to_keep() { return std::clamp<size_t>(posix::descriptors_left(SIZE_MAX) / 4, 1, 256); }

// Takes the open folder's identity. The question goes through the folder itself ("."), which
// needs the right to search it: a folder whose names can be read but whose entries cannot be
// reached (mode r--) fails here and so counts as a folder that cannot be listed.
bool identify(int fd, Level& level) {
  struct stat st {};
  if (::fstatat(fd, ".", &st, 0) != 0) return false;
  level.fd = fd;
  level.dev = st.st_dev;
  level.ino = st.st_ino;
  return true;
}

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

// Opens the folder `name` (or "..") of the folder `dir`, never following a link and never into
// another mount (EXDEV); `mount`: the id of the mount every folder of the chain lies on, when known.
int open_folder(int dir, const char* name, const int* mount) {
  return posix::open_same_mount(dir, name, O_RDONLY | O_DIRECTORY | O_NOCTTY, mount);
}

// Opens `name` in the folder `dir` and checks that it is still the folder `want`; its handle,
// or -1 (with errno from the open when that failed).
int reopen_as(int dir, const char* name, const Level& want, const int* mount) {
  const int fd = open_folder(dir, name, mount);
  if (fd < 0) return -1;
  Level found;
  if (identify(fd, found) && found.dev == want.dev && found.ino == want.ino) return fd;
  close_fd(fd);
  errno = ENOENT;
  return -1;
}

}  // namespace

struct FolderChain::Impl {
  std::vector<Level> levels;
  size_t keep = handles_to_keep();
  // The mount the analysed folder lies on, which every folder of the chain lies on too.
  bool mount_known = false;
  int mount_id = 0;
  const int* mount() const { return mount_known ? &mount_id : nullptr; }

  // Lets the handles of the levels between the analysed folder and the innermost go, but the
  // one of level `spare`, and keeps half as many from now on. False when there were none.
  bool let_handles_go(size_t spare) {
    size_t held = 0;
    for (size_t i = 1; i + 1 < levels.size(); ++i) {
      if (i == spare || levels[i].fd < 0) continue;
      ::close(levels[i].fd);
      levels[i].fd = -1;
      ++held;
    }
    keep = std::max<size_t>(1, std::min(keep, held) / 2);
    return held > 0;
  }
  // `open` once more after a refusal for want of handles, once the kept ones have gone.
  template <class Open>
  int open_retrying(size_t spare, const Open& open) {
    const int fd = open();
    if (fd >= 0 || !posix::out_of_descriptors(errno) || !let_handles_go(spare)) return fd;
    return open();
  }
  // Gives the innermost level its handle back: from the nearest level above that still holds
  // one, each folder is opened by its name and must be the same folder as before.
  bool refind_by_names() {
    size_t held = levels.size() - 1;
    while (held > 0 && levels[held].fd < 0) --held;
    if (levels[held].fd < 0) return false;
    int at = levels[held].fd;
    for (size_t i = held + 1; i < levels.size(); ++i) {
      const int fd = open_retrying(held, [&] { return reopen_as(at, levels[i].name.c_str(), levels[i], mount()); });
      if (at != levels[held].fd) ::close(at);
      if (fd < 0) return false;
      at = fd;
    }
    levels.back().fd = at;
    return true;
  }
};

FolderChain::FolderChain() : impl_(std::make_unique<Impl>()) {}

FolderChain::~FolderChain() {
  for (const Level& l : impl_->levels) close_fd(l.fd);
}

size_t FolderChain::depth() const { return impl_->levels.size(); }

bool FolderChain::open_root(const std::string& path) {
  const int fd = posix::open_canonical(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  Level level;
  if (!identify(fd, level)) {
    ::close(fd);
    return false;
  }
  impl_->levels.push_back(level);
  impl_->mount_known = posix::mount_id_of(fd, impl_->mount_id);
  if (!impl_->mount_known && posix::out_of_descriptors(errno)) {
    impl_->mount_known = impl_->open_retrying(SIZE_MAX, [&] { return posix::mount_id_of(fd, impl_->mount_id) ? 0 : -1; }) == 0;
  }
  return true;
}

bool FolderChain::open_child(std::string_view name, bool* mount_root) {
  if (mount_root) *mount_root = false;
  if (impl_->levels.empty()) return false;
  Level& parent = impl_->levels.back();
  if (parent.fd < 0) return false;
  const std::string n(name);
  const int fd = impl_->open_retrying(SIZE_MAX, [&] { return open_folder(parent.fd, n.c_str(), impl_->mount()); });
  if (fd < 0) {
    if (mount_root) *mount_root = errno == EXDEV;
    return false;
  }
  Level level;
  if (!identify(fd, level)) {
    ::close(fd);
    return false;
  }
  level.name = n;
  if (impl_->levels.size() > impl_->keep) {
    ::close(parent.fd);
    parent.fd = -1;
  }
  impl_->levels.push_back(std::move(level));
  return true;
}

bool FolderChain::close_innermost() {
  auto& levels = impl_->levels;
  if (levels.empty()) return false;
  const int child_fd = levels.back().fd;
  levels.pop_back();
  bool ok = true;
  if (!levels.empty() && levels.back().fd < 0) {
    Level& parent = levels.back();
    if (child_fd >= 0) parent.fd = impl_->open_retrying(SIZE_MAX, [&] { return reopen_as(child_fd, "..", parent, impl_->mount()); });
    ok = parent.fd >= 0 || impl_->refind_by_names();
  }
  close_fd(child_fd);
  return ok;
}

std::vector<DirEntry> FolderChain::entries(ListRead* how) {
  ListRead unasked_for;
  ListRead& read = how ? *how : unasked_for;
  read = ListRead::whole;
  std::vector<DirEntry> out;
  if (impl_->levels.empty()) return out;
  const Level& level = impl_->levels.back();
  if (level.fd < 0) return out;
  // First the names, then the questions about them in the order of their inode numbers:
  // neighbouring inodes share the file system's tables, which makes a large folder markedly
  // cheaper to ask about than in listing order.
  struct Listed {
    uint64_t ino;
    unsigned char type;
    std::string name;
  };
  std::vector<Listed> listed;
  alignas(8) static thread_local char buf[64 * 1024];
  for (bool first = true;; first = false) {
    ssize_t n;
    do {
      n = ::getdents64(level.fd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno != ENOENT) {
      // Not even the first names (EIO, or a profile that refuses the call): the folder cannot
      // be listed. A later read error ends the listing with the names read so far, short of the
      // rest. A folder removed since it was opened (ENOENT) is gone, and so ends there.
      if (first) {
        read = ListRead::unreadable;
        return out;
      }
      read = ListRead::cut_short;
    }
    if (n <= 0) break;  // end of the listing
    for (ssize_t off = 0; off < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buf + off);
      off += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      listed.push_back(Listed{d->d_ino, d->d_type, name});
    }
  }
  std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.ino < b.ino; });
  out.reserve(listed.size());
  const posix::RetryShort retry = [this](const std::function<int()>& attempt) {
    return impl_->open_retrying(SIZE_MAX, attempt);
  };
  posix::MountRoots mount_root(level.fd, &retry);
  for (Listed& l : listed) {
    DirEntry& e = out.emplace_back();
    e.name = std::move(l.name);
    posix::Looked f;
    if (posix::look_up(level.fd, e.name.c_str(), f)) {
      if (S_ISDIR(f.mode)) {
        // A mount point counts as a file of size 0, as a listing gives a folder: the size its
        // look-up gives is the mounted folder's.
        e.kind = mount_root(e.name.c_str(), f) ? EntryKind::File : EntryKind::Folder;
      } else {
        e.kind = EntryKind::File;
        e.size = f.size;
      }
    } else if (errno == ENOENT) {
      e.kind = EntryKind::Skip;  // gone between the listing and the question
    } else {
      // Present but not to be asked about (EIO, or the folder lost its search right after it
      // was opened): go by the listing, and say that the figures fall short.
      e.kind = l.type == DT_DIR ? EntryKind::Folder : EntryKind::File;
      read = ListRead::unasked;
    }
  }
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

}  // namespace orv::platform
