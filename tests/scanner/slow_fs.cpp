// A small read-only FUSE file system for the tests and benchmarks: a slow drive, as a USB stick,
// a network share or an NTFS drive through FUSE can be. Its root holds `dirs` folders d0, d1, ...,
// each holding `files` files f0, f1, ... of `size` bytes; every look-up of a name waits `delay`
// milliseconds before it is answered. Directory reads are answered at once, and never with the
// entries' attributes (no READDIRPLUS), so that every entry a listing looks at is one slow
// look-up. Up to `threads` requests are answered at a time.
//   orv_slow_fs MOUNTPOINT [--dirs N] [--files N] [--size N] [--delay-ms N] [--threads N]
// Mounts (as root, or through fusermount3), then serves in the foreground until it is unmounted
// or sent SIGTERM; exit 0 after a clean end, 1 when it could not mount, 2 after a usage error.
#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Tree {
  unsigned long dirs = 40;
  unsigned long files = 3000;
  unsigned long size = 1;
  unsigned long delay_ms = 2;
  unsigned threads = 10;

  // Inode numbers: the root is FUSE_ROOT_ID (1); folder i is 2 + i; file j of folder i follows
  // all folders, `files` per folder.
  fuse_ino_t dir_ino(unsigned long i) const { return 2 + i; }
  fuse_ino_t file_ino(unsigned long i, unsigned long j) const { return 2 + dirs + i * files + j; }
  bool is_dir(fuse_ino_t ino) const { return ino >= 2 && ino < 2 + dirs; }
  bool is_file(fuse_ino_t ino) const { return ino >= 2 + dirs && ino < 2 + dirs + dirs * files; }

  void attr_of(fuse_ino_t ino, struct stat& st) const {
    std::memset(&st, 0, sizeof st);
    st.st_ino = ino;
    if (ino == FUSE_ROOT_ID || is_dir(ino)) {
      st.st_mode = S_IFDIR | 0755;
      st.st_nlink = 2;
    } else {
      st.st_mode = S_IFREG | 0644;
      st.st_nlink = 1;
      st.st_size = static_cast<off_t>(size);
    }
  }
};

const Tree& tree_of(fuse_req_t req) { return *static_cast<const Tree*>(fuse_req_userdata(req)); }

// The number that follows `prefix` in `name` ("d12" -> 12), when below `limit`.
bool numbered(const char* name, char prefix, unsigned long limit, unsigned long& out) {
  if (name[0] != prefix || name[1] < '0' || name[1] > '9' || (name[1] == '0' && name[2] != '\0')) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtoul(name + 1, &end, 10);
  return errno == 0 && *end == '\0' && out < limit;
}

void on_init(void*, struct fuse_conn_info* conn) {
  conn->want &= ~(FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO);
}

void on_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  const Tree& t = tree_of(req);
  std::this_thread::sleep_for(std::chrono::milliseconds(t.delay_ms));
  unsigned long i = 0, j = 0;
  fuse_ino_t ino = 0;
  if (parent == FUSE_ROOT_ID && numbered(name, 'd', t.dirs, i)) {
    ino = t.dir_ino(i);
  } else if (t.is_dir(parent) && numbered(name, 'f', t.files, j)) {
    ino = t.file_ino(parent - 2, j);
  } else {
    fuse_reply_err(req, ENOENT);
    return;
  }
  struct fuse_entry_param e;
  std::memset(&e, 0, sizeof e);
  e.ino = ino;
  e.attr_timeout = 3600;
  e.entry_timeout = 3600;
  t.attr_of(ino, e.attr);
  fuse_reply_entry(req, &e);
}

void on_getattr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info*) {
  const Tree& t = tree_of(req);
  if (ino != FUSE_ROOT_ID && !t.is_dir(ino) && !t.is_file(ino)) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  struct stat st;
  t.attr_of(ino, st);
  fuse_reply_attr(req, &st, 3600);
}

void on_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, struct fuse_file_info*) {
  const Tree& t = tree_of(req);
  if (ino != FUSE_ROOT_ID && !t.is_dir(ino)) {
    fuse_reply_err(req, ENOTDIR);
    return;
  }
  // Entry k of the folder is entry k + 1's offset; "." and ".." come first.
  const unsigned long count = 2 + (ino == FUSE_ROOT_ID ? t.dirs : t.files);
  std::vector<char> buf(size);
  size_t used = 0;
  for (unsigned long k = static_cast<unsigned long>(off); k < count; ++k) {
    std::string name;
    struct stat st;
    std::memset(&st, 0, sizeof st);
    if (k < 2) {
      name = k == 0 ? "." : "..";
      st.st_ino = ino;
      st.st_mode = S_IFDIR;
    } else if (ino == FUSE_ROOT_ID) {
      name = 'd';  // appended, not prepended: g++ 12 warns falsely (-Wrestrict) on "d" + text
      name += std::to_string(k - 2);
      st.st_ino = t.dir_ino(k - 2);
      st.st_mode = S_IFDIR;
    } else {
      name = 'f';
      name += std::to_string(k - 2);
      st.st_ino = t.file_ino(ino - 2, k - 2);
      st.st_mode = S_IFREG;
    }
    const size_t need = fuse_add_direntry(req, buf.data() + used, size - used, name.c_str(), &st, static_cast<off_t>(k + 1));
    if (need > size - used) break;
    used += need;
  }
  fuse_reply_buf(req, buf.data(), used);
}

int usage() {
  std::fprintf(stderr,
               "usage: orv_slow_fs MOUNTPOINT [--dirs N] [--files N] [--size N] [--delay-ms N] [--threads N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  Tree tree;
  const char* mountpoint = argv[1];
  for (int i = 2; i < argc; i += 2) {
    if (i + 1 >= argc) return usage();
    const std::string opt = argv[i];
    const unsigned long value = std::strtoul(argv[i + 1], nullptr, 10);
    if (opt == "--dirs") {
      tree.dirs = value;
    } else if (opt == "--files") {
      tree.files = value;
    } else if (opt == "--size") {
      tree.size = value;
    } else if (opt == "--delay-ms") {
      tree.delay_ms = value;
    } else if (opt == "--threads") {
      tree.threads = value > 0 ? static_cast<unsigned>(value) : 1;
    } else {
      return usage();
    }
  }

  struct fuse_lowlevel_ops ops;
  std::memset(&ops, 0, sizeof ops);
  ops.init = on_init;
  ops.lookup = on_lookup;
  ops.getattr = on_getattr;
  ops.readdir = on_readdir;

  char prog[] = "orv_slow_fs";
  char opt_flag[] = "-o";
  char opt_value[] = "ro,fsname=orv_slow_fs,subtype=orv_slow_fs";
  char* fuse_argv[] = {prog, opt_flag, opt_value, nullptr};
  struct fuse_args args = FUSE_ARGS_INIT(3, fuse_argv);
  struct fuse_session* se = fuse_session_new(&args, &ops, sizeof ops, &tree);
  if (se == nullptr) return 1;
  int rc = 1;
  if (fuse_set_signal_handlers(se) == 0) {
    if (fuse_session_mount(se, mountpoint) == 0) {
      struct fuse_loop_config* cfg = fuse_loop_cfg_create();
      fuse_loop_cfg_set_max_threads(cfg, tree.threads);
      fuse_loop_cfg_set_idle_threads(cfg, tree.threads);
      rc = fuse_session_loop_mt(se, cfg) == 0 ? 0 : 1;
      fuse_loop_cfg_destroy(cfg);
      fuse_session_unmount(se);
    }
    fuse_remove_signal_handlers(se);
  }
  fuse_session_destroy(se);
  return rc;
}
