/*
 * Checks how an update manifest becomes an offer, an error or nothing, starting from the version
 * ordering this rests on and ending with the JSON handed to the page. Table-driven cases feed
 * literal text to the parsers and compare results, printing the input on failure. Manifests are
 * built in memory, and the last case runs the updater with the build's own settings, whose
 * endpoint is a placeholder.
 */
#include <gtest/gtest.h>

#include "host/update_manifest.h"
#include "host/update_service.h"
#include "host/updater.h"

using namespace orv::host;

// A numeric pre-release part may not have a leading zero, so "1.0.0-01" is refused while
// "1.0.0-0.3.7" is fine. The 20-digit major number exceeds 64 bits and must be refused, not
// wrapped into some smaller version.
TEST(SemVer, ParsesValidAndRefusesMalformed) {
  for (const char* ok : {"0.9.8", "1.0.0", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7",
                         "1.0.0-x-y.z", "1.0.0+build.5", "1.0.0-rc.1+exp.sha.5114f85"})
    EXPECT_TRUE(parse_semver(ok).has_value()) << ok;
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "v1.0.0", "01.0.0", "1.00.0", "1.0.0-", "1.0.0-01",
                          "1.0.0+", "1.0.0-a..b", "1.0.0-ä", " 1.0.0", "1.0.0 ", "-1.0.0", "1.x.0",
                          "99999999999999999999.0.0"})
    EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
}

// Numbers compare by value, so 0.9.10 is above 0.9.9 and beta.11 above beta.2, where text order
// would say the opposite. A pre-release ranks below its release, a numeric part below a textual
// one, and a shorter list below a longer one that starts the same. Build metadata after "+" does
// not count.
TEST(SemVer, PrecedenceTable) {
  struct Case {
    const char *a, *b;
    // Compared for equality, so compare_semver must return exactly -1, 0 or 1, not just a value of
    // the right sign.
    int want;
  } cases[] = {
      {"0.9.9", "0.9.8", 1},         {"0.9.8", "0.9.8", 0},          {"0.9.7", "0.9.8", -1},
      {"1.0.0", "0.9.8", 1},         {"0.10.0", "0.9.8", 1},         {"0.9.10", "0.9.9", 1},
      {"0.9.8-beta", "0.9.8", -1},   {"0.9.9-beta", "0.9.8", 1},     {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1}, {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},     {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0-rc.1", "1.0.0", -1},   {"1.0.0+a", "1.0.0+b", 0},      {"1.0.0-2", "1.0.0-10", -1},
  };
  for (const auto& c : cases) {
    auto a = parse_semver(c.a), b = parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare_semver(*a, *b), c.want) << c.a << " vs " << c.b;
    // The swapped call must give the negated result, which catches a rule applied to one side
    // only.
    EXPECT_EQ(compare_semver(*b, *a), -c.want) << c.b << " vs " << c.a;
  }
}

namespace {
// Builds a manifest with one platform entry. The arguments are pasted into the JSON unescaped, so
// a quote or backslash in them would change its structure.
std::string manifest(const std::string& version, const std::string& url = "https://example.invalid/orvane-1.0.0",
                     const std::string& platform = "linux-x86_64") {
  return R"({"version":")" + version + R"(","notes":"Faster scans","pub_date":"2026-12-01T10:00:00Z",)" +
         R"("platforms":{")" + platform + R"(":{"url":")" + url + R"(","signature":"sig text"}}})";
}
}  // namespace

