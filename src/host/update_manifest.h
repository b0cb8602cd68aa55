#pragma once
// The update service's manifest and the version order it is judged by.
//
// Manifest (JSON, served at the update endpoint):
//   { "version": "1.0.0", "notes": "...", "pub_date": "2026-12-17T12:00:00Z",
//     "platforms": { "linux-x86_64": { "url": "https://...", "signature": "<minisign .minisig text>" } } }
// `notes` and `pub_date` may be absent or null; `version` is a semantic version (a leading "v" is
// not accepted); each platform's `url` must be an https address.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::host {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release
};

// Semantic version 2.0.0 text ("1.2.3", "1.2.3-beta.1", "1.2.3+build.5"); nothing when malformed.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence order (build metadata ignored): -1, 0 or 1.
int compare_semver(const SemVer& a, const SemVer& b);

// The manifest's platform key of this build, e.g. "linux-x86_64".
std::string current_platform_key();

struct UpdateOffer {
  std::string version;
  std::string notes;     // empty when the manifest has none
  std::string pub_date;  // empty when the manifest has none
  std::string url;
  std::string signature;  // the minisign signature file's text
};

struct ManifestResult {
  std::optional<UpdateOffer> offer;  // a strictly newer version for this platform
  std::string error;                 // non-empty when the manifest is unusable
};

// Reads the manifest and judges it against the running version: an offer only when its version
// is strictly newer; nothing (no error) when it is equal or older; an error when the manifest is
// malformed, or offers a newer version without a usable entry for `platform`.
ManifestResult read_manifest(std::string_view json_text, std::string_view current_version,
                             std::string_view platform);

// True when the address is an https URL with a host (case-insensitive scheme).
bool is_https_url(std::string_view url);

}  // namespace orv::host
