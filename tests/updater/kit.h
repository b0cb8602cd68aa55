#pragma once
// Test helpers: temp folders, running tools with an argument vector, throwaway minisign keys.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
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

// The start of an ELF executable for this machine (this test program's own header), followed by
// `filler` bytes.
inline std::string executable_bytes(std::size_t filler, char fill = 'n') {
  return read_file("/proc/self/exe").substr(0, 64) + std::string(filler, fill);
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
