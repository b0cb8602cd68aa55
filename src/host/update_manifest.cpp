/*
 * Decides from a manifest's JSON text whether a newer version is on offer for one platform.
 * read_manifest parses the running version, then the JSON and its version, and compares the two
 * before it looks at the platform's entry, so an equal or older version ends with neither offer
 * nor error. The parser is strict about digits and identifiers, and compare_semver relies on that
 * when it orders numeric identifiers by their length.
 */
#include "host/update_manifest.h"

#include <charconv>

#include <nlohmann/json.hpp>

namespace orv::host {
namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// ASCII letters, digits and hyphens, and at least one of them, so the empty piece that split makes
// of "a..b" is refused.
bool ident_ok(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  return true;
}

// from_chars reports overflow, so 18446744073709551616 (2^64) gives nothing instead of a wrapped
// number; "01" is refused while "0" passes.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Gives one piece more than there are separators, empty ones included: "1..2" gives "1", "" and
// "2", and empty text gives one empty piece. The pieces are views into the caller's text and must
// not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto p = s.find(sep);
    out.push_back(s.substr(0, p));
    if (p == std::string_view::npos) return out;
    s.remove_prefix(p + 1);
  }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  // Build metadata is cut off first because it may hold hyphens: in "1.2.3+b-7" the search for '-'
  // would otherwise find a pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.'))
      if (!ident_ok(id)) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::string_view pre;
  // Tells "1.2.3-" from "1.2.3": the former has an empty pre-release, which split turns into one
  // empty identifier that is then refused.
  bool has_pre = false;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    has_pre = true;
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  SemVer v;
  auto a = number(core[0]), b = number(core[1]), c = number(core[2]);
  if (!a || !b || !c) return std::nullopt;
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  if (has_pre) {
    for (auto id : split(pre, '.')) {
      if (!ident_ok(id)) return std::nullopt;
      // compare_semver takes the longer of two numeric identifiers as the larger, which holds only
      // without leading zeros.
      if (is_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
      v.pre.emplace_back(id);
    }
  }
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A release ranks above its pre-releases.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  // The first differing identifier decides: for beta.2 against beta.11 the two "beta" are equal,
  // then the sizes 1 and 2 give -1.
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const std::string &x = a.pre[i], &y = b.pre[i];
    bool nx = is_digits(x), ny = is_digits(y);
    if (nx && ny) {
      if (int c = cmp(x.size(), y.size())) return c;  // no leading zeros: longer is larger
      if (int c = cmp(x.compare(y), 0)) return c;
    } else if (nx != ny) {
      return nx ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else if (int c = cmp(x.compare(y), 0)) {
      return c;
    }
  }
  // The shared identifiers are all equal, so the longer list ranks higher: alpha is below alpha.1.
  return cmp(a.pre.size(), b.pre.size());
}

std::string current_platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

bool is_https_url(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  char first = url[kScheme.size()];
  return first != '/' && first != '?' && first != '#';
}

ManifestResult read_manifest(std::string_view json_text, std::string_view current_version,
                             std::string_view platform) {
  ManifestResult r;
  auto fail = [&](std::string e) {
    r.error = "the update manifest is not usable: " + std::move(e);
    return r;
  };
  auto current = parse_semver(current_version);
  if (!current) return fail("the running version is not a semantic version");
  // With exceptions switched off, malformed text comes back as a discarded value.
  nlohmann::json j = nlohmann::json::parse(json_text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fail("it is not a JSON object");
  if (!j.contains("version") || !j["version"].is_string()) return fail("it has no version text");
  std::string version = j["version"].get<std::string>();
  auto offered = parse_semver(version);
  if (!offered) return fail("its version is not a semantic version");
  auto text_field = [&](const char* key, std::string* out) {
    if (!j.contains(key) || j[key].is_null()) return true;
    if (!j[key].is_string()) return false;
    *out = j[key].get<std::string>();
    return true;
  };
  UpdateOffer o;
  o.version = version;
  if (!text_field("notes", &o.notes)) return fail("its notes are not text");
  if (!text_field("pub_date", &o.pub_date)) return fail("its pub_date is not text");
  if (!j.contains("platforms") || !j["platforms"].is_object()) return fail("it has no platforms");
  // Judged before the platform lookup, so an old version that lacks an entry for this platform is
  // no error.
  if (compare_semver(*offered, *current) <= 0) return r;  // not newer: no update
  const auto& platforms = j["platforms"];
  auto it = platforms.find(std::string(platform));
  if (it == platforms.end() || !it->is_object())
    return fail("version " + version + " has no entry for " + std::string(platform));
  const auto& entry = *it;
  if (!entry.contains("url") || !entry["url"].is_string()) return fail("the " + std::string(platform) + " entry has no url");
  if (!entry.contains("signature") || !entry["signature"].is_string() || entry["signature"].get<std::string>().empty())
    return fail("the " + std::string(platform) + " entry has no signature");
  o.url = entry["url"].get<std::string>();
  o.signature = entry["signature"].get<std::string>();
  if (!is_https_url(o.url)) return fail("the download address is not an https address");
  // Set only after the last check, so a result never carries both an offer and an error.
  r.offer = std::move(o);
  return r;
}

}  // namespace orv::host
