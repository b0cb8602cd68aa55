// The whole update flow against a loopback HTTPS server started here, with a certificate made at
// test time and trusted only by the updater instances of this test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "host/updater.h"
#include "kit.h"
#include "loopback_server.h"

using namespace orv::host;
using namespace orv_test;

namespace {

constexpr const char* kPath = "/updates/orvane/latest.json";

struct World {
  TempDir dir;
  Key key = make_key(dir, "k");
  std::string cert = dir / "cert.pem", cert_key = dir / "cert.key";
  std::string app_dir = dir / "app";
  std::string exe = app_dir + "/orvane";
  std::string old_bytes = read_file(ORV_STANDIN_OLD);
  std::string new_bytes = read_file(ORV_STANDIN_NEW);

  World() {
    run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", cert_key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
         "subjectAltName=IP:127.0.0.1"});
    fs::create_directory(app_dir);
    write_file(exe, old_bytes);
    ::chmod(exe.c_str(), 0755);
    write_file(dir / "new.bin", new_bytes);
    for (const char* v : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(v);
  }
  std::string pubkey_setting() const { return base64(key.pub_text()); }
  std::string manifest(const std::string& version, const std::string& url, const std::string& sig) const {
    nlohmann::json j = {{"version", version},
                        {"notes", "Line one\nLine two"},
                        {"pub_date", "2026-12-17T12:00:00Z"},
                        {"platforms", {{current_platform_key(), {{"url", url}, {"signature", sig}}}}}};
    return j.dump();
  }
  UpdaterConfig config(const std::string& endpoint) const {
    UpdaterConfig c;
    c.endpoint = endpoint;
    c.public_key = pubkey_setting();
    c.current_version = "0.9.8";
    c.exe_path = exe;
    c.ca_file = cert;
    c.connect_timeout = std::chrono::seconds(5);
    c.manifest_timeout = std::chrono::seconds(10);
    c.download_timeout = std::chrono::seconds(20);
    return c;
  }
  // The release's signature, as the publishing step makes it.
  std::string sign(const std::string& file, const std::string& version = "1.0.0") const {
    return key.sign(dir / file, false, release_comment(version, current_platform_key()));
  }
  std::vector<std::string> app_listing() const {
    std::vector<std::string> v;
    for (auto& e : fs::directory_iterator(app_dir)) v.push_back(e.path().filename().string());
    return v;
  }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      v.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return v;
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

}  // namespace

