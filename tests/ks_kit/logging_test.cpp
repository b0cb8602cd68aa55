/*
 * Exercises a logging library from three sides: pure helpers are called directly, the cleanup of
 * old files runs on a temporary folder, and the process-wide logger runs in child processes. In
 * the last group the parent makes the folder, the child calls init, logs and ends, and the parent
 * then reads the files left behind. The child reports its own checks through its exit code, since
 * nothing else in its memory reaches the parent. Two name helpers compute the day file's expected
 * path, by UTC and by local date.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "ks_kit/logging.h"
#include "ks_kit/logging_detail.h"
#include "platform/clock.h"

namespace {

using namespace orv::logging;
using orv::platform::SysTime;
namespace fs = std::filesystem;

// Owns a fresh folder for the length of a test. A child that ends through std::exit does not
// unwind the test's stack, so the destructor runs in the parent alone, after it has read the
// files.
struct TempDir {
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "orv-log-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so it needs the string's own writable buffer.
    if (!::mkdtemp(tmpl.data())) std::abort();
    path = tmpl;
  }
  ~TempDir() {
    // With an error_code, remove_all reports a failure instead of throwing; an exception leaving a
    // destructor would terminate the test program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string path;
};

// "YYYY-MM-DD HH:MM:SS.mmm" at the start of `s`.
bool starts_with_stamp(std::string_view s) {
  const std::string_view shape = "dddd-dd-dd dd:dd:dd.ddd";
  if (s.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    // A 'd' in the shape stands for one digit, and every other character must match itself. Text
    // after the 23 characters of the stamp is not looked at.
    if (shape[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != shape[i]) return false;
  }
  return true;
}

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// search for its text.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void touch(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ::close(fd);
}

// Builds a moment from UTC calendar fields. For 2026-12-17 19:03:00.123 the day number is 20804,
// which gives 499315 hours, 29958903 minutes, 1797534180 seconds and at last 1797534180123 ms.
SysTime at(int64_t y, unsigned m, unsigned d, int h, int mi, int s, int ms) {
  const int64_t days = orv::platform::days_from_civil(y, m, d);
  return SysTime(std::chrono::milliseconds((((days * 24 + h) * 60 + mi) * 60 + s) * 1000 + ms));
}

// The name by UTC date, under which the tests look for the written lines.
std::string utc_file(const std::string& dir, const std::string& name) {
  return dir + "/" + name + ".log." + orv::platform::date_text(std::chrono::system_clock::now(), 0);
}

// The name by local date, which is what init creates and current_log_file reports. It differs from
// the UTC name whenever the two calendars are on different days; an unknown offset counts as 0.
std::string local_file(const std::string& dir, const std::string& name) {
  const auto now = std::chrono::system_clock::now();
  return dir + "/" + name + ".log." +
         orv::platform::date_text(now, orv::platform::local_utc_offset(now).value_or(0));
}

TEST(LogFilter, AdmitsTargetsAndTheirSubTargetsAtTheirLevel) {
  const auto f = detail::Filter::parse("orv_app=info,frontend=info");
  struct Case {
    const char* target;
    Level level;
    bool admitted;
  };
  // A directive covers its target and whatever follows it after "::", so "orv_appx" and "orv_app:"
  // share the prefix but are refused. This filter has no bare level, hence an unlisted target is
  // refused even at Error.
  const Case cases[] = {
      {"orv_app", Level::Info, true},          {"orv_app::scan", Level::Info, true},
      {"orv_app::tray_menu", Level::Error, true}, {"frontend", Level::Warn, true},
      {"orv_appx", Level::Error, false},       {"orv_app:", Level::Error, false},
      {"orv_ap", Level::Error, false},         {"webkit", Level::Error, false},
      {"", Level::Error, false},
  };
  for (const auto& c : cases) EXPECT_EQ(f.admits(c.target, c.level), c.admitted) << c.target;

  const auto g = detail::Filter::parse(" orv_app = warn , orv_app::scan=info,error");
  EXPECT_FALSE(g.admits("orv_app", Level::Info));
  EXPECT_TRUE(g.admits("orv_app::commands", Level::Warn));
  EXPECT_TRUE(g.admits("orv_app::scan", Level::Info));  // the most specific directive wins
  EXPECT_TRUE(g.admits("other", Level::Error));          // a bare level is the default
  EXPECT_FALSE(g.admits("other", Level::Warn));
}

TEST(LogLines, FileAndRingLayouts) {
  const SysTime t = at(2026, 12, 17, 19, 3, 0, 123);
  // The level is right-aligned in five columns: INFO and WARN come after two spaces, ERROR after
  // one.
  EXPECT_EQ(detail::file_line(t, 0, Level::Info, kTargetLogging, "app start version=0.9.8"),
            "2026-12-17 19:03:00.123  INFO orv_app::logging: app start version=0.9.8");
  EXPECT_EQ(detail::file_line(t, 3600, Level::Warn, "orv_app", "w"), "2026-12-17 20:03:00.123  WARN orv_app: w");
  // 19:03 less 20 hours is 23:03 of the day before, so the offset has to be applied before the
  // date is split off.
  EXPECT_EQ(detail::file_line(t, -20 * 3600, Level::Error, "frontend", "e"),
            "2026-12-16 23:03:00.123 ERROR frontend: e");
  // A hostile path must not break the one-line layout nor the UTF-8 of the file.
  EXPECT_EQ(detail::file_line(at(2026, 1, 2, 3, 4, 5, 6), 0, Level::Info, kTargetScan, "cur=/a\nb\r\x01\xFF\tc"),
            "2026-01-02 03:04:05.006  INFO orv_app::scan: cur=/a\\nb\\r\\x01\xEF\xBF\xBD\tc");
  // The ring keeps the level as the caller spelled it, in brackets, and names no target.
  EXPECT_EQ(detail::ring_line(t, 0, "warn", "x"), "2026-12-17 19:03:00.123 [warn] x");
}

TEST(LogCleanup, DatedNamesAreReadLoosely) {
  const auto day = [](int64_t y, unsigned m, unsigned d) { return orv::platform::days_from_civil(y, m, d); };
  struct Case {
    const char* name;
    std::optional<int64_t> want;
  };
  // The text after the last dot, or the whole name if it has none, must be three numbers, each
  // with at most one plus sign. Days up to 31 pass in any month and run on into the next:
  // 2020-02-30 is read as 2020-03-01. Year 0, year 10000 and month 13 are refused.
  const Case cases[] = {
      {"orvane.log.2020-01-01", day(2020, 1, 1)},
      {"report.2020-02-30", day(2020, 3, 1)},
      {"a.b.2020-1-5", day(2020, 1, 5)},
      {"2021-02-31", day(2021, 3, 3)},
      {"x.+2020-+1-+5", day(2020, 1, 5)},
      {"x.0002-01-01", day(2, 1, 1)},
      {"orvane.log.2020-13-01", std::nullopt},
      {"orvane.log", std::nullopt},
      {"x.++2020-1-1", std::nullopt},
      {"x.2020-01", std::nullopt},
      {"x.2020-01-01-01", std::nullopt},
      {"x.2020--01", std::nullopt},
      {"x.-2020-01-01", std::nullopt},
      {"x.0-1-1", std::nullopt},
      {"x.10000-1-1", std::nullopt},
      {"x.2020-1-32", std::nullopt},
      {"x.2020-1-1 ", std::nullopt},
      {"x.99999999999999999999999-1-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::dated_day(c.name), c.want) << c.name;
}

TEST(LogCleanup, DeletesOldDatedFilesOnly) {
  TempDir d;
  TempDir outside;
  // A fixed day keeps the age limit exact: notes.2026-12-03 is 14 days old and stays,
  // notes.2026-12-02 is 15 days old and goes.
  const int64_t today = orv::platform::days_from_civil(2026, 12, 17);
  for (const char* n : {"orvane.log.2020-01-01", "report.2020-02-30", "a.b.2020-1-5", "orvane.log.2020-13-01",
                        "orvane.log", "notes.2026-12-03", "notes.2026-12-02", "future.2027-01-01",
                        "bad\xFF.2020-01-01"}) {
    touch(d.path + "/" + n);
  }
  // A folder stays however old the date in its name is.
  fs::create_directory(d.path + "/x.2020-01-01");
  touch(outside.path + "/target.2020-01-01");
  ASSERT_EQ(::symlink((outside.path + "/target.2020-01-01").c_str(), (d.path + "/link.2020-01-01").c_str()), 0);

  detail::clean_old_files(d.path, today);

  // Directory order is unspecified, so the names are compared as a set.
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(d.path)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"orvane.log.2020-13-01", "orvane.log", "notes.2026-12-03",
                                         "future.2027-01-01", "bad\xFF.2020-01-01", "x.2020-01-01"}));
  EXPECT_TRUE(fs::exists(outside.path + "/target.2020-01-01"));  // links go, their targets stay
}

class LoggingProcess : public ::testing::Test {
 protected:
  // The "threadsafe" style would run the test body again in a new process, where TempDir makes
  // another folder, and the parent would then read one the child never used.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

// Process-wide state: each case runs in its own child process (forked, so the child sees the
// parent's temp folder; the parent itself never initialises logging).
TEST_F(LoggingProcess, BeforeInitKitLinesGoToStderrAndNothingElse) {
  // Exit code 0 means the early line did not enter the ring, no folder or file is set and even
  // Error is not enabled. The pattern may match anywhere in the child's stderr; [[] and []] stand
  // for literal brackets.
  EXPECT_EXIT(
      {
        emit("WARN", "early bird");
        info("orv_app", "dropped");
        const bool ok = log_recent(10).empty() && !log_dir() && !current_log_file() && !enabled("orv_app", Level::Error);
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3} [[]WARN[]] early bird");
}

TEST_F(LoggingProcess, InitWritesTheDailyFileRingAndStartLine) {
  TempDir d;
  TempDir other;
  // Neither level of this folder exists yet, so init has to create both.
  const std::string dir = d.path + "/nested/logs";
  EXPECT_EXIT(
      {
        init(dir, "orvane", "orv_app=info,frontend=info");
        for (int i = 1; i <= 1001; ++i) emit("INFO", "line " + std::to_string(i));
        emit("warn", "lower case");
        emit("WARN", "upper case");
        info(kTargetScan, "scan line");
        info("frontend", "page line");
        error("somebody_else", "not admitted");
        init(other.path, "second", "");
        const auto recent = log_recent(5);
        bool ok = recent.size() == 5 && recent.back().find(" [WARN] upper case") != std::string::npos &&
                  recent[3].find(" [warn] lower case") != std::string::npos &&
                  recent[0].find(" [INFO] line 999") != std::string::npos && log_recent(0).empty() &&
                  log_recent(5000).size() == 1000 && log_dir() == dir &&
                  current_log_file() == local_file(dir, "orvane");
        flush();
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(fs::exists(local_file(dir, "orvane")));
  EXPECT_TRUE(fs::exists(local_file(other.path, "second")));  // a later init touches its own day file
  const std::string text = slurp(utc_file(dir, "orvane"));
  // The first line is the start line.
  EXPECT_TRUE(starts_with_stamp(text)) << text.substr(0, 200);
  // The stamp takes 23 characters, so this compares the rest of the first line.
  EXPECT_EQ(text.substr(23, text.find('\n') - 23), "  INFO orv_app::logging: app start version=0.9.8");
  // A lower-case "warn" is filed as INFO, while the ring shows it as given.
  EXPECT_NE(text.find("  INFO orv_app::logging: lower case\n"), std::string::npos);
  EXPECT_NE(text.find("  WARN orv_app::logging: upper case\n"), std::string::npos);
  EXPECT_NE(text.find("  INFO orv_app::scan: scan line\n"), std::string::npos);
  EXPECT_NE(text.find("  INFO frontend: page line\n"), std::string::npos);
  EXPECT_EQ(text.find("not admitted"), std::string::npos);
  EXPECT_NE(text.find("orv_app::logging: line 1001\n"), std::string::npos);
}

TEST_F(LoggingProcess, PanicInAGuardedThreadIsLoggedAndTheProcessGoesOn) {
  TempDir d;
  // An exception that left the thread function would end the process; run_guarded stops it, so
  // join returns and the next line is logged.
  EXPECT_EXIT(
      {
        init(d.path, "orvane", "orv_app=info");
        std::thread([] { run_guarded("scan worker", [] { throw std::runtime_error("index 7 out of range"); }); })
            .join();
        info("orv_app", "still alive");
        flush();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string text = slurp(utc_file(d.path, "orvane"));
  EXPECT_NE(text.find("ERROR orv_app::logging: panic: scan worker: index 7 out of range\n"), std::string::npos) << text;
  EXPECT_NE(text.find("still alive"), std::string::npos);
}

TEST_F(LoggingProcess, UncaughtErrorIsLoggedAndFlushedBeforeTheProcessEnds) {
  TempDir d;
  // The child makes no flush call, so the line can only be found below if the terminate path
  // itself writes out the queue.
  EXPECT_DEATH(
      {
        init(d.path, "orvane", "orv_app=info");
        std::thread([] { throw std::logic_error("nobody caught me"); }).join();
      },
      "");
  const std::string text = slurp(utc_file(d.path, "orvane"));
  EXPECT_NE(text.find("ERROR orv_app::logging: panic: terminate: nobody caught me\n"), std::string::npos) << text;
}

TEST_F(LoggingProcess, LinesQueuedAtExitReachTheFile) {
  TempDir d;
  EXPECT_EXIT(
      {
        init(d.path, "orvane", "orv_app=info");
        for (int i = 0; i < 20000; ++i) info("orv_app", "burst " + std::to_string(i));
        info("orv_app", "app exit");
        std::exit(0);  // no explicit flush: the exit path drains the queue
      },
      ::testing::ExitedWithCode(0), "");
  const std::string text = slurp(utc_file(d.path, "orvane"));
  EXPECT_NE(text.find("INFO orv_app: app exit\n"), std::string::npos);
}

// The stderr text a child process left in `path`, and how often `needle` shows in it.
size_t count_in(const std::string& path, std::string_view needle) {
  const std::string text = slurp(path);
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping matches count too.
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

void stderr_to(const std::string& path) {
  // Once descriptor 2 points at the file, the child's stderr no longer reaches the test framework,
  // and the parent reads the file instead. Exit code 3 sets a failed redirect apart from a failed
  // check.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::dup2(fd, 2) < 0) std::_Exit(3);
}

// Opening a FIFO for writing waits for a reader, here for ever: start-up must not. The run
// keeps its lines in the ring and says once on stderr why the file has none.
TEST_F(LoggingProcess, AFifoAtTheDayFileLeavesTheRingOnly) {
  TempDir d;
  // The stderr file lives in a second folder, so that the listing of the first can be compared
  // with the FIFOs alone.
  TempDir e;
  const std::string err = e.path + "/stderr";
  // Where local and UTC dates agree the set holds one path, and mkfifo is not called twice for the
  // same name.
  std::set<std::string> fifos = {local_file(d.path, "orvane"), utc_file(d.path, "orvane")};
  for (const auto& f : fifos) ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0) << f;
  EXPECT_EXIT(
      {
        ::alarm(20);  // a hang ends the child with SIGALRM
        stderr_to(err);
        init(d.path, "orvane", "orv_app=info");
        init(d.path, "orvane", "orv_app=info");  // a later call does not wait either
        info("orv_app", "nowhere to go");
        emit("WARN", "kept");
        flush();
        const auto recent = log_recent(10);
        const bool ok = recent.size() == 2 && recent[0].find("[INFO] app start version=") != std::string::npos &&
                        recent[1].find(" [WARN] kept") != std::string::npos;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(count_in(err, "is not a regular file"), 1u) << slurp(err);
  EXPECT_EQ(count_in(err, *fifos.begin()), 1u) << slurp(err);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(d.path)) {
    left.insert(entry.path().string());
    EXPECT_TRUE(fs::is_fifo(entry.path())) << entry.path();
  }
  EXPECT_EQ(left, fifos);
}

// The writer meets such a file at a change of day: that day's lines are lost, the next day's
// file is written again.
TEST_F(LoggingProcess, TheWriterSkipsADayWhoseFileIsNotRegular) {
  TempDir d;
  TempDir e;
  const std::string err = e.path + "/stderr";
  // Day numbers count from 1970-01-01 as 0, so day 1 meets the FIFO, day 2 the folder, and day 3
  // gets an ordinary file.
  ASSERT_EQ(::mkfifo((d.path + "/app.log.1970-01-02").c_str(), 0600), 0);
  fs::create_directory(d.path + "/app.log.1970-01-03");
  EXPECT_EXIT(
      {
        ::alarm(20);
        stderr_to(err);
        detail::FileWriter w(d.path, "app.log", 100);
        w.start();
        for (int64_t day : {1, 1, 2, 2, 3}) w.offer("day " + std::to_string(day), day);
        std::exit(w.flush(std::chrono::seconds(10)) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Four lines over two days are lost, yet the reason is given once.
  EXPECT_EQ(count_in(err, "is not a regular file"), 1u) << slurp(err);
  // The exact content shows that lines of the lost days are not carried over into the next file.
  EXPECT_EQ(slurp(d.path + "/app.log.1970-01-04"), "day 3\n");
  EXPECT_TRUE(fs::is_fifo(d.path + "/app.log.1970-01-02"));
  EXPECT_TRUE(fs::is_empty(d.path + "/app.log.1970-01-03"));
}

}  // namespace
