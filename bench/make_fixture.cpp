// orv-bench-fixture KIND DIR
// Builds a deterministic benchmark tree in DIR (created; must not exist yet):
//   wide  about 1,000,000 files in about 50,000 folders (50 x 20 x 50 leaf folders of 20 files),
//         sizes from a fixed pseudo-random sequence, every 997th file a sparse 1-4 GiB file
//   deep  a chain of 2,000 nested folders with one file at each level
//   flat  one folder with 200,000 files
//   longname  a chain of 100 nested folders with 255-byte names, and at its bottom 50,000
//         folders with 255-byte names, each holding one file (a path of about 25 KB per folder)
// File contents are never written: sizes are set with ftruncate (sparse), so the trees cost
// inodes, not disk space.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

uint64_t state = 0x9E3779B97F4A7C15ull;
uint64_t next() {  // xorshift64*
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return state * 0x2545F4914F6CDD1Dull;
}

[[noreturn]] void die(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

int mkdir_open(int parent, const std::string& name) {
  if (::mkdirat(parent, name.c_str(), 0755) != 0) die("mkdir " + name);
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) die("open " + name);
  return fd;
}

void make_file(int dir, const std::string& name, uint64_t size) {
  const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) die("create " + name);
  if (size && ::ftruncate(fd, static_cast<off_t>(size)) != 0) die("size " + name);
  ::close(fd);
}

uint64_t file_size(uint64_t serial) {
  if (serial % 997 == 0) return (1ull << 30) + next() % (3ull << 30);  // sparse large file
  return next() % 65536;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: orv-bench-fixture wide|deep|flat|longname DIR\n");
    return 2;
  }
  const std::string kind = argv[1];
  const int root = mkdir_open(AT_FDCWD, argv[2]);
  uint64_t serial = 0, folders = 1;
  if (kind == "wide") {
    for (int a = 0; a < 50; ++a) {
      const int da = mkdir_open(root, "top" + std::to_string(a));
      ++folders;
      for (int b = 0; b < 20; ++b) {
        const int db = mkdir_open(da, "mid" + std::to_string(b));
        ++folders;
        for (int c = 0; c < 50; ++c) {
          const int dc = mkdir_open(db, "leaf" + std::to_string(c));
          ++folders;
          for (int f = 0; f < 20; ++f) make_file(dc, "file" + std::to_string(f) + ".dat", file_size(++serial));
          ::close(dc);
        }
        ::close(db);
      }
      ::close(da);
    }
  } else if (kind == "deep") {
    int d = ::dup(root);
    for (int level = 0; level < 2000; ++level) {
      make_file(d, "file.txt", file_size(++serial));
      const int next_d = mkdir_open(d, "level_" + std::to_string(level));
      ++folders;
      ::close(d);
      d = next_d;
    }
    ::close(d);
  } else if (kind == "flat") {
    for (int f = 0; f < 200000; ++f) make_file(root, "entry" + std::to_string(f), file_size(++serial));
  } else if (kind == "longname") {
    // 255 bytes: a distinct number padded with a fixed letter.
    auto long_name = [](const char* prefix, int n) {
      std::string s = prefix + std::to_string(n);
      s.resize(255, 'x');
      return s;
    };
    int d = ::dup(root);
    for (int level = 0; level < 100; ++level) {
      const int next_d = mkdir_open(d, long_name("level", level));
      ++folders;
      ::close(d);
      d = next_d;
    }
    for (int i = 0; i < 50000; ++i) {
      const int leaf = mkdir_open(d, long_name("leaf", i));
      ++folders;
      make_file(leaf, "f", file_size(++serial));
      ::close(leaf);
    }
    ::close(d);
  } else {
    std::fprintf(stderr, "unknown fixture kind: %s\n", kind.c_str());
    return 2;
  }
  ::close(root);
  std::printf("%s: %llu folders, %llu files\n", kind.c_str(), static_cast<unsigned long long>(folders),
              static_cast<unsigned long long>(serial));
  return 0;
}