TEST(UpdateEndToEnd, CheckDownloadVerifyInstallAndRestart) {
  World w;
  LoopbackServer server(w.cert, w.cert_key);
  std::string sig = w.sign("new.bin");
  ASSERT_FALSE(sig.empty());
  // The manifest points at an https redirect, which leads to the file (redirects within https are fine).
  server.route(kPath, {200, w.manifest("1.0.0", server.url("/download/latest"), sig), {}, false});
  server.route("/download/latest", {302, "", {{"Location", server.url("/download/orvane-1.0.0")}}, false});
  server.route("/download/orvane-1.0.0", {200, w.new_bytes, {}, false});

  std::string report = w.dir / "report.txt";
  std::vector<std::string> args = {"--report", report, "--endpoint", server.url(kPath), "--pubkey",
                                   w.pubkey_setting(), "--cafile", w.cert};
  std::vector<std::string> argv = {w.exe};
  argv.insert(argv.end(), args.begin(), args.end());
  ASSERT_EQ(run(argv, false), 0) << read_file(report);

  // The restarted program (the new version) checks again and finds itself up to date.
  std::vector<std::string> lines;
  for (int i = 0; i < 200; ++i) {
    lines = lines_of(read_file(report));
    if (!lines.empty() && (lines.back() == "up to date" || contains(lines.back(), "failed"))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string joined;
  for (auto& l : lines) joined += l + "\n";
  std::string arg_text;
  for (auto& a : args) arg_text += " " + a;

  ASSERT_GE(lines.size(), 6u) << joined;
  EXPECT_EQ(lines.front(), "run 0.9.8" + arg_text);
  EXPECT_EQ(lines[1], "offer 1.0.0");
  // Started with the content length, Progress chunks adding up to it, Finished.
  auto started = nlohmann::json::parse(lines[2].substr(6));
  EXPECT_EQ(started["event"], "Started") << joined;
  EXPECT_EQ(started["data"]["contentLength"], w.new_bytes.size());
  std::uint64_t sum = 0;
  std::size_t i = 3, progress_events = 0;
  for (; i < lines.size() && contains(lines[i], "\"Progress\""); ++i, ++progress_events)
    sum += nlohmann::json::parse(lines[i].substr(6))["data"]["chunkLength"].get<std::uint64_t>();
  EXPECT_EQ(sum, w.new_bytes.size());
  EXPECT_GE(progress_events, 2u) << "a file of " << w.new_bytes.size() << " bytes arrives in several events";
  ASSERT_LT(i + 3, lines.size()) << joined;
  EXPECT_EQ(lines[i], R"(event {"event":"Finished"})");
  EXPECT_EQ(lines[i + 1], "installed");
  EXPECT_EQ(lines[i + 2], "run 1.0.0" + arg_text) << "restarted with the same arguments";
  EXPECT_EQ(lines[i + 3], "up to date");

  EXPECT_TRUE(read_file(w.exe) == w.new_bytes) << "the new file is installed";
  struct stat st {};
  ASSERT_EQ(::stat(w.exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(w.app_listing(), std::vector<std::string>{"orvane"});
}

TEST(UpdateEndToEnd, CheckRefusalsAndNoUpdate) {
  World w;
  LoopbackServer tls(w.cert, w.cert_key);
  LoopbackServer plain;
  std::string sig = w.sign("new.bin");
  std::string good = w.manifest("1.0.0", tls.url("/file"), sig);
  plain.route(kPath, {200, good, {}, false});
  tls.route("/ok", {200, good, {}, false});
  tls.route("/to-http", {302, "", {{"Location", plain.url(kPath)}}, false});
  tls.route("/older", {200, w.manifest("0.9.7", tls.url("/file"), sig), {}, false});
  tls.route("/equal", {200, w.manifest("0.9.8", tls.url("/file"), sig), {}, false});
  tls.route("/http-file", {200, w.manifest("1.0.0", plain.url("/file"), sig), {}, false});
  tls.route("/nothing", {204, "", {}, false});
  tls.route("/gone", {503, "busy", {}, false});
  tls.route("/huge", {200, std::string(2 << 20, ' '), {}, false});
  tls.route("/huge-nolength", {200, std::string(2 << 20, ' '), {}, true});
  tls.route("/bad-sig-text", {200, w.manifest("1.0.0", tls.url("/file"), "untrusted comment: x\nnope\n"), {}, false});

  struct Case {
    std::string endpoint;
    bool offer;
    std::string error_part;  // empty: no error
    bool ca = true;
  } cases[] = {
      {tls.url("/ok"), true, ""},
      {plain.url(kPath), false, "not https"},
      {tls.url("/to-http"), false, "not https"},
      {tls.url("/older"), false, ""},
      {tls.url("/equal"), false, ""},
      {tls.url("/http-file"), false, "not an https address"},
      {tls.url("/nothing"), false, ""},
      {tls.url("/gone"), false, "answered HTTP 503"},
      {tls.url("/missing"), false, "answered HTTP 404"},
      {tls.url("/huge"), false, "larger than allowed"},
      {tls.url("/huge-nolength"), false, "larger than allowed"},
      {tls.url("/bad-sig-text"), false, "not a minisign signature"},
      {tls.url("/ok"), false, "not trusted", false},  // the system's store does not know our certificate
      {"https://updates.orvane.invalid/updates/orvane/latest.json", false, ""},  // unconfigured build
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    auto cfg = w.config(c.endpoint);
    if (!c.ca) cfg.ca_file.clear();
    auto r = Updater(cfg).check();
    EXPECT_EQ(r.offer.has_value(), c.offer);
    if (c.error_part.empty())
      EXPECT_EQ(r.error, "");
    else
      EXPECT_TRUE(contains(r.error, c.error_part)) << r.error;
  }
  EXPECT_TRUE(plain.requests().empty()) << "nothing is ever asked over plain http";
}

TEST(UpdateEndToEnd, DownloadRefusalsLeaveTheProgramAlone) {
  World w;
  LoopbackServer tls(w.cert, w.cert_key);
  LoopbackServer plain;
  std::string sig = w.sign("new.bin");
  write_file(w.dir / "other.bin", "something else");
  std::string other_sig = w.sign("other.bin");
  // Signed with the right key, but not this release or not a program for this machine.
  std::string older_sig = w.sign("new.bin", "0.9.9");
  std::string foreign_sig =
      w.key.sign(w.dir / "new.bin", false, release_comment("1.0.0", "linux-foreign") + " timestamp:1");
  write_file(w.dir / "notes.txt", "A text file, signed like a release\n");
  std::string text_sig = w.sign("notes.txt");
  std::string arm_bytes = w.new_bytes;
  // e_machine (little-endian): AArch64 (183) on x86-64 builds, else x86-64 (62).
  arm_bytes[18] = static_cast<char>(static_cast<unsigned char>(arm_bytes[18]) == 62 ? 183 : 62);
  write_file(w.dir / "arm.bin", arm_bytes);
  std::string arm_sig = w.sign("arm.bin");
  tls.route("/text", {200, read_file(w.dir / "notes.txt"), {}, false});
  tls.route("/arm", {200, arm_bytes, {}, false});
  tls.route("/file", {200, w.new_bytes, {}, false});
  tls.route("/file-nolength", {200, w.new_bytes, {}, true});
  tls.route("/to-http", {302, "", {{"Location", plain.url("/file")}}, false});
  plain.route("/file", {200, w.new_bytes, {}, false});
  tls.route("/missing-later", {404, "gone", {}, false});

  auto offer = [&](const std::string& url, const std::string& s) {
    return UpdateOffer{"1.0.0", "", "", url, s};
  };
  struct Case {
    const char* what;
    UpdateOffer offer;
    std::string error_part;
    std::uint64_t cap = 512ull << 20;
  } cases[] = {
      {"bad signature", offer(tls.url("/file"), other_sig), "signature is not valid"},
      {"signed for another version", offer(tls.url("/file"), older_sig), "for another version"},
      {"signed for another platform", offer(tls.url("/file"), foreign_sig), "for another platform"},
      {"a signed text file", offer(tls.url("/text"), text_sig), "not an ELF executable"},
      {"a program for another architecture", offer(tls.url("/arm"), arm_sig), "another architecture"},
      {"redirect to http", offer(tls.url("/to-http"), sig), "not https"},
      {"plain http", offer(plain.url("/file"), sig), "not https"},
      {"not found", offer(tls.url("/missing-later"), sig), "answered HTTP 404"},
      {"too large", offer(tls.url("/file"), sig), "larger than allowed", 1000},
      {"too large, no length", offer(tls.url("/file-nolength"), sig), "larger than allowed", 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto cfg = w.config(tls.url("/unused"));
    cfg.max_download_bytes = c.cap;
    std::vector<std::string> events;
    std::string err = Updater(cfg).download_and_install(
        c.offer, [&](const DownloadEvent& ev) { events.push_back(event_json(ev)["event"]); });
    EXPECT_TRUE(contains(err, c.error_part)) << err;
    EXPECT_TRUE(read_file(w.exe) == w.old_bytes) << "byte-identical";
    EXPECT_EQ(w.app_listing(), std::vector<std::string>{"orvane"});
  }
  EXPECT_TRUE(plain.requests().empty());

  // Without a content length the events still add up; the install goes through.
  std::optional<std::uint64_t> announced = 1;
  std::uint64_t sum = 0;
  bool finished = false;
  std::string err = Updater(w.config(tls.url("/unused")))
                        .download_and_install(offer(tls.url("/file-nolength"), sig), [&](const DownloadEvent& ev) {
                          if (ev.kind == DownloadEvent::Kind::Started) announced = ev.content_length;
                          if (ev.kind == DownloadEvent::Kind::Progress) sum += ev.chunk_length;
                          if (ev.kind == DownloadEvent::Kind::Finished) finished = true;
                        });
  EXPECT_EQ(err, "");
  EXPECT_FALSE(announced.has_value());
  EXPECT_EQ(sum, w.new_bytes.size());
  EXPECT_TRUE(finished);
  EXPECT_TRUE(read_file(w.exe) == w.new_bytes) << "the new file is installed";
}

TEST(UpdateEndToEnd, StalledDownloadTimesOut) {
  World w;
  LoopbackServer tls(w.cert, w.cert_key);
  std::string sig = w.sign("new.bin");
  LoopbackServer::Response slow{200, w.new_bytes, {}, false};
  slow.stall_ms = 4000;
  tls.route("/slow", slow);
  auto cfg = w.config(tls.url("/unused"));
  cfg.stall_timeout = std::chrono::seconds(1);
  std::string err = Updater(cfg).download_and_install(UpdateOffer{"1.0.0", "", "", tls.url("/slow"), sig}, nullptr);
  EXPECT_TRUE(contains(err, "timed out")) << err;
  EXPECT_TRUE(read_file(w.exe) == w.old_bytes);
  EXPECT_EQ(w.app_listing(), std::vector<std::string>{"orvane"});
}
