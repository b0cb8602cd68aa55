#include "platform/dir_list.h"

#include <windows.h>

#include <cerrno>
#include <mutex>

#include "platform/fs_query.h"
#include "platform/path.h"
#include "platform/utf8.h"
#include "platform/win32/find_rules.h"
#include "platform/win32/wide.h"

// On Windows a directory search is not made on an open folder: a "descriptor" here is a slot
// that holds the folder's path until the search runs in list_open_dir, so that the failure of
// the first search decides, by its error code, between a denied and an empty folder. Entries
// come in the order the system lists them.

namespace orv::platform {
namespace {

class Slots {
 public:
  int add(std::string path) {
    std::lock_guard lk(mu_);
    if (!free_.empty()) {
      const int fd = free_.back();
      free_.pop_back();
      paths_[static_cast<size_t>(fd)] = std::move(path);
      return fd;
    }
    paths_.push_back(std::move(path));
    return static_cast<int>(paths_.size() - 1);
  }
  bool get(int fd, std::string& path) {
    std::lock_guard lk(mu_);
    if (fd < 0 || static_cast<size_t>(fd) >= paths_.size()) return false;
    path = paths_[static_cast<size_t>(fd)];
    return true;
  }
  void remove(int fd) {
    std::lock_guard lk(mu_);
    if (fd < 0 || static_cast<size_t>(fd) >= paths_.size()) return;
    paths_[static_cast<size_t>(fd)].clear();
    paths_[static_cast<size_t>(fd)].shrink_to_fit();
    free_.push_back(fd);
  }

 private:
  std::mutex mu_;
  std::vector<std::string> paths_;
  std::vector<int> free_;
};

Slots& slots() {
  static Slots* s = new Slots;  // never destroyed: detached scan threads may still use it at exit
  return *s;
}

void add_entry(const WIN32_FIND_DATAW& fd, std::vector<ListedEntry>& out) {
  ListedEntry e;
  e.name = win32::narrow(fd.cFileName);
  e.is_dir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  e.is_reparse_dir = e.is_dir && (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (!e.is_dir) e.size = (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
  out.push_back(std::move(e));
}

// A folder's identity, links followed.
std::optional<FolderId> path_id(const std::string& path) {
  const HANDLE h = ::CreateFileW(win32::widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
  ::CloseHandle(h);
  if (!ok) return std::nullopt;
  return FolderId{info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

bool dot_or_dotdot(const wchar_t* n) { return n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0)); }

ListEnd search(const std::string& path, std::chrono::steady_clock::time_point started,
               const std::atomic<bool>& cancel, const ListLimits& limits, std::vector<ListedEntry>& out) {
  const std::wstring pattern = win32::widen(win32::scan_search_pattern(path));
  WIN32_FIND_DATAW fd;
  const HANDLE h = ::FindFirstFileW(pattern.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) {
    return win32::scan_first_search_denied(::GetLastError()) ? ListEnd::denied : ListEnd::complete;
  }
  const uint32_t every = limits.check_every ? limits.check_every : 1;
  ListEnd end = ListEnd::complete;
  for (;;) {
    if (!dot_or_dotdot(fd.cFileName)) add_entry(fd, out);
    if (!::FindNextFileW(h, &fd)) {
      if (win32::scan_next_search_denied(::GetLastError())) end = ListEnd::denied;
      break;
    }
    if (out.size() % every == 0) {
      if (cancel.load(std::memory_order_relaxed)) {
        end = ListEnd::cancelled;
        break;
      }
      if (limits.now() - started > limits.time_limit) {
        end = ListEnd::timed_out;
        break;
      }
    }
  }
  ::FindClose(h);
  return end;
}

}  // namespace

ListEnd list_dir(const std::string& path, const std::atomic<bool>& cancel, const ListLimits& limits,
                 std::vector<ListedEntry>& out) {
  out.clear();
  return search(path, limits.now(), cancel, limits, out);
}

ListEnd list_open_dir(int dir_fd, std::chrono::steady_clock::time_point started, const std::atomic<bool>& cancel,
                      const ListLimits& limits, std::vector<ListedEntry>& out, ListStats*) {
  out.clear();
  std::string path;
  if (!slots().get(dir_fd, path)) return ListEnd::denied;
  return search(path, started, cancel, limits, out);
}

void close_dir(int fd) { slots().remove(fd); }

std::string walk_root_form(std::string root) {
  const std::string shown = lossy_utf8(root);
  size_t chars = 0;
  for (const char c : shown) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  if (chars == 2 && shown.back() == ':') root.push_back('\\');
  return root;
}

// Reparse-point folders are never entered, so there is nothing to refuse to follow.
int open_dir(const std::string& path, bool) { return slots().add(path); }

bool entry_exists(const std::string& path) { return path_exists(path); }

std::optional<int> folder_mount(int) { return std::nullopt; }

int open_dir_below(int base_fd, std::span<const std::string_view> names, bool* mount_root, std::optional<int>) {
  if (mount_root) *mount_root = false;
  std::string path;
  if (!slots().get(base_fd, path)) {
    errno = EBADF;
    return -1;
  }
  for (const std::string_view name : names) append_component(path, name);
  return slots().add(std::move(path));
}

std::optional<FolderId> folder_id(int dir_fd) {
  std::string path;
  if (!slots().get(dir_fd, path)) return std::nullopt;
  return path_id(path);
}

std::optional<FolderIdentity> folder_identity(int dir_fd) {
  const std::optional<FolderId> id = folder_id(dir_fd);
  if (!id) return std::nullopt;
  FolderIdentity out;
  out.id = *id;
  return out;
}

// The search below runs on the path, so the root is told by its path just before it: the
// check keeps a root replaced after its scan from being listed, not one replaced in between.
ListEnd list_dir_below(const std::string& root, const ScannedRoot* scanned, std::span<const std::string_view> names,
                       const std::atomic<bool>& cancel, const ListLimits& limits, std::vector<ListedEntry>& out) {
  out.clear();
  const auto started = limits.now();
  if (scanned) {
    const std::optional<FolderId> now = path_id(root);
    if (!now || *now != scanned->identity.id) return ListEnd::denied;
  }
  std::string path = root;
  for (const std::string_view name : names) append_component(path, name);
  return search(path, started, cancel, limits, out);
}

bool warm_open_dir(int, const std::function<bool()>&) { return false; }

bool run_in_background(std::function<void()>) { return false; }

// A slot holds a path, not a system handle: the budget only bounds the memory they take.
size_t dir_handle_budget() { return 1024; }

}  // namespace orv::platform
