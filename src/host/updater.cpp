#include "host/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace orv::host {
namespace {

constexpr std::uint64_t kProgressStep = 64 * 1024;  // progress events carry at least this much

void curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string errno_text(int e) { return std::strerror(e); }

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

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// One HTTPS GET. The body goes to `sink` once the status is known to be 2xx.
struct Transfer {
  const UpdaterConfig* cfg = nullptr;
  std::string what;     // "the update service" / "the update download"
  std::string payload;  // "the update manifest" / "the update file"
  std::chrono::seconds total_timeout{30};
  std::uint64_t cap = 0;
  std::function<std::string(long status, std::optional<std::uint64_t> length)> on_start;  // error text or ""
  std::function<std::string(const char* data, std::size_t len)> sink;                     // error text or ""

  // filled in
  long status = 0;
  bool started = false;
  std::uint64_t received = 0;
  std::string abort_reason;
  CURL* curl = nullptr;

  static std::size_t on_write(char* data, std::size_t size, std::size_t n, void* self_p) {
    auto* t = static_cast<Transfer*>(self_p);
    std::size_t len = size * n;
    if (!t->started) {
      t->started = true;
      curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->status);
      curl_off_t cl = -1;
      curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl);
      std::optional<std::uint64_t> length;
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
    if (!is_https_url(url)) return "refused: " + what + " address is not https: " + url;
    CURL* c = curl_easy_init();
    if (!c) return "cannot start an HTTPS transfer";
    curl = c;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!cfg->ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, cfg->ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(cfg->connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(total_timeout.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(cfg->stall_timeout.count()));
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cap));
    std::string agent = "Orvane/" + cfg->current_version;
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK && !started) {
      // An empty body: the status is still to be judged.
      curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
      started = true;
      if (auto e = on_start(status, std::uint64_t{0}); !e.empty()) abort_reason = e;
    }
    curl_easy_cleanup(c);
    curl = nullptr;
    if (!abort_reason.empty()) return abort_reason;
    if (rc == CURLE_OK) return {};
    std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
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

}  // namespace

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
  std::string tmpl = dir + (dir == "/" ? "" : "/") + "." + base_of(exe_path) + ".update-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  int fd = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    if (e == EACCES || e == EPERM || e == EROFS)
      *error = "cannot install the update: the program's folder " + dir + " is read-only (" + errno_text(e) + ")";
    else
      *error = "cannot install the update: no temporary file in " + dir + " (" + errno_text(e) + ")";
    return std::nullopt;
  }
  return StagedFile(exe_path, std::string(buf.data()), fd);
}

StagedFile::StagedFile(StagedFile&& o) noexcept
    : exe_(std::move(o.exe_)), path_(std::move(o.path_)), fd_(o.fd_), committed_(o.committed_) {
  o.fd_ = -1;
  o.committed_ = true;  // the moved-from object removes nothing
}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
}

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

std::string StagedFile::commit(const minisign::PublicKey& key, const minisign::Signature& sig,
                               std::uint64_t max_bytes) {
  if (auto e = minisign::verify_fd(key, sig, fd_, max_bytes); !e.empty())
    return "the update's signature is not valid: " + e;
  if (::fsync(fd_) != 0) return "cannot write the update beside the program (" + errno_text(errno) + ")";
  // Keep the executable's permission bits (never set-id ones), executable at least by its owner.
  mode_t mode = 0755;
  struct stat st {};
  if (::stat(exe_.c_str(), &st) == 0) mode = (st.st_mode & 0777) | 0100;
  if (::fchmod(fd_, mode) != 0) return "cannot make the update executable (" + errno_text(errno) + ")";
  if (::close(fd_) != 0) {
    fd_ = -1;
    return "cannot write the update beside the program (" + errno_text(errno) + ")";
  }
  fd_ = -1;
  if (::rename(path_.c_str(), exe_.c_str()) != 0)
    return "cannot replace the program " + exe_ + " (" + errno_text(errno) + ")";
  committed_ = true;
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

CheckResult Updater::check() const {
  CheckResult r;
  if (is_placeholder_endpoint(config_.endpoint)) return r;  // unconfigured build: up to date
  std::string key_error;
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
  t.on_start = [&](long status, std::optional<std::uint64_t>) -> std::string {
    if (status == 200 || status == 204) return {};
    return status_error(t.what, status);
  };
  t.sink = [&](const char* d, std::size_t n) -> std::string {
    body.append(d, n);
    return {};
  };
  if (auto e = t.run(config_.endpoint); !e.empty()) {
    r.error = e;
    return r;
  }
  if (t.status == 204) return r;  // the service has nothing newer
  ManifestResult m = read_manifest(body, config_.current_version, config_.platform);
  if (!m.error.empty()) {
    r.error = m.error;
    return r;
  }
  if (m.offer) {
    std::string sig_error;
    if (!minisign::parse_signature(m.offer->signature, &sig_error)) {
      r.error = "the update manifest is not usable: " + sig_error;
      return r;
    }
  }
  r.offer = std::move(m.offer);
  return r;
}

std::string Updater::download_and_install(const UpdateOffer& offer,
                                          const std::function<void(const DownloadEvent&)>& on_event) const {
  std::string error;
  auto key = minisign::parse_public_key(config_.public_key, &error);
  if (!key) return "the update service's public key is not usable: " + error;
  auto sig = minisign::parse_signature(offer.signature, &error);
  if (!sig) return "the update's signature is not usable: " + error;
  // The folder must take the new file before anything is downloaded.
  auto staged = StagedFile::create(config_.exe_path, &error);
  if (!staged) return error;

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
    if (status != 200) return status_error(t.what, status);
    DownloadEvent ev;
    ev.kind = DownloadEvent::Kind::Started;
    ev.content_length = length;
    emit(ev);
    return {};
  };
  t.sink = [&](const char* d, std::size_t n) -> std::string {
    if (auto e = staged->write(d, n); !e.empty()) return e;
    pending += n;
    if (pending >= kProgressStep) flush();
    return {};
  };
  if (auto e = t.run(offer.url); !e.empty()) return e;
  flush();
  emit(DownloadEvent{DownloadEvent::Kind::Finished, std::nullopt, 0});
  return staged->commit(*key, *sig, config_.max_download_bytes);
}

nlohmann::json offer_json(const UpdateOffer& offer, const std::string& current_version) {
  nlohmann::json j = nlohmann::json::object();
  j["version"] = offer.version;
  j["currentVersion"] = current_version;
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
      if (ev.content_length) j["data"]["contentLength"] = *ev.content_length;
      break;
    case DownloadEvent::Kind::Progress:
      j["event"] = "Progress";
      j["data"] = {{"chunkLength", ev.chunk_length}};
      break;
    case DownloadEvent::Kind::Finished:
      j["event"] = "Finished";
      break;
  }
  return j;
}

}  // namespace orv::host
