/*
 * Fetches the update manifest and, on request, downloads the offered file, checks it and renames
 * it over the program's path. Both Updater methods drive a Transfer, whose callbacks judge the
 * HTTP status first and then take the body piece by piece. A download goes into a StagedFile, a
 * locked temporary file beside the executable; its commit checks signature, trusted comment and
 * ELF structure, in that order, before the rename. Errors travel as text, empty meaning success.
 * The file lock tells a download in progress from a leftover that remove_stale_staged_files may
 * delete.
 */
#include "host/updater.h"

#include <curl/curl.h>
#include <dirent.h>
#include <elf.h>
#include <link.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

namespace orv::host {
namespace {

constexpr std::uint64_t kProgressStep = 64 * 1024;  // progress events carry at least this much

// Both ways into libcurl here, Transfer::run and is_placeholder_endpoint, pass through this flag,
// so the global set-up runs once even when they start on different threads.
void curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string errno_text(int e) { return std::strerror(e); }

// "/a/orvane" gives "/a", "/orvane" gives "/" rather than an empty path, and a bare name gives
// ".".
std::string folder_of(const std::string& path) {
  auto cut = path.rfind('/');
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return path.substr(0, cut);
}

std::string base_of(const std::string& path) {
  auto cut = path.rfind('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// One HTTPS GET. The body goes to `sink` once the status is known to be 2xx.
struct Transfer {
  // Borrowed: must be set before run() and stay alive until it returns.
  const UpdaterConfig* cfg = nullptr;
  std::string what;     // "the update service" / "the update download"
  std::string payload;  // "the update manifest" / "the update file"
  std::chrono::seconds total_timeout{30};
  // The most body bytes accepted. The default of 0 lets no body through, so it has to be set for a
  // transfer that expects one.
  std::uint64_t cap = 0;
  // Called at most once, before the first byte reaches `sink`, or after the transfer when the body
  // was empty.
  std::function<std::string(long status, std::optional<std::uint64_t> length)> on_start;  // error text or ""
  std::function<std::string(const char* data, std::size_t len)> sink;                     // error text or ""

  // filled in
  long status = 0;
  // Set at the first body bytes and not reset, nor is `received`, so one Transfer serves one
  // run().
  bool started = false;
  std::uint64_t received = 0;
  // Why a callback stopped the transfer; run() prefers it to libcurl's own error.
  std::string abort_reason;
  CURL* curl = nullptr;

  // Static because libcurl takes a plain C function; `self_p` is the Transfer passed as
  // CURLOPT_WRITEDATA. Returning anything but `len` makes libcurl end the transfer with a write
  // error, which is how each refusal below stops it.
  static std::size_t on_write(char* data, std::size_t size, std::size_t n, void* self_p) {
    auto* t = static_cast<Transfer*>(self_p);
    std::size_t len = size * n;
    if (!t->started) {
      t->started = true;
      // Body bytes come after the headers, so status and length are known by now. libcurl does not
      // pass on the bodies of redirects it follows, so this is the final answer's status.
      curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->status);
      curl_off_t cl = -1;
      curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl);
      std::optional<std::uint64_t> length;
      // libcurl reports -1 when the server stated no length; that stays an empty optional.
      if (cl >= 0) length = static_cast<std::uint64_t>(cl);
      if (length && *length > t->cap) {
        t->abort_reason = t->payload + " is larger than allowed";
        return 0;
      }
      if (auto e = t->on_start(t->status, length); !e.empty()) {
        t->abort_reason = e;
        return 0;
      }
    }
    // Counts what really arrives, since the stated length may be absent. With a cap of 100 and 90
    // bytes received, a chunk of 20 makes 110 and is refused before the sink sees it.
    t->received += len;
    if (t->received > t->cap) {
      t->abort_reason = t->payload + " is larger than allowed";
      return 0;
    }
    if (auto e = t->sink(data, len); !e.empty()) {
      t->abort_reason = e;
      return 0;
    }
    return len;
  }

  // Empty on success (any status; the caller judges it), else the error text.
  std::string run(const std::string& url) {
    curl_once();
    // Covers the first address only; redirect targets are held to https by the protocol options
    // below.
    if (!is_https_url(url)) return "refused: " + what + " address is not https: " + url;
    CURL* c = curl_easy_init();
    if (!c) return "cannot start an HTTPS transfer";
    curl = c;
    // libcurl writes here until the handle is cleaned up, so the buffer must live as long as `c`.
    // Zeroed, so that an error without details can be told from one with them.
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 makes libcurl match the certificate against the host name, beyond the check of its chain
    // above.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // When empty, libcurl keeps its default certificate store.
    if (!cfg->ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, cfg->ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(cfg->connect_timeout.count()));
    // Bounds the whole transfer, connecting included, however steadily the bytes come.
    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(total_timeout.count()));
    // Together with the next option: a transfer slower than 1 byte per second for `stall_timeout`
    // seconds ends as timed out, well before the total limit if that is longer.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(cfg->stall_timeout.count()));
    // Lets libcurl refuse early when the server states a size above the cap; on_write counts the
    // bytes for answers that state none.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cap));
    std::string agent = "Orvane/" + cfg->current_version;
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    CURLcode rc = curl_easy_perform(c);
    // on_write is not called without body bytes, so on_start has not run yet. A 204 answer to the
    // manifest request takes this path.
    if (rc == CURLE_OK && !started) {
      // An empty body: the status is still to be judged.
      curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
      started = true;
      if (auto e = on_start(status, std::uint64_t{0}); !e.empty()) abort_reason = e;
    }
    curl_easy_cleanup(c);
    curl = nullptr;
    // Comes before the look at `rc`: a callback's refusal reaches libcurl as a bare write error,
    // and for an empty body `rc` is even CURLE_OK.
    if (!abort_reason.empty()) return abort_reason;
    if (rc == CURLE_OK) return {};
    std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    // Policy refusals (no https, too many redirects, failed certificate check) are worded
    // "refused", to set them apart from network trouble.
    switch (rc) {
      case CURLE_UNSUPPORTED_PROTOCOL:
        return "refused: " + what + " redirected to an address that is not https (" + detail + ")";
      case CURLE_TOO_MANY_REDIRECTS:
        return "refused: " + what + " redirected too many times";
      case CURLE_OPERATION_TIMEDOUT:
        return what + " timed out (" + detail + ")";
      case CURLE_FILESIZE_EXCEEDED:
        return payload + " is larger than allowed";
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_CONNECT_ERROR:
        return "refused: the certificate of " + what + " is not trusted (" + detail + ")";
      default:
        return "cannot reach " + what + " (" + detail + ")";
    }
  }
};

std::string status_error(const std::string& what, long status) {
  return what + " answered HTTP " + std::to_string(status);
}

// The architecture of this build as ELF names it; EM_NONE where updates have no known target.
constexpr Elf64_Half kElfMachine =
#if defined(__x86_64__)
    EM_X86_64;
#elif defined(__aarch64__)
    EM_AARCH64;
#elif defined(__i386__)
    EM_386;
#elif defined(__arm__)
    EM_ARM;
#else
    EM_NONE;
#endif

// The name prefix of the temporary update files beside `exe_path` ("/a/orvane" → ".orvane.update-").
std::string staged_prefix(const std::string& exe_path) {
  // The leading dot hides the temporary files from plain folder listings.
  std::string prefix = ".";  // appended, not "." + ...: g++ 12 warns falsely there (-Wrestrict)
  prefix += base_of(exe_path);
  prefix += ".update-";
  return prefix;
}

// True when `name` is the prefix followed by the six characters mkostemp puts in.
bool is_staged_name(const std::string& name, const std::string& prefix) {
  // The size test comes first, so the loop sees exactly six characters: ".orvane.update-aB3x9Z"
  // matches, ".orvane.update-old" does not.
  if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

}  // namespace

// Ties the signature to one release: the comment is cut at spaces and tabs, and exactly one
// version: and one platform: field must equal the release's texts. For version 1.2.0 on
// linux-x86_64, "version:1.2.0 platform:linux-x86_64" passes, in either order and with other
// fields between. The comparison is by text, so "1.2.0+a" does not match "1.2.0".
std::string check_trusted_comment(const std::string& comment, const Release& release) {
  // Counted because a repeated field overwrites its flag below; the count test then refuses the
  // comment whatever the last one said.
  int versions = 0, platforms = 0;
  bool version_ok = false, platform_ok = false;
  std::size_t i = 0;
  while (i < comment.size()) {
    while (i < comment.size() && (comment[i] == ' ' || comment[i] == '\t')) ++i;
    std::size_t end = i;
    while (end < comment.size() && comment[end] != ' ' && comment[end] != '\t') ++end;
    // Empty after trailing blanks; it matches neither name, and the loop ends.
    std::string_view field(comment.data() + i, end - i);
    if (field.substr(0, 8) == "version:") {
      ++versions;
      version_ok = field.substr(8) == release.version;
    } else if (field.substr(0, 9) == "platform:") {
      ++platforms;
      platform_ok = field.substr(9) == release.platform;
    }
    i = end;
  }
  std::string wanted = "(its trusted comment must name version:" + release.version + " and platform:" +
                       release.platform + ")";
  if (versions != 1 || platforms != 1)
    return "the update's signature does not name one version and one platform " + wanted;
  if (!version_ok) return "the update's signature is for another version " + wanted;
  if (!platform_ok) return "the update's signature is for another platform " + wanted;
  return {};
}

// Reads the ELF headers through `fd` without running anything or moving the file position, and
// returns the first reason why this machine could not start the file as a program. Offsets and
// sizes come from the file itself, so each is held against the file's size or a fixed limit before
// it is used.
std::string check_executable(int fd) {
  using Ehdr = ElfW(Ehdr);
  using Phdr = ElfW(Phdr);
  using Dyn = ElfW(Dyn);
  const std::string refused = "the update is not a program for this machine: ";
  struct stat st {};
  if (::fstat(fd, &st) != 0) return "cannot read the downloaded file (" + errno_text(errno) + ")";
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  // Whole records at `offset`, all inside the file; false when they are not there.
  auto read_at = [&](void* out, std::uint64_t offset, std::uint64_t bytes) {
    // Written without `offset + bytes`, which could wrap around. For a file of 100 bytes, offset
    // 96 and 8 bytes: 96 is not past the end, but 8 exceeds the 4 left, so nothing is read.
    if (offset > size || bytes > size - offset) return false;
    return ::pread(fd, out, bytes, static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes);
  };

  Ehdr h{};
  if (!read_at(&h, 0, sizeof h) || std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0)
    return refused + "it is not an ELF executable";
  // Class and byte order are taken from this build, as the ElfW types above have this build's
  // layout; the later fields mean nothing until both agree.
  constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
  constexpr unsigned char kData = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
  if (h.e_ident[EI_CLASS] != kClass || h.e_ident[EI_DATA] != kData || h.e_ident[EI_VERSION] != EV_CURRENT)
    return refused + "it is built for another kind of machine";
  // This system's programs say System V, or GNU when they use its extensions.
  if (h.e_ident[EI_OSABI] != ELFOSABI_SYSV && h.e_ident[EI_OSABI] != ELFOSABI_GNU)
    return refused + "it is built for another operating system";
  if (h.e_type != ET_EXEC && h.e_type != ET_DYN) return refused + "it is not an executable";
  if (kElfMachine == EM_NONE || h.e_machine != kElfMachine) return refused + "it is built for another architecture";

  // The kernel reads at most 64 KiB of program headers; a program has a few dozen at most.
  constexpr std::uint64_t kMaxHeaderBytes = 64 * 1024;
  // The table is read as an array of Phdr, so an entry size other than sizeof(Phdr) would shift
  // each entry after the first.
  if (h.e_phoff == 0 || h.e_phentsize != sizeof(Phdr) || h.e_phnum == 0)
    return refused + "its program headers are missing or lie outside the file";
  // Checked before the vector is allocated. With the 56-byte headers of 64-bit ELF, 1170 entries
  // (65520 bytes) pass and 1171 (65576) do not.
  if (std::uint64_t{h.e_phnum} * sizeof(Phdr) > kMaxHeaderBytes)
    return refused + "its program headers take more than 64 KiB";
  std::vector<Phdr> segments(h.e_phnum);
  if (!read_at(segments.data(), h.e_phoff, std::uint64_t{h.e_phnum} * sizeof(Phdr)))
    return refused + "its program headers are missing or lie outside the file";

  // The loader a dynamic program names must be one this machine has: another C library's
  // loader, a name relative to wherever the program is started, or a damaged name never runs.
  auto check_interpreter = [&](const Phdr& p) -> std::string {
    // Limits the allocation on the next line, as p_filesz comes from the file.
    if (p.p_filesz > PATH_MAX) return "its interpreter's name is longer than PATH_MAX";
    std::string name(p.p_filesz, '\0');
    if (!read_at(name.data(), p.p_offset, p.p_filesz)) return "its interpreter's name lies outside the file";
    if (name.empty() || name.back() != '\0') return "its interpreter's name does not end in a NUL";
    // Cuts at the first NUL, so the tests below see the same path that a C string reader would.
    name.resize(std::strlen(name.c_str()));
    if (name.empty() || name[0] != '/') return "its interpreter is not named by an absolute path";
    struct stat is {};
    // stat follows symbolic links, so a loader installed as a link to its real file is accepted.
    if (::stat(name.c_str(), &is) != 0 || !S_ISREG(is.st_mode) || ::access(name.c_str(), X_OK) != 0)
      return "its interpreter " + name + " is not a program on this machine";
    return {};
  };
  // Loadable segments are mapped page by page, so a segment's file offset and address agree
  // modulo its alignment (a power of two) and the page size.
  const std::uint64_t page = static_cast<std::uint64_t>(std::max(::sysconf(_SC_PAGESIZE), 1L));
  bool entry_loaded = false, entry_runs = false, interpreter = false;
  // Points into `segments`, which must not change size while this is in use. Its contents are read
  // after the loop, and only for shared objects.
  const Phdr* dynamic = nullptr;
  for (const Phdr& p : segments) {
    if (p.p_type == PT_INTERP) {
      if (auto e = check_interpreter(p); !e.empty()) return refused + e;
      interpreter = true;
    }
    if (p.p_type == PT_DYNAMIC) dynamic = &p;
    if (p.p_type != PT_LOAD) continue;
    // The same wrap-free range test as in read_at: past the first half, `size - p.p_offset` cannot
    // underflow.
    if (p.p_offset > size || p.p_filesz > size - p.p_offset)
      return refused + "a loadable segment lies outside the file";
    // The reverse is normal: memory beyond the file's bytes is zero-filled, as for .bss.
    if (p.p_filesz > p.p_memsz) return refused + "a loadable segment holds more of the file than it maps";
    const std::uint64_t align = std::max<std::uint64_t>(p.p_align, page);
    // An alignment of 0 or 1 means none, so the page size takes over. Address 0x401000 with offset
    // 0x1000 and 4 KiB pages differ by 0x400000, a multiple of 0x1000, and pass; offset 0x1010
    // would not. If the offset is the larger, the subtraction wraps at 2^64, which leaves the
    // remainder right for a power of two.
    if ((p.p_align > 1 && (p.p_align & (p.p_align - 1)) != 0) ||
        (std::uint64_t{p.p_vaddr} - p.p_offset) % align != 0)
      return refused + "a loadable segment's offset and address disagree modulo its alignment";
    // Compared with p_filesz and not p_memsz: an entry point in the zero-filled tail would have no
    // code from the file behind it.
    if (h.e_entry >= p.p_vaddr && h.e_entry - p.p_vaddr < p.p_filesz) {
      entry_loaded = true;
      if (p.p_flags & PF_X) entry_runs = true;
    }
  }
  // Tested apart from entry_loaded, because a segment mapped at address 0 would count an unset
  // entry point as loaded.
  if (h.e_entry == 0) return refused + "it has no entry point";
  if (!entry_loaded) return refused + "its entry point lies in no loadable segment";
  if (!entry_runs) return refused + "its entry point lies in a segment that is not executable";
  // A fixed-address executable needs no more proof; what follows separates position-independent
  // programs from libraries, which share ET_DYN.
  if (h.e_type == ET_EXEC) return {};

  // A shared object runs as a program when it is position-independent: flagged so by the
  // linker, or (older linkers) loaded through an interpreter and not a library named for linking
  // against (libc.so.6 has an interpreter too).
  bool pie_flag = false, library_name = false;
  // Without a dynamic section both flags stay false, and the file passes only if it names an
  // interpreter.
  if (dynamic) {
    constexpr std::uint64_t kMaxDynamic = 4096;
    // p_filesz comes from the file, so the count is capped before the allocation; entries past
    // 4096 are not looked at.
    const std::uint64_t count = std::min<std::uint64_t>(dynamic->p_filesz / sizeof(Dyn), kMaxDynamic);
    std::vector<Dyn> entries(count);
    if (!read_at(entries.data(), dynamic->p_offset, count * sizeof(Dyn)))
      return refused + "its dynamic section lies outside the file";
    for (const Dyn& d : entries) {
      // DT_NULL ends the table; what follows it is padding.
      if (d.d_tag == DT_NULL) break;
      if (d.d_tag == DT_FLAGS_1 && (d.d_un.d_val & DF_1_PIE)) pie_flag = true;
      if (d.d_tag == DT_SONAME) library_name = true;
    }
  }
  if (pie_flag || (interpreter && !library_name)) return {};
  return refused + "it is a shared library, not a program";
}

// Removes what interrupted downloads left beside the executable and returns how many files went.
// Nothing is reported on failure: a folder or file that cannot be opened is passed over.
int remove_stale_staged_files(const std::string& exe_path) {
  if (exe_path.empty() || exe_path[0] != '/') return 0;
  const std::string prefix = staged_prefix(exe_path);
  int dfd = ::open(folder_of(exe_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return 0;
  // From here `d` owns `dfd`: closedir closes it, and only the failure branch closes it directly.
  // The openat, fstatat and unlinkat calls use it to stay in this very folder even if its path is
  // renamed.
  DIR* d = ::fdopendir(dfd);
  if (!d) {
    ::close(dfd);
    return 0;
  }
  int removed = 0;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (!is_staged_name(name, prefix)) continue;
    // O_NOFOLLOW refuses a symbolic link under a matching name, and O_NONBLOCK keeps a FIFO there
    // from blocking the open. Neither gets as far as the type test.
    int fd = ::openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {}, named {};
    // Only what a download of ours leaves: a regular file of this user with no other name. A
    // download in progress holds the lock on its file; only files nobody holds are stale. The
    // name must still be that file when it goes.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(dfd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == st.st_dev && named.st_ino == st.st_ino && ::unlinkat(dfd, name.c_str(), 0) == 0)
      ++removed;
    ::close(fd);
  }
  ::closedir(d);
  return removed;
}

// True for the host "invalid" and names below it. "a.invalid." loses its trailing dot and matches;
// "notinvalid" does not, as the suffix compared includes the dot. An address that libcurl cannot
// parse counts as real, so check() goes on and reports the failure.
bool is_placeholder_endpoint(const std::string& endpoint) {
  curl_once();
  CURLU* u = curl_url();
  if (!u) return false;
  bool placeholder = false;
  if (curl_url_set(u, CURLUPART_URL, endpoint.c_str(), 0) == CURLUE_OK) {
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
      std::string h = lower(host);
      while (!h.empty() && h.back() == '.') h.pop_back();
      // A size above 8 asks for at least one character before ".invalid".
      placeholder = h == "invalid" || (h.size() > 8 && h.compare(h.size() - 8, 8, ".invalid") == 0);
      curl_free(host);
    }
  }
  curl_url_cleanup(u);
  return placeholder;
}

// ---------------------------------------------------------------------------------------------
// StagedFile

std::optional<StagedFile> StagedFile::create(const std::string& exe_path, std::string* error) {
  if (exe_path.empty() || exe_path[0] != '/') {
    *error = "cannot install the update: the program's own path is unknown";
    return std::nullopt;
  }
  std::string dir = folder_of(exe_path);
  // In the executable's own folder because rename works only within one file system. For the root
  // folder no second slash is added.
  std::string tmpl = dir + (dir == "/" ? "" : "/") + staged_prefix(exe_path) + "XXXXXX";
  // A further attempt follows only when the lock or the identity test fails; an error from
  // mkostemp ends the function at once.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // mkostemp overwrites the X characters in place, hence the writable copy with its own NUL,
    // made afresh for each attempt. The file is created with mode 0600; commit sets the final
    // mode.
    int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) {
      int e = errno;
      if (e == EACCES || e == EPERM || e == EROFS)
        *error = "cannot install the update: the program's folder " + dir + " is read-only (" + errno_text(e) + ")";
      else
        *error = "cannot install the update: no temporary file in " + dir + " (" + errno_text(e) + ")";
      return std::nullopt;
    }
    // Held until the file is renamed or removed. A clean-up that took the file away before the
    // lock was in place leaves it unlinked: then take another one.
    struct stat held {}, named {};
    // Comparing device and inode shows that the name still leads to the locked file. Without it, a
    // clean-up that unlinked the file between mkostemp and flock would leave a download with
    // nothing to rename.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && ::lstat(buf.data(), &named) == 0 &&
        held.st_ino == named.st_ino && held.st_dev == named.st_dev)
      return StagedFile(exe_path, std::string(buf.data()), fd);
    ::close(fd);
  }
  *error = "cannot install the update: no temporary file could be kept in " + dir;
  return std::nullopt;
}

