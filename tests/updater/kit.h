#pragma once
// Test helpers: temp folders, running tools with an argument vector, throwaway minisign keys.
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace orv_test {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "orv-upd-XXXXXX").string();
    char* p = ::mkdtemp(t.data());
    if (!p) std::abort();
    path = p;
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

inline std::string read_file(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::string& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

// Runs a program with an argument vector (no shell), stdout and stderr to /dev/null unless
// `quiet` is false. Its exit code, or -1.
inline int run(const std::vector<std::string>& argv, bool quiet = true) {
  std::vector<char*> a;
  for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (quiet) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A throwaway minisign key pair in `dir`.
struct Key {
  std::string pub, sec;
  std::string pub_text() const { return read_file(pub); }
  // Signs `file`; `legacy` makes the plain "Ed" kind. The signature file's text.
  std::string sign(const std::string& file, bool legacy = false, const std::string& trusted = "ok") const {
    std::string sig = file + ".minisig";
    std::vector<std::string> argv = {"minisign", "-S", "-s", sec, "-m", file, "-x", sig, "-t", trusted};
    if (legacy) argv.insert(argv.begin() + 2, "-l");
    if (run(argv) != 0) return {};
    return read_file(sig);
  }
};

// The trusted comment a release is signed with: it names the version and the platform key.
inline std::string release_comment(const std::string& version, const std::string& platform) {
  return "version:" + version + " platform:" + platform;
}

// The interpreter named by this test program's PT_INTERP: the loader of this machine's C library.
inline std::string own_interpreter() {
  const std::string self = read_file("/proc/self/exe");
  ElfW(Ehdr) h{};
  std::memcpy(&h, self.data(), sizeof h);
  for (std::size_t i = 0; i < h.e_phnum; ++i) {
    ElfW(Phdr) p{};
    std::memcpy(&p, self.data() + h.e_phoff + i * sizeof p, sizeof p);
    if (p.p_type == PT_INTERP) return std::string(self.c_str() + p.p_offset);
  }
  return {};
}

// What a small ELF program for this machine is made of: the identification (class, byte order,
// OS ABI) and architecture of this test program, a program header table right after the header,
// one loadable segment over the whole file whose bytes after the tables hold the entry point, and
// on request an interpreter and a dynamic section. The segments come in that order.
struct ElfShape {
  std::uint16_t type = ET_EXEC;
  bool interpreter = false;                      // a PT_INTERP segment
  std::vector<std::pair<long, unsigned long>> dynamic;  // PT_DYNAMIC entries (tag, value); DT_NULL is added
  // The bytes of the PT_INTERP segment; by default this program's interpreter and its NUL.
  std::optional<std::string> interpreter_bytes = std::nullopt;
};

inline std::string elf_program(const ElfShape& shape, std::size_t filler = 4096) {
  using Ehdr = ElfW(Ehdr);
  using Phdr = ElfW(Phdr);
  using Dyn = ElfW(Dyn);
  Ehdr h{};
  const std::string own = read_file("/proc/self/exe").substr(0, sizeof h);
  std::memcpy(&h, own.data(), sizeof h);
  const std::string interp = shape.interpreter_bytes ? *shape.interpreter_bytes : own_interpreter() + '\0';
  std::vector<Phdr> seg(1);
  if (shape.interpreter) seg.push_back(Phdr{});
  if (!shape.dynamic.empty()) seg.push_back(Phdr{});
  std::vector<Dyn> dyn;
  for (auto [tag, val] : shape.dynamic) dyn.push_back(Dyn{static_cast<decltype(Dyn{}.d_tag)>(tag), {val}});
  if (!dyn.empty()) dyn.push_back(Dyn{DT_NULL, {0}});

  const std::size_t at_interp = sizeof h + seg.size() * sizeof(Phdr);
  const std::size_t at_dynamic = at_interp + (shape.interpreter ? interp.size() : 0);
  const std::size_t at_code = at_dynamic + dyn.size() * sizeof(Dyn);
  const std::size_t total = at_code + filler;
  const std::uint64_t base = shape.type == ET_EXEC ? 0x400000 : 0;
  auto place = [&](Phdr& p, std::uint32_t type, std::size_t offset, std::size_t bytes) {
    p.p_type = type;
    p.p_flags = PF_R | (type == PT_LOAD ? PF_X : 0);
    p.p_offset = offset;
    p.p_vaddr = p.p_paddr = base + offset;
    p.p_filesz = p.p_memsz = bytes;
    p.p_align = type == PT_LOAD ? 0x1000 : 1;
  };
  std::size_t i = 0;
  place(seg[i++], PT_LOAD, 0, total);
  if (shape.interpreter) place(seg[i++], PT_INTERP, at_interp, interp.size());
  if (!dyn.empty()) place(seg[i++], PT_DYNAMIC, at_dynamic, dyn.size() * sizeof(Dyn));
  h.e_type = shape.type;
  h.e_entry = base + at_code;
  h.e_phoff = sizeof h;
  h.e_phentsize = sizeof(Phdr);
  h.e_phnum = static_cast<decltype(h.e_phnum)>(seg.size());
  h.e_shoff = 0;
  h.e_shnum = h.e_shstrndx = 0;

  std::string out(reinterpret_cast<const char*>(&h), sizeof h);
  out.append(reinterpret_cast<const char*>(seg.data()), seg.size() * sizeof(Phdr));
  if (shape.interpreter) out += interp;
  out.append(reinterpret_cast<const char*>(dyn.data()), dyn.size() * sizeof(Dyn));
  out.append(filler, 'n');
  return out;
}

// `program` with its ELF header or one of its program headers changed by `edit`.
template <class Edit>
std::string with_header(std::string program, Edit edit) {
  ElfW(Ehdr) h{};
  std::memcpy(&h, program.data(), sizeof h);
  edit(h);
  std::memcpy(program.data(), &h, sizeof h);
  return program;
}
template <class Edit>
std::string with_segment(std::string program, std::size_t index, Edit edit) {
  ElfW(Phdr) p{};
  const std::size_t at = sizeof(ElfW(Ehdr)) + index * sizeof p;
  std::memcpy(&p, program.data() + at, sizeof p);
  edit(p);
  std::memcpy(program.data() + at, &p, sizeof p);
  return program;
}
template <class Edit>
std::string with_first_segment(std::string program, Edit edit) {
  return with_segment(std::move(program), 0, edit);
}

// The path of a loaded object of this process whose file name starts with `prefix`.
inline std::string loaded_object(const std::string& prefix) {
  struct Search {
    std::string prefix, found;
  } search{prefix, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        const std::string name = info->dlpi_name ? info->dlpi_name : "";
        if (fs::path(name).filename().string().rfind(s->prefix, 0) != 0) return 0;
        s->found = name;
        return 1;
      },
      &search);
  return search.found;
}

inline Key make_key(const TempDir& dir, const std::string& name) {
  Key k{dir / (name + ".pub"), dir / (name + ".key")};
  run({"minisign", "-G", "-f", "-W", "-p", k.pub, "-s", k.sec});
  return k;
}

// Base64 of a whole text (the form the update service setting takes).
inline std::string base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += t[v & 63];
  }
  if (i + 1 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace orv_test
