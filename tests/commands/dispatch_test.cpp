// The dispatch: names, argument rules and every refusal text, on a FakeApp without a window.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "commands/dispatch.h"
#include "fake_app.h"

namespace orv::testing {
namespace {

using nlohmann::json;

// Drives commands::dispatch with a command name and JSON arguments and compares the reply word for
// word. The helper call gathers a reply into an Outcome, app_without builds an application lacking
// one chosen state, and three small text builders assemble the expected refusals. Two tables then
// run many commands through these helpers, one for refusals and one for plain answers. The drive
// listing replies from another thread, so its test brings its own responder with a lock.
struct Outcome {
  bool handled = false;
  std::optional<std::string> ok;
  std::optional<std::string> err;
};

// The responder's lambdas hold a reference to the local Outcome, so this helper suits only
// commands that answer before dispatch returns. A later answer would write to an object that is
// gone. A null caller stands for a call without a window, which is enough for commands that don't
// touch one.
Outcome call(const std::shared_ptr<FakeApp>& app, const std::string& cmd, const json& args, bool raw = false,
             std::shared_ptr<host::WindowRef> caller = nullptr) {
  Outcome out;
  commands::Responder r{[&](std::string v) { out.ok = std::move(v); }, [&](std::string e) { out.err = std::move(e); }};
  out.handled = commands::dispatch(app, caller, cmd, args, raw, r);
  return out;
}

enum class Omit { none, scan, epoch, tree, hb, smoke };

// Leaves out at most one state, so a refusal about an unmanaged state can be pinned to that state.
// ExitAfterScan is registered in every case and has no Omit value.
std::shared_ptr<FakeApp> app_without(Omit omit) {
  auto app = std::make_shared<FakeApp>();
  if (omit != Omit::scan) app->manage<commands::ScanState>();
  if (omit != Omit::epoch) app->manage<commands::EpochState>();
  if (omit != Omit::smoke) app->manage<commands::SmokeMode>();
  if (omit != Omit::tree) app->manage<commands::TreeState>();
  if (omit != Omit::hb) app->manage<commands::HeartbeatState>();
  app->manage<commands::ExitAfterScan>();
  return app;
}

// With no reason given, the text ends right after the colon and space. The refusal table uses that
// form as a prefix when the rest is the JSON reader's wording.
std::string invalid(const std::string& key, const std::string& cmd, const std::string& reason = "") {
  return "invalid args `" + key + "` for command `" + cmd + "`: " + reason;
}
// For path and start_scan this gives: invalid args `path` for command `start_scan`: command
// start_scan missing required key path.
std::string missing(const std::string& key, const std::string& cmd) {
  return invalid(key, cmd, "command " + cmd + " missing required key " + key);
}
// The key is the field name the refusal shows, such as epochState or hb, and not the name of the
// state's type.
std::string not_managed(const std::string& key, const std::string& cmd) {
  return "state not managed for field `" + key + "` on command `" + cmd +
         "`. You must call `.manage()` before using this command";
}

// Matching is exact: a different case, a trailing space, a missing or an added letter and the
// empty name all fail.
TEST(Dispatch, UnknownNamesAreNotHandled) {
  auto app = app_without(Omit::none);
  for (const char* name : {"Start_scan", "start_scan ", "start_scans", "export_scan_repor", "", "debug_lo",
                           "export_scan_report_", "START_SCAN"}) {
    Outcome o = call(app, name, json::object());
    EXPECT_FALSE(o.handled) << name;
    // Neither callback runs for an unknown name, so the code that called dispatch has to send the
    // refusal, for which not_found_text supplies the wording.
    EXPECT_FALSE(o.ok || o.err) << name;
  }
  EXPECT_EQ(commands::not_found_text("start_scans"), "Command start_scans not found");
}

TEST(Dispatch, RefusalTexts) {
  struct Case {
    const char* cmd;
    json args;
    std::string error;    // exact text, or the prefix when `prefix` is set
    bool prefix = false;  // the reader's own wording follows
    Omit omit = Omit::none;
    // Passed on to dispatch to say that the call's payload was bytes; a required key is then
    // refused even when args holds it.
    bool raw = false;
  };
  // 4294967296 is one more than the largest 32-bit unsigned value, so idx must be refused rather
  // than wrapped round to 0, which would name a real node.
  const json big_idx = json::parse(R"({"epoch":1,"idx":4294967296})");
  // The order of checks differs by command, and rows with two faults at once fix it: start_scan
  // with a bad path and no ScanState reports the state, while list_children with no idx and no
  // TreeState reports the argument. Numbers are strict as well: 1.0 is refused for epoch although
  // its value is whole. An absent, null or zero cap passes the argument check, so those three rows
  // get as far as the refusal about the missing scan tree.
  const Case cases[] = {
      {"start_scan", json::object(), missing("path", "start_scan")},
      {"start_scan", {{"path", 5}}, invalid("path", "start_scan"), true},
      {"start_scan", {{"path", "/"}}, invalid("path", "start_scan", "command start_scan expected a value for key path "
                                                                    "but the IPC call used a bytes payload"),
       false, Omit::none, true},
      {"start_scan", {{"path", "/"}}, not_managed("state", "start_scan"), false, Omit::scan},
      {"start_scan", {{"path", "/"}}, not_managed("epochState", "start_scan"), false, Omit::epoch},
      {"start_scan", {{"path", "/"}}, not_managed("treeState", "start_scan"), false, Omit::tree},
      {"start_scan", {{"path", 5}}, not_managed("state", "start_scan"), false, Omit::scan},  // states come first
      {"cancel_scan", json::object(), not_managed("state", "cancel_scan"), false, Omit::scan},
      {"set_paused", json::object(), missing("paused", "set_paused")},
      {"set_paused", {{"paused", 1}}, invalid("paused", "set_paused"), true},
      {"set_paused", {{"paused", "true"}}, invalid("paused", "set_paused"), true},
      {"is_scanning", json::object(), not_managed("state", "is_scanning"), false, Omit::scan},
      {"scan_heartbeat", json::object(), not_managed("hb", "scan_heartbeat"), false, Omit::hb},
      {"smoke_done", json::object(), missing("stats", "smoke_done")},
      {"list_children", json::object(), missing("epoch", "list_children")},
      {"list_children", {{"idx", "x"}}, missing("epoch", "list_children")},  // first failure wins
      {"list_children", {{"epoch", -1}, {"idx", 0}}, invalid("epoch", "list_children"), true},
      {"list_children", {{"epoch", 1.0}, {"idx", 0}}, invalid("epoch", "list_children"), true},
      {"list_children", {{"epoch", "1"}, {"idx", 0}}, invalid("epoch", "list_children"), true},
      {"list_children", {{"epoch", 1}}, missing("idx", "list_children")},
      {"list_children", big_idx, invalid("idx", "list_children"), true},
      {"list_children", {{"epoch", 1}, {"idx", -1}}, invalid("idx", "list_children"), true},
      {"list_children", {{"epoch", 1}, {"idx", 0}, {"cap", 5.5}}, invalid("cap", "list_children"), true},
      {"list_children", {{"epoch", 1}, {"idx", 0}, {"cap", -1}}, invalid("cap", "list_children"), true},
      {"list_children", {{"epoch", 1}, {"idx", 0}, {"cap", 4294967296}}, invalid("cap", "list_children"), true},
      {"list_children", {{"epoch", 1}, {"idx", 0}}, "尚无扫描树（未开始扫描）"},
      {"list_children", {{"epoch", 1}, {"idx", 0}, {"cap", nullptr}}, "尚无扫描树（未开始扫描）"},
      {"list_children", {{"epoch", 1}, {"idx", 0}, {"cap", 0}}, "尚无扫描树（未开始扫描）"},
      {"list_children", {{"epoch", 1}, {"idx", 0}}, not_managed("treeState", "list_children"), false, Omit::tree},
      {"list_children", {{"epoch", 1}}, missing("idx", "list_children"), false, Omit::tree},  // arguments first
      {"export_scan_report", {{"epoch", 1}}, missing("lang", "export_scan_report")},
      {"export_scan_report", {{"lang", "en"}}, missing("epoch", "export_scan_report")},
      {"export_scan_report", {{"epoch", 1}, {"lang", "en"}}, "无法定位文档目录: unknown path"},
      {"export_scan_report", {{"epoch", 1}, {"lang", "en"}}, not_managed("treeState", "export_scan_report"), false,
       Omit::tree},
      {"open_explorer", json::object(), missing("path", "open_explorer")},
      {"open_explorer", {{"path", nullptr}}, invalid("path", "open_explorer"), true},
      {"open_explorer", {{"path", "/"}, {"epoch", "1"}, {"idx", 0}}, invalid("epoch", "open_explorer"), true},
      {"open_explorer", {{"path", "/"}, {"epoch", 1}, {"idx", -1}}, invalid("idx", "open_explorer"), true},
      {"open_explorer", {{"path", "/"}, {"epoch", 1}, {"idx", 0}, {"raw", 5}}, invalid("raw", "open_explorer"), true},
      {"open_explorer", {{"path", "/"}, {"epoch", 1}, {"idx", 0}}, not_managed("treeState", "open_explorer"), false,
       Omit::tree},
      {"start_scan", {{"path", "/"}, {"epoch", 1}, {"idx", 1.5}}, invalid("idx", "start_scan"), true},
      {"start_scan", {{"path", "/"}, {"epoch", 1}, {"idx", 0}, {"raw", false}}, invalid("raw", "start_scan"), true},
      {"debug_log", {{"msg", 1}}, invalid("msg", "debug_log"), true},
      {"is_smoke_mode", json::object(), not_managed("smoke", "is_smoke_mode"), false, Omit::smoke},
      {"tray_menu_action", json::object(), missing("action", "tray_menu_action")},
      {"resize_tray_menu", {{"width", "1"}, {"height", 2}}, invalid("width", "resize_tray_menu"), true},
      {"resize_tray_menu", {{"width", 1}}, missing("height", "resize_tray_menu")},
  };
  for (const Case& c : cases) {
    // A new application for each row keeps the recorded operations of one case out of the next.
    auto app = app_without(c.omit);
    Outcome o = call(app, c.cmd, c.args, c.raw);
    const std::string label = std::string(c.cmd) + " " + c.args.dump();
    // These three are assertions rather than expectations because the checks below dereference
    // o.err, which must hold a value by then.
    ASSERT_TRUE(o.handled) << label;
    ASSERT_FALSE(o.ok) << label << " answered " << *o.ok;
    ASSERT_TRUE(o.err) << label;
    if (c.prefix) {
      // Searching backwards from position 0 can match only at the start, so this is a starts-with
      // test; the size check after it demands that some reason follows the prefix.
      EXPECT_EQ(o.err->rfind(c.error, 0), 0u) << label << " gave " << *o.err;
      EXPECT_GT(o.err->size(), c.error.size()) << label << ": the reader's reason follows";
    } else {
      EXPECT_EQ(*o.err, c.error) << label;
    }
    EXPECT_TRUE(app->ops().empty()) << label << ": a refused call runs nothing";
  }
}

TEST(Dispatch, AnswersOfTheSimpleCommands) {
  auto app = app_without(Omit::none);
  struct Case {
    const char* cmd;
    json args;
    const char* result;
  };
  // Results are compared as JSON text, so a command with nothing to return answers null. Keys a
  // command does not know, such as ignored and extra, are accepted. The application's log and
  // executable folders are unset here. All rows share one application, so a row added here sees
  // the effects of those before it.
  const Case cases[] = {
      {"is_scanning", json::object(), "false"},
      {"is_smoke_mode", {{"ignored", true}}, "false"},
      {"cancel_scan", {{"extra", 1}}, "null"},
      {"set_paused", {{"paused", true}}, "null"},
      {"scan_heartbeat", json::object(), "null"},
      {"load_user_rules", json::object(), "[]"},
      {"open_log_dir", json::object(), "false"},
      {"debug_log", {{"msg", "hello"}}, "null"},
      {"open_explorer", {{"path", ""}}, "null"},
  };
  for (const Case& c : cases) {
    Outcome o = call(app, c.cmd, c.args);
    ASSERT_TRUE(o.handled && o.ok) << c.cmd << " " << o.err.value_or("");
    EXPECT_EQ(*o.ok, c.result) << c.cmd;
  }
  // Flipping the flag after the earlier false answer shows that the command reads the state on
  // each call.
  app->st<commands::SmokeMode>().flag->store(true);
  EXPECT_EQ(call(app, "is_smoke_mode", json::object()).ok, "true");
}

TEST(Dispatch, TrayCommandsUseTheCallingWindow) {
  auto app = app_without(Omit::none);
  auto tray = app->add_window("tray-menu");
  Outcome o = call(app, "resize_tray_menu", {{"width", 210}, {"height", 101.5}}, false, tray);
  EXPECT_EQ(o.ok, "null");
  // FakeApp records the resize before it returns this error, so the failed call still appears in
  // the operations checked at the end. The error text must reach the caller unchanged.
  app->resize_error = "window gone";
  o = call(app, "resize_tray_menu", {{"width", 1}, {"height", 2}}, false, tray);
  EXPECT_EQ(o.err, "window gone");
  o = call(app, "tray_menu_action", {{"action", "Quit"}}, false, tray);
  EXPECT_EQ(o.ok, "null");
  // The whole list is compared, so order and absence count too: the integer width 210 arrives as
  // the double 210.0, and the Quit action leaves a hide of the calling window but no exit entry.
  EXPECT_EQ(app->ops(), (std::vector<std::string>{"resize tray-menu 210.0x101.5", "resize tray-menu 1.0x2.0",
                                                  "hide tray-menu"}));
}

TEST(Dispatch, ListDrivesAnswersFromAWorker) {
  auto app = app_without(Omit::none);
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> answer;
  // Both callbacks fill the same variable under the lock, so a refusal ends the wait at once
  // instead of running into the time limit. Its error prefix is not valid JSON, so the parse below
  // then throws and fails the test.
  commands::Responder r{[&](std::string v) {
                          std::lock_guard lk(mu);
                          answer = std::move(v);
                          cv.notify_all();
                        },
                        [&](std::string e) {
                          std::lock_guard lk(mu);
                          answer = "error: " + e;
                          cv.notify_all();
                        }};
  ASSERT_TRUE(commands::dispatch(app, nullptr, "list_drives", json::object(), false, r));
  // The lock is taken only after dispatch has returned; held earlier, it would deadlock if a
  // callback ran on this thread. An answer that arrives before the wait is not lost, because the
  // predicate is checked first.
  std::unique_lock lk(mu);
  ASSERT_TRUE(cv.wait_for(lk, 30s, [&] { return answer.has_value(); }));
  json drives = json::parse(*answer);
  ASSERT_TRUE(drives.is_array()) << *answer;
  // An empty array passes, since the drives found depend on the machine; only the keys of the
  // entries present are checked.
  for (const auto& d : drives) {
    EXPECT_TRUE(d.contains("letter") && d.contains("kind") && d.contains("label") && d.contains("total") &&
                d.contains("free"))
        << d.dump();
  }
}

}  // namespace
}  // namespace orv::testing