StagedFile::StagedFile(StagedFile&& o) noexcept
    : exe_(std::move(o.exe_)), path_(std::move(o.path_)), fd_(o.fd_), committed_(o.committed_) {
  // Both objects would otherwise close the same descriptor.
  o.fd_ = -1;
  o.committed_ = true;  // the moved-from object removes nothing
}

// Each early return of a download ends here, so a refused or broken-off update leaves no temporary
// file. After a commit path_ is no longer ours to remove.
StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
}

// write may take only part of the data, so the loop goes on from where it stopped; a call
// interrupted by a signal is repeated.
std::string StagedFile::write(const void* data, std::size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t n = ::write(fd_, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return "cannot write the update beside the program (" + errno_text(errno) + ")";
    p += n;
    len -= static_cast<std::size_t>(n);
  }
  return {};
}

// Runs the checks on the open descriptor and not on the path, so the file that is checked is the
// one that was written. Until the rename succeeds the installed program is untouched, and each
// error return leaves the temporary file to the destructor.
std::string StagedFile::commit(const minisign::PublicKey& key, const minisign::Signature& sig,
                               const Release& release, std::uint64_t max_bytes) {
  // First, so that check_executable parses only content whose signature holds.
  if (auto e = minisign::verify_fd(key, sig, fd_, max_bytes); !e.empty())
    return "the update's signature is not valid: " + e;
  if (auto e = check_trusted_comment(sig.trusted_comment, release); !e.empty()) return e;
  if (auto e = check_executable(fd_); !e.empty()) return e;
  // Before the rename: after a crash the program's name could otherwise lead to a file whose data
  // never reached the disk.
  if (::fsync(fd_) != 0) return "cannot write the update beside the program (" + errno_text(errno) + ")";
  // Keep the executable's permission bits (never set-id ones), executable at least by its owner.
  mode_t mode = 0755;
  struct stat st {};
  // 0644 becomes 0744, and 04755 becomes 0755. If the old program is gone, 0755 stands.
  if (::stat(exe_.c_str(), &st) == 0) mode = (st.st_mode & 0777) | 0100;
  if (::fchmod(fd_, mode) != 0) return "cannot make the update executable (" + errno_text(errno) + ")";
  // Renamed while still open and locked, so no clean-up takes it away in between; its data is
  // already on disk.
  if (::rename(path_.c_str(), exe_.c_str()) != 0)
    return "cannot replace the program " + exe_ + " (" + errno_text(errno) + ")";
  // The temporary name no longer exists, so the destructor must not unlink it.
  committed_ = true;
  ::close(fd_);
  // Keeps the destructor from closing this number again, which may belong to another file by then.
  fd_ = -1;
  // Flushes the folder so that the rename itself survives a crash. A failure here is ignored, as
  // the new program is already in place.
  int dfd = ::open(folder_of(exe_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Updater

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {}

// Returns an offer, an error, or neither when the program is up to date. Leftovers of earlier
// downloads are cleared first, even in a build without a real endpoint.
CheckResult Updater::check() const {
  CheckResult r;
  remove_stale_staged_files(config_.exe_path);
  if (is_placeholder_endpoint(config_.endpoint)) return r;  // unconfigured build: up to date
  std::string key_error;
  // Parsed only to find a bad key before going on the network; download_and_install parses it
  // again for use.
  if (!minisign::parse_public_key(config_.public_key, &key_error)) {
    r.error = "the update service's public key is not usable: " + key_error;
    return r;
  }
  std::string body;
  Transfer t;
  t.cfg = &config_;
  t.what = "the update service";
  t.payload = "the update manifest";
  t.total_timeout = config_.manifest_timeout;
  t.cap = config_.max_manifest_bytes;
  // Accepts 204 beside 200, as the service may answer without a body when it has nothing to offer.
  t.on_start = [&](long status, std::optional<std::uint64_t>) -> std::string {
    if (status == 200 || status == 204) return {};
    return status_error(t.what, status);
  };
  // `body` cannot grow past max_manifest_bytes, because on_write tests the cap before it calls
  // this.
  t.sink = [&](const char* d, std::size_t n) -> std::string {
    body.append(d, n);
    return {};
  };
  if (auto e = t.run(config_.endpoint); !e.empty()) {
    r.error = e;
    return r;
  }
  // Must come before read_manifest, which would report the empty body as unusable JSON.
  if (t.status == 204) return r;  // the service has nothing newer
  ManifestResult m = read_manifest(body, config_.current_version, config_.platform);
  if (!m.error.empty()) {
    r.error = m.error;
    return r;
  }
  if (m.offer) {
    std::string sig_error;
    // Checks the form only, so that a malformed signature shows up at check time; whether it fits
    // the file is known only after the download.
    if (!minisign::parse_signature(m.offer->signature, &sig_error)) {
      r.error = "the update manifest is not usable: " + sig_error;
      return r;
    }
  }
  r.offer = std::move(m.offer);
  return r;
}

// Runs the cheap refusals first: key, signature form, trusted comment and a writable folder are
// settled before the first byte is fetched. Returns empty only once the new file has replaced the
// program.
std::string Updater::download_and_install(const UpdateOffer& offer,
                                          const std::function<void(const DownloadEvent&)>& on_event) const {
  std::string error;
  auto key = minisign::parse_public_key(config_.public_key, &error);
  if (!key) return "the update service's public key is not usable: " + error;
  auto sig = minisign::parse_signature(offer.signature, &error);
  if (!sig) return "the update's signature is not usable: " + error;
  // Refused before anything is downloaded; the install checks it again once the signature holds.
  const Release release{offer.version, config_.platform};
  if (auto e = check_trusted_comment(sig->trusted_comment, release); !e.empty()) return e;
  // The folder must take the new file before anything is downloaded.
  auto staged = StagedFile::create(config_.exe_path, &error);
  if (!staged) return error;

  // Bytes written but not yet reported. Chunks add up until 64 KiB are reached: with 16 KiB
  // chunks, a 100 KiB file gives one Progress of 64 KiB and, from the flush after the transfer,
  // one of 36 KiB.
  std::uint64_t pending = 0;
  auto emit = [&](DownloadEvent ev) {
    if (on_event) on_event(ev);
  };
  auto flush = [&] {
    if (pending == 0) return;
    DownloadEvent ev;
    ev.kind = DownloadEvent::Kind::Progress;
    ev.chunk_length = pending;
    pending = 0;
    emit(ev);
  };
  Transfer t;
  t.cfg = &config_;
  t.what = "the update download";
  t.payload = "the update file";
  t.total_timeout = config_.download_timeout;
  t.cap = config_.max_download_bytes;
  t.on_start = [&](long status, std::optional<std::uint64_t> length) -> std::string {
    // Stricter than check(): with anything but 200 the body is not the file, and it is refused
    // before a byte is written or Started is sent.
    if (status != 200) return status_error(t.what, status);
    DownloadEvent ev;
    ev.kind = DownloadEvent::Kind::Started;
    ev.content_length = length;
    emit(ev);
    return {};
  };
  t.sink = [&](const char* d, std::size_t n) -> std::string {
    // Written before it is counted, so Progress reports only bytes that the file has taken.
    if (auto e = staged->write(d, n); !e.empty()) return e;
    pending += n;
    if (pending >= kProgressStep) flush();
    return {};
  };
  if (auto e = t.run(offer.url); !e.empty()) return e;
  // Reports the rest below the step, so that the chunk lengths add up to the whole download before
  // Finished.
  flush();
  // Says that the bytes are all here, not that they are installed: commit can still refuse them,
  // and that shows only in the return value.
  emit(DownloadEvent{DownloadEvent::Kind::Finished, std::nullopt, 0});
  return staged->commit(*key, *sig, release, config_.max_download_bytes);
}

nlohmann::json offer_json(const UpdateOffer& offer, const std::string& current_version) {
  nlohmann::json j = nlohmann::json::object();
  j["version"] = offer.version;
  j["currentVersion"] = current_version;
  // Empty notes and dates become JSON null, so a reader can tell "none given" from text.
  j["body"] = offer.notes.empty() ? nlohmann::json(nullptr) : nlohmann::json(offer.notes);
  j["date"] = offer.pub_date.empty() ? nlohmann::json(nullptr) : nlohmann::json(offer.pub_date);
  return j;
}

nlohmann::json event_json(const DownloadEvent& ev) {
  nlohmann::json j = nlohmann::json::object();
  switch (ev.kind) {
    case DownloadEvent::Kind::Started:
      j["event"] = "Started";
      j["data"] = nlohmann::json::object();
      // Left out, rather than set to null or 0, when the server stated no length.
      if (ev.content_length) j["data"]["contentLength"] = *ev.content_length;
      break;
    case DownloadEvent::Kind::Progress:
      j["event"] = "Progress";
      j["data"] = {{"chunkLength", ev.chunk_length}};
      break;
    case DownloadEvent::Kind::Finished:
      // Finished carries no "data" member, unlike the other two.
      j["event"] = "Finished";
      break;
  }
  return j;
}

}  // namespace orv::host
