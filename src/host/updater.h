#pragma once
// The update service client: asks the configured HTTPS endpoint for its manifest, offers only a
// strictly newer version, downloads the offered file into a temporary file beside the executable,
// checks its minisign signature, that the signature's trusted comment names the offered version
// and this platform, and that the file is an executable for this machine, then fsyncs it, makes
// it executable and renames it over the executable. Nothing touches the executable before all of
// that holds. Display-free; every call blocks, so callers run it on a thread of their own.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "host/minisign.h"
#include "host/update_manifest.h"

namespace orv::host {

struct UpdaterConfig {
  std::string endpoint;         // https address of the manifest
  std::string public_key;       // minisign public key (base64 of the .pub file, or its text)
  std::string current_version;  // the running version, e.g. "0.9.8"
  std::string platform = current_platform_key();
  std::string exe_path;  // the executable to replace, recorded at start-up
  std::string ca_file;   // trusted certificates instead of the system's store (tests); empty: system store
  std::chrono::seconds connect_timeout{15};
  std::chrono::seconds manifest_timeout{30};
  std::chrono::seconds stall_timeout{60};  // a download that moves no byte for this long fails
  std::chrono::seconds download_timeout{1800};
  std::uint64_t max_manifest_bytes = 1u << 20;
  std::uint64_t max_download_bytes = 512ull << 20;
};

struct DownloadEvent {
  enum class Kind { Started, Progress, Finished } kind = Kind::Started;
  std::optional<std::uint64_t> content_length;  // Started: when the service announced one
  std::uint64_t chunk_length = 0;               // Progress
};

struct CheckResult {
  std::optional<UpdateOffer> offer;  // nothing: up to date
  std::string error;                 // non-empty: the check failed
};

// True when the endpoint's host lies under the reserved ".invalid" domain: an unconfigured build,
// which never goes on the network and always counts as up to date.
bool is_placeholder_endpoint(const std::string& endpoint);

// What a download must be: the release the manifest entry offers.
struct Release {
  std::string version;   // the offered version, exactly as the manifest writes it
  std::string platform;  // the manifest's platform key of this build
};

// The signature's trusted comment must name the release among its blank-separated fields, as
// "version:<version>" and "platform:<platform>" (each once; other fields are free). Empty when it
// does, else the refusal.
std::string check_trusted_comment(const std::string& comment, const Release& release);

// Empty when the file open at `fd` is an ELF executable for this machine, else the refusal: the
// class, byte order, OS ABI and architecture of this build; a program header table inside the
// file; a loadable segment, inside the file, that holds the entry point; and a shared object only
// when it is a position-independent program (the linker's PIE flag, or an interpreter without a
// library name).
std::string check_executable(int fd);

// Removes temporary update files beside the executable that no download holds any more (a
// killed download leaves its file behind): regular files of this user with one link. The number
// removed.
int remove_stale_staged_files(const std::string& exe_path);

// A temporary file beside the executable that becomes the executable only after its signature
// holds. Removed when dropped uncommitted; locked while it exists, so a clean-up leaves it alone.
class StagedFile {
 public:
  // Nothing, with `error` set, when the executable's folder does not take a new file.
  static std::optional<StagedFile> create(const std::string& exe_path, std::string* error);
  StagedFile(StagedFile&& o) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Appends bytes; empty on success, else the error text.
  std::string write(const void* data, std::size_t len);
  // Verifies the signature, that its trusted comment names `release` and that the file is an
  // executable for this machine; then fsyncs, makes the file executable and renames it over the
  // executable (then fsyncs the folder). Empty on success; on failure the executable is untouched.
  std::string commit(const minisign::PublicKey& key, const minisign::Signature& sig, const Release& release,
                     std::uint64_t max_bytes);

 private:
  StagedFile(std::string exe, std::string path, int fd) : exe_(std::move(exe)), path_(std::move(path)), fd_(fd) {}
  std::string exe_, path_;
  int fd_ = -1;
  bool committed_ = false;
};

class Updater {
 public:
  explicit Updater(UpdaterConfig config);

  const UpdaterConfig& config() const { return config_; }

  // Asks the service (first removing the temporary files of downloads that were killed). An offer
  // only for a strictly newer version with a usable entry for this platform; an error text when
  // the service cannot be asked or answers something unusable.
  CheckResult check() const;

  // Downloads the offer, reporting Started, Progress (per chunk) and Finished, then verifies and
  // installs it. Empty on success, else the error text; the executable is untouched on failure.
  std::string download_and_install(const UpdateOffer& offer,
                                   const std::function<void(const DownloadEvent&)>& on_event) const;

 private:
  UpdaterConfig config_;
};

// What the page's updater binding receives.
nlohmann::json offer_json(const UpdateOffer& offer, const std::string& current_version);
nlohmann::json event_json(const DownloadEvent& ev);

}  // namespace orv::host
