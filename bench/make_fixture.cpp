// orv-bench-fixture KIND DIR
// Builds a deterministic benchmark tree in DIR (created; must not exist yet):
//   wide  about 1,000,000 files in about 50,000 folders (50 x 20 x 50 leaf folders of 20 files),
//         sizes from a fixed pseudo-random sequence, every 997th file a sparse 1-4 GiB file
//   deep  a chain of 2,000 nested folders with one file at each level
//   flat  one folder with 200,000 files
//   home  about 1,000,000 entries in 50,000 folders shaped like a home folder or a source checkout:
//         a heavy-tailed fan-out (most folders hold a few entries, a few hold thousands), depth
//         up to 12, every 997th file a sparse 1-4 GiB file, every 499th entry a symbolic link
//         (to the folder above or to a sibling file); written depth first, as a checkout is
//   longname  a chain of 100 nested folders with 255-byte names, and at its bottom 50,000
//         folders with 255-byte names, each holding one file (a path of about 25 KB per folder)
// File contents are never written: sizes are set with ftruncate (sparse), so the trees cost
// inodes, not disk space.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

double unit() { return static_cast<double>((next() >> 11) + 1) / 9007199254740993.0; }  // (0, 1]

// The home shape: folder i's parent is the folder made just before it (15%: chains of nested
// folders) or one drawn from an urn holding each folder once plus once per subfolder it has
// (preferential: a few folders get many subfolders); files per folder from a Pareto tail,
// scaled to the total.
struct Shape {
  std::vector<uint32_t> parent, depth, files;
  std::vector<std::vector<uint32_t>> kids;
};

Shape home_shape(uint32_t folders, uint64_t total_files) {
  Shape s;
  s.parent.assign(1, 0);
  s.depth.assign(1, 0);
  s.kids.resize(folders);
  std::vector<uint32_t> urn{0};
  constexpr uint32_t kMaxDepth = 12;
  for (uint32_t i = 1; i < folders; ++i) {
    uint32_t p = (next() % 100 < 15 && s.depth[i - 1] < kMaxDepth) ? i - 1 : urn[next() % urn.size()];
    s.parent.push_back(p);
    s.depth.push_back(s.depth[p] + 1);
    s.kids[p].push_back(i);
    if (s.depth[i] < kMaxDepth) urn.push_back(i);
    urn.push_back(p);  // (a parent is always below the depth limit)
  }
  std::vector<double> raw(folders);
  double sum = 0;
  for (double& r : raw) {
    r = std::min(8000.0, static_cast<double>(static_cast<uint64_t>(3.0 * (std::pow(unit(), -1 / 1.3) - 1))));
    sum += r;
  }
  uint64_t placed = 0;
  for (const double r : raw) {
    s.files.push_back(static_cast<uint32_t>(r * static_cast<double>(total_files) / sum));
    placed += s.files.back();
  }
  for (; placed < total_files; ++placed) ++s.files[next() % folders];
  return s;
}

struct HomeWriter {
  const Shape& s;
  uint64_t serial = 0, links = 0;

  void write(int fd, uint32_t folder) {
    static const char* const kExt[] = {".c", ".h", ".txt", ".json", ".png", ".md", ".py", ".o"};
    std::string last_file;
    for (uint32_t f = 0; f < s.files[folder]; ++f) {
      const uint64_t n = ++serial;
      std::string name = (n % 3 ? "file" : "a_longer_file_name_") + std::to_string(n) + kExt[n % 8];
      if (n % 499 == 0) {
        const std::string target = (links++ % 2 || last_file.empty()) ? ".." : last_file;
        if (::symlinkat(target.c_str(), fd, name.c_str()) != 0) die("link " + name);
        continue;
      }
      make_file(fd, name, file_size(n));
      last_file = name;
    }
    for (const uint32_t k : s.kids[folder]) {
      const int sub = mkdir_open(fd, (k % 4 ? "dir" : "folder_") + std::to_string(k));
      write(sub, k);
      ::close(sub);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: orv-bench-fixture wide|home|deep|flat|longname DIR\n");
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
  } else if (kind == "home") {
    const Shape shape = home_shape(50000, 1000000);
    HomeWriter writer{shape};
    writer.write(root, 0);
    folders = shape.parent.size();
    serial = writer.serial - writer.links;
    std::printf("home: %llu links\n", static_cast<unsigned long long>(writer.links));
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
