// Installing a downloaded program beside an injected executable path.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>

#include <algorithm>
#include <climits>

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
  std::string new_bytes = elf_program({}, 70000);
  Release release{"1.0.0", current_platform_key()};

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
  // The file's signature, as the publishing step makes it for `release`.
  std::string sign(const std::string& file, bool legacy = false) const {
    return key.sign(dir / file, legacy, release_comment(release.version, release.platform));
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
  EXPECT_EQ(staged->commit(fx.pub(), fx.sig(fx.sign("new")), fx.release, 1 << 20), "");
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
      {"tampered file", tampered, fx.sign("new")},
      {"other key", fx.new_bytes, other.sign(fx.dir / "new", false, release_comment("1.0.0", fx.release.platform))},
      {"legacy tampered", tampered, fx.sign("new", true)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string err;
    {
      auto staged = StagedFile::create(fx.exe, &err);
      ASSERT_TRUE(staged) << err;
      ASSERT_EQ(stage(*staged, c.bytes), "");
      std::string e = staged->commit(fx.pub(), fx.sig(c.sig), fx.release, 1 << 20);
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

TEST(Install, OnlyThisReleaseAsAProgramForThisMachineIsInstalled) {
  // Every file here carries a good signature of the update key; what it is, or what its
  // signature says it is, does not match the offer.
  Fixture fx;
  auto variant = [&](std::size_t at, char byte) {
    std::string b = fx.new_bytes;
    b[at] = byte;
    return b;
  };
  const std::string platform = fx.release.platform;
  const std::string libc = loaded_object("libc.so");
  ASSERT_FALSE(libc.empty());
  // Interpreters the loader cannot start a program with here.
  const std::string loader = own_interpreter();
  ASSERT_EQ(loader.rfind('/', 0), 0u) << loader;
  const std::string musl = "/lib/ld-musl-" + current_platform_key().substr(6) + ".so.1";
  if (fs::exists(musl)) GTEST_SKIP() << musl << " is installed here";
  write_file(fx.dir / "ld-data.so", "not a loader");
  auto dyn_with = [](std::string bytes) { return elf_program({ET_DYN, true, {}, std::move(bytes)}); };
  struct Case {
    const char* what;
    std::string bytes;
    std::string comment;
    std::string error_part;
  } cases[] = {
      {"another version", fx.new_bytes, release_comment("1.0.1", platform), "for another version"},
      {"a version that only starts alike", fx.new_bytes, release_comment("1.0.0-rc.1", platform),
       "for another version"},
      {"another platform", fx.new_bytes, release_comment("1.0.0", "linux-aarch64x"), "for another platform"},
      {"no platform named", fx.new_bytes, "version:1.0.0", "one version and one platform"},
      {"the old free comment", fx.new_bytes, "orvane 1.0.0", "one version and one platform"},
      {"two versions named", fx.new_bytes, release_comment("1.0.0", platform) + " version:0.1.0",
       "one version and one platform"},
      {"a text file", "#!/bin/sh\necho replaced\n", release_comment("1.0.0", platform), "not an ELF executable"},
      {"a short file", "\x7f" "ELF", release_comment("1.0.0", platform), "not an ELF executable"},
      {"another word size", variant(4, sizeof(void*) == 8 ? 1 : 2), release_comment("1.0.0", platform),
       "another kind of machine"},
      {"a relocatable object", variant(16, 1), release_comment("1.0.0", platform), "not an executable"},
      {"another architecture", variant(18, fx.new_bytes[18] == 62 ? static_cast<char>(183) : 62),
       release_comment("1.0.0", platform), "another architecture"},
      {"a 20-byte fragment", fx.new_bytes.substr(0, 20), release_comment("1.0.0", platform), "not an ELF executable"},
      {"the ELF header alone", fx.new_bytes.substr(0, sizeof(ElfW(Ehdr))), release_comment("1.0.0", platform),
       "program headers are missing or lie outside"},
      {"no program headers", with_header(fx.new_bytes, [](auto& h) { h.e_phnum = 0; }),
       release_comment("1.0.0", platform), "program headers are missing or lie outside"},
      {"program headers past the end", with_header(fx.new_bytes, [](auto& h) { h.e_phoff = 1u << 30; }),
       release_comment("1.0.0", platform), "program headers are missing or lie outside"},
      {"another system's ABI", with_header(fx.new_bytes, [](auto& h) { h.e_ident[EI_OSABI] = ELFOSABI_FREEBSD; }),
       release_comment("1.0.0", platform), "another operating system"},
      {"an entry point outside the loaded bytes", with_header(fx.new_bytes, [&](auto& h) { h.e_entry += 80000; }),
       release_comment("1.0.0", platform), "entry point lies in no loadable segment"},
      {"a segment longer than the file", with_first_segment(fx.new_bytes, [](auto& p) { p.p_filesz += 4096; }),
       release_comment("1.0.0", platform), "loadable segment lies outside the file"},
      {"a segment holding more of the file than it maps",
       with_first_segment(fx.new_bytes, [](auto& p) { p.p_memsz -= 1; }),
       release_comment("1.0.0", platform), "holds more of the file than it maps"},
      {"a segment whose offset and address disagree",
       with_first_segment(fx.new_bytes, [](auto& p) { p.p_vaddr += 16; }),
       release_comment("1.0.0", platform), "offset and address"},
      {"a segment aligned to no power of two", with_first_segment(fx.new_bytes, [](auto& p) { p.p_align = 0x3000; }),
       release_comment("1.0.0", platform), "offset and address"},
      {"the entry point in a segment that does not run",
       with_first_segment(fx.new_bytes, [](auto& p) { p.p_flags = PF_R | PF_W; }), release_comment("1.0.0", platform),
       "entry point lies in a segment that is not executable"},
      {"a shared object with an interpreter and entry 0",
       with_header(elf_program({ET_DYN, true, {}}), [](auto& h) { h.e_entry = 0; }), release_comment("1.0.0", platform),
       "has no entry point"},
      {"program headers over 64 KiB",
       with_header(fx.new_bytes, [](auto& h) { h.e_phnum = 65536 / sizeof(ElfW(Phdr)) + 1; }),
       release_comment("1.0.0", platform), "program headers take more than 64 KiB"},
      {"another C library's loader", dyn_with(musl + '\0'), release_comment("1.0.0", platform),
       "interpreter " + musl + " is not a program on this machine"},
      {"a loader that is a folder", dyn_with(std::string("/usr/lib", 9)), release_comment("1.0.0", platform),
       "interpreter /usr/lib is not a program on this machine"},
      {"a loader that cannot run", dyn_with(fx.dir / "ld-data.so" + '\0'), release_comment("1.0.0", platform),
       "is not a program on this machine"},
      {"a relative loader path", dyn_with(loader.substr(1) + '\0'), release_comment("1.0.0", platform),
       "interpreter is not named by an absolute path"},
      {"an empty interpreter", dyn_with(std::string(1, '\0')), release_comment("1.0.0", platform),
       "interpreter is not named by an absolute path"},
      {"an interpreter name without its NUL", dyn_with(loader), release_comment("1.0.0", platform),
       "interpreter's name does not end"},
      {"an interpreter name longer than PATH_MAX", dyn_with(loader + std::string(PATH_MAX, '/') + '\0'),
       release_comment("1.0.0", platform), "interpreter's name is longer than PATH_MAX"},
      {"an interpreter name outside the file",
       with_segment(dyn_with(loader + '\0'), 1, [](auto& p) { p.p_offset = 1u << 30; }),
       release_comment("1.0.0", platform), "interpreter's name lies outside the file"},
      {"a shared library", elf_program({ET_DYN, false, {}}), release_comment("1.0.0", platform),
       "shared library, not a program"},
      {"a shared library with an interpreter", elf_program({ET_DYN, true, {{DT_SONAME, 1}}}),
       release_comment("1.0.0", platform), "shared library, not a program"},
      {"the C library", read_file(libc), release_comment("1.0.0", platform), "shared library, not a program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(fx.dir / "candidate", c.bytes);
    std::string sig = fx.key.sign(fx.dir / "candidate", false, c.comment);
    ASSERT_FALSE(sig.empty());
    std::string err;
    {
      auto staged = StagedFile::create(fx.exe, &err);
      ASSERT_TRUE(staged) << err;
      ASSERT_EQ(stage(*staged, c.bytes), "");
      std::string e = staged->commit(fx.pub(), fx.sig(sig), fx.release, 64 << 20);
      EXPECT_NE(e.find(c.error_part), std::string::npos) << e;
    }
    EXPECT_EQ(read_file(fx.exe), fx.old_bytes) << "byte-identical";
    EXPECT_EQ(fx.listing(), std::vector<std::string>{"orvane"});
  }
}

TEST(Install, ProgramsOfEveryLinkingKindAreInstalled) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a fixed-address program", elf_program({})},
      {"a position-independent program with an interpreter", elf_program({ET_DYN, true, {}})},
      {"a position-independent program flagged so by the linker", elf_program({ET_DYN, false, {{DT_FLAGS_1, DF_1_PIE}}})},
      {"a flagged one that also names itself", elf_program({ET_DYN, true, {{DT_SONAME, 1}, {DT_FLAGS_1, DF_1_PIE}}})},
      {"program headers filling 64 KiB",
       with_header(elf_program({}, 70000), [](auto& h) { h.e_phnum = 65536 / sizeof(ElfW(Phdr)); })},
      {"this project's own program", read_file(ORV_OWN_PROGRAM)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GT(c.bytes.size(), 1000u);
    Fixture fx;
    write_file(fx.dir / "candidate", c.bytes);
    std::string sig = fx.key.sign(fx.dir / "candidate", false, release_comment("1.0.0", fx.release.platform));
    std::string err;
    auto staged = StagedFile::create(fx.exe, &err);
    ASSERT_TRUE(staged) << err;
    ASSERT_EQ(stage(*staged, c.bytes), "");
    EXPECT_EQ(staged->commit(fx.pub(), fx.sig(sig), fx.release, 512 << 20), "");
    EXPECT_TRUE(read_file(fx.exe) == c.bytes);
  }
}

TEST(Install, TrustedCommentForms) {
  const Release r{"1.0.0", "linux-x86_64"};
  struct Case {
    const char* comment;
    bool ok;
  } cases[] = {
      {"version:1.0.0 platform:linux-x86_64", true},
      {"timestamp:1734440000\tfile:orvane\tversion:1.0.0\tplatform:linux-x86_64\thashed", true},
      {"  platform:linux-x86_64   version:1.0.0  ", true},
      {"version:1.0.0 platform:linux-x86_64 platform:linux-x86_64", false},
      {"version:1.0.0platform:linux-x86_64", false},
      {"Version:1.0.0 platform:linux-x86_64", false},
      {"version: 1.0.0 platform:linux-x86_64", false},
      {"version:1.0.0+build.1 platform:linux-x86_64", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    EXPECT_EQ(check_trusted_comment(c.comment, r).empty(), c.ok) << check_trusted_comment(c.comment, r);
  }
}

TEST(Install, StaleUpdateFilesGoAtTheNextCheck) {
  Fixture fx;
  // What a killed download leaves, next to a download in progress and files that only look alike.
  for (const char* name : {".orvane.update-Ab12Cd", ".orvane.update-zzzzzz"}) write_file(fx.app + "/" + name, "part");
  for (const char* name : {".orvane.update-toolong7", ".other.update-Ab12Cd", "orvane.update-Ab12Cd"})
    write_file(fx.app + "/" + name, "keep");
  ::mkdir((fx.app + "/.orvane.update-folder").c_str(), 0700);
  // Named alike, but not ours to remove: another user's file, and a second name of a file kept
  // elsewhere (removing the name would not be what a clean-up of our own leftovers may do).
  write_file(fx.app + "/.orvane.update-Nobody", "theirs");
  ASSERT_EQ(::chown((fx.app + "/.orvane.update-Nobody").c_str(), 65534, 65534), 0);
  write_file(fx.dir / "kept", "kept");
  ASSERT_EQ(::link((fx.dir / "kept").c_str(), (fx.app + "/.orvane.update-Linked").c_str()), 0);
  std::string err;
  auto running = StagedFile::create(fx.exe, &err);
  ASSERT_TRUE(running) << err;
  ASSERT_EQ(stage(*running, fx.new_bytes), "");

  UpdaterConfig cfg;
  cfg.endpoint = "https://updates.orvane.invalid/latest.json";  // asks nobody
  cfg.exe_path = fx.exe;
  EXPECT_EQ(Updater(cfg).check().error, "");
  auto names = fx.listing();
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {".orvane.update-Linked", ".orvane.update-Nobody", ".orvane.update-folder",
                                       ".orvane.update-toolong7", ".other.update-Ab12Cd",
                                       fs::path(running->path()).filename().string(), "orvane",
                                       "orvane.update-Ab12Cd"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);

  // The download in progress is untouched and still installs.
  EXPECT_EQ(running->commit(fx.pub(), fx.sig(fx.sign("new")), fx.release, 1 << 20), "");
  EXPECT_EQ(read_file(fx.exe), fx.new_bytes);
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
