// Installing a downloaded program beside an injected executable path.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>

#include "host/updater.h"
#include "kit.h"

using namespace orv::host;
using namespace orv_test;

namespace {

struct Fixture {
  TempDir dir;
  Key key = make_key(dir, "k");
  std::string app = (dir.path / "bin").string();
  std::string exe = app + "/orvane";
  std::string old_bytes = "#!old program\n" + std::string(3000, 'o');
  std::string new_bytes = std::string("\x7f" "ELF new program", 16) + std::string(70000, 'n');

  Fixture() {
    fs::create_directory(app);
    write_file(exe, old_bytes);
    ::chmod(exe.c_str(), 0750);
    write_file(dir / "new", new_bytes);
  }
  minisign::PublicKey pub() const {
    std::string err;
    return *minisign::parse_public_key(key.pub_text(), &err);
  }
  minisign::Signature sig(const std::string& text) const {
    std::string err;
    return *minisign::parse_signature(text, &err);
  }
  // Everything in the program's folder.
  std::vector<std::string> listing() const {
    std::vector<std::string> v;
    for (auto& e : fs::directory_iterator(app)) v.push_back(e.path().filename().string());
    return v;
  }
};

std::string stage(StagedFile& f, const std::string& bytes) { return f.write(bytes.data(), bytes.size()); }

}  // namespace

TEST(Install, VerifiedFileReplacesTheExecutable) {
  Fixture fx;
  std::string err;
  auto staged = StagedFile::create(fx.exe, &err);
  ASSERT_TRUE(staged) << err;
  EXPECT_EQ(fs::path(staged->path()).parent_path(), fs::path(fx.app)) << "the temp file sits beside the program";
  ASSERT_EQ(stage(*staged, fx.new_bytes), "");
  EXPECT_EQ(staged->commit(fx.pub(), fx.sig(fx.key.sign(fx.dir / "new")), 1 << 20), "");
  EXPECT_EQ(read_file(fx.exe), fx.new_bytes);
  struct stat st {};
  ASSERT_EQ(::stat(fx.exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u) << "keeps the program's permission bits";
  EXPECT_EQ(fx.listing(), std::vector<std::string>{"orvane"});
}

TEST(Install, FailedVerificationLeavesTheOldProgramAlone) {
  Fixture fx;
  Key other = make_key(fx.dir, "other");
  std::string tampered = fx.new_bytes;
  tampered[100] ^= 0x20;
  struct Case {
    const char* what;
    std::string bytes;
    std::string sig;
  } cases[] = {
      {"tampered file", tampered, fx.key.sign(fx.dir / "new")},
      {"other key", fx.new_bytes, other.sign(fx.dir / "new")},
      {"legacy tampered", tampered, fx.key.sign(fx.dir / "new", true)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string err;
    {
      auto staged = StagedFile::create(fx.exe, &err);
      ASSERT_TRUE(staged) << err;
      ASSERT_EQ(stage(*staged, c.bytes), "");
      std::string e = staged->commit(fx.pub(), fx.sig(c.sig), 1 << 20);
      EXPECT_NE(e.find("signature is not valid"), std::string::npos) << e;
    }
    EXPECT_EQ(read_file(fx.exe), fx.old_bytes) << "byte-identical";
    EXPECT_EQ(fx.listing(), std::vector<std::string>{"orvane"}) << "no temporary file left";
  }
  // A staged file dropped before commit (a failed download) is removed too.
  {
    std::string err;
    auto staged = StagedFile::create(fx.exe, &err);
    ASSERT_TRUE(staged);
    ASSERT_EQ(stage(*staged, "partial"), "");
  }
  EXPECT_EQ(fx.listing(), std::vector<std::string>{"orvane"});
  EXPECT_EQ(read_file(fx.exe), fx.old_bytes);
}

TEST(Install, ReadOnlyFolderIsAClearError) {
  // As root nothing is read-only to us: the attempt runs in a child that drops to uid 65534.
  Fixture fx;
  ::chmod(fx.dir.path.c_str(), 0755);
  ::chmod(fx.app.c_str(), 0755);
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipefd[0]);
    if (::getuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                            ::setresuid(65534, 65534, 65534) != 0))
      ::_exit(3);
    std::string err;
    auto staged = StagedFile::create(fx.exe, &err);
    std::string out = staged ? std::string("created") : err;
    (void)!::write(pipefd[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipefd[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the child could not drop to uid 65534";
  EXPECT_NE(out.find("is read-only"), std::string::npos) << out;
  EXPECT_NE(out.find(fx.app), std::string::npos) << out;
  EXPECT_EQ(read_file(fx.exe), fx.old_bytes);
}

TEST(Install, UnknownProgramPathIsRefused) {
  std::string err;
  EXPECT_FALSE(StagedFile::create("", &err));
  EXPECT_NE(err.find("path is unknown"), std::string::npos);
  EXPECT_FALSE(StagedFile::create("relative/orvane", &err));
}