// The version is judged before the platform entry matters: 0.9.0 with only an aarch64 entry counts
// as up to date, while 1.0.0 with the same entry is an error. Null notes and pub_date are accepted
// like absent ones, but notes of another type are not.
TEST(Manifest, JudgedAgainstTheRunningVersion) {
  struct Case {
    std::string json;
    // Both flags false means there is nothing newer; no row expects an offer together with an
    // error.
    bool offer;
    bool error;
  } cases[] = {
      {manifest("1.0.0"), true, false},                  // newer
      {manifest("0.9.8"), false, false},                 // equal: up to date
      {manifest("0.9.7"), false, false},                 // older: never a downgrade
      {manifest("0.9.8-rc.1"), false, false},            // pre-release of the running version is older
      {manifest("0.9.9-beta.1"), true, false},           // pre-release of a newer version
      {manifest("v1.0.0"), false, true},                 // malformed version
      {manifest("1.0"), false, true},
      {"not json", false, true},
      {"[]", false, true},
      {R"({"version":"1.0.0"})", false, true},           // no platforms
      {R"({"version":1,"platforms":{}})", false, true},  // version not text
      {manifest("1.0.0", "http://example.invalid/x"), false, true},  // plain http download
      {manifest("1.0.0", "https://example.invalid/x", "linux-aarch64"), false, true},  // not for us
      {manifest("0.9.0", "https://example.invalid/x", "linux-aarch64"), false, false},  // older: no matter
      {R"({"version":"1.0.0","notes":5,"platforms":{"linux-x86_64":{"url":"https://a.invalid/x","signature":"s"}}})",
       false, true},
      {R"({"version":"1.0.0","notes":null,"pub_date":null,"platforms":{"linux-x86_64":{"url":"https://a.invalid/x","signature":"s"}}})",
       true, false},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://a.invalid/x","signature":""}}})", false, true},
  };
  for (const auto& c : cases) {
    auto r = read_manifest(c.json, "0.9.8", "linux-x86_64");
    EXPECT_EQ(r.offer.has_value(), c.offer) << c.json;
    EXPECT_EQ(!r.error.empty(), c.error) << c.json << " -> " << r.error;
  }
  auto r = read_manifest(manifest("1.0.0"), "0.9.8", "linux-x86_64");
  // Stops here if there is no offer, since the lines below dereference it.
  ASSERT_TRUE(r.offer);
  EXPECT_EQ(r.offer->version, "1.0.0");
  EXPECT_EQ(r.offer->notes, "Faster scans");
  EXPECT_EQ(r.offer->pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(r.offer->url, "https://example.invalid/orvane-1.0.0");
  EXPECT_EQ(r.offer->signature, "sig text");
}

TEST(Manifest, HttpsAddressesAndPlaceholderEndpoint) {
  EXPECT_TRUE(is_https_url("https://updates.example.com/x"));
  EXPECT_TRUE(is_https_url("HTTPS://updates.example.com/x"));
  EXPECT_FALSE(is_https_url("http://updates.example.com/x"));
  EXPECT_FALSE(is_https_url("https:///x"));
  EXPECT_FALSE(is_https_url("file:///etc/passwd"));
  EXPECT_FALSE(is_https_url("https://"));
  EXPECT_TRUE(is_placeholder_endpoint("https://updates.orvane.invalid/updates/orvane/latest.json"));
  EXPECT_TRUE(is_placeholder_endpoint("https://UPDATES.INVALID./x"));
  EXPECT_FALSE(is_placeholder_endpoint("https://invalid.example.com/x"));
  EXPECT_FALSE(is_placeholder_endpoint("https://127.0.0.1:8443/x"));
}

// The page gets null rather than an empty string for missing notes, and does not get the download
// address. An unknown length leaves contentLength out instead of sending 0, and Finished carries
// no data object at all.
TEST(Manifest, PageSeesOfferAndEvents) {
  UpdateOffer o{"1.0.0", "", "2026-12-01", "https://a.invalid/x", "s"};
  auto j = offer_json(o, "0.9.8");
  EXPECT_EQ(j["version"], "1.0.0");
  EXPECT_TRUE(j["body"].is_null());
  EXPECT_EQ(j["currentVersion"], "0.9.8");
  EXPECT_FALSE(j.contains("url"));
  // These compare the serialized text, so key order counts as well as content.
  EXPECT_EQ(event_json({DownloadEvent::Kind::Started, 1234, 0}).dump(),
            R"({"data":{"contentLength":1234},"event":"Started"})");
  EXPECT_EQ(event_json({DownloadEvent::Kind::Started, std::nullopt, 0}).dump(), R"({"data":{},"event":"Started"})");
  EXPECT_EQ(event_json({DownloadEvent::Kind::Progress, std::nullopt, 77}).dump(),
            R"({"data":{"chunkLength":77},"event":"Progress"})");
  EXPECT_EQ(event_json({DownloadEvent::Kind::Finished, std::nullopt, 0}).dump(), R"({"event":"Finished"})");
}

TEST(Manifest, UnconfiguredBuildAsksNobody) {
  auto cfg = configured_update_service("0.9.8");
  EXPECT_TRUE(is_placeholder_endpoint(cfg.endpoint)) << cfg.endpoint;
  // 27 is the length of the expected path, so this compares the end of the endpoint and leaves the
  // host open.
  EXPECT_EQ(cfg.endpoint.substr(cfg.endpoint.size() - 27), "/updates/orvane/latest.json");
  EXPECT_EQ(cfg.public_key.size(), 152u);
  std::string err;
  EXPECT_TRUE(minisign::parse_public_key(cfg.public_key, &err)) << err;
  EXPECT_FALSE(cfg.exe_path.empty());
  // A placeholder endpoint gives neither offer nor error, the same result as being up to date, so
  // an unconfigured build does not report a failed check.
  auto r = Updater(cfg).check();
  EXPECT_FALSE(r.offer);
  EXPECT_EQ(r.error, "");
}
