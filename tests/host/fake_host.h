/*
 * Keeps one ordered log of window operations for a test to compare. FakeHost hands the same OpLog
 * to each window it makes, so the order of operations across several windows shows too. A window's
 * setters go through op, which logs the name first and then either refuses it or changes the
 * fake's own fields; the questions that can fail do the same by hand. LogCapture stands apart from
 * these: it starts the real logger once for the process and reads its file back.
 */
#pragma once
// A display-free stand-in for the host's windows and services: records every window operation
// and fails the ones a test names.
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/window_api.h"
#include "ks_kit/logging.h"

namespace orv::testing {

struct OpLog {
  std::mutex mu;
  std::vector<std::string> ops;
  void add(std::string s) {
    std::lock_guard<std::mutex> lk(mu);
    ops.push_back(std::move(s));
  }
  // Copies the operations and leaves them in the log, so a later call returns the earlier ones
  // again.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lk(mu);
    return ops;
  }
};

class FakeWindow : public host::HostWindow {
 public:
  FakeWindow(std::string label, std::shared_ptr<OpLog> log) : label_(std::move(label)), log_(std::move(log)) {}

  // For setters a name matches with or without its arguments: "set_always_on_top" fails both
  // settings, "set_always_on_top(true)" only that one.
  std::set<std::string> failing;  // operation names that fail
  bool on_top = false;
  bool visible = false;
  bool skip_taskbar = false;
  bool settled = true;
  host::PhysSize size{210, 101};
  host::PhysPos pos{0, 0};
  double scale = 1;
  std::optional<host::MonitorInfo> monitor;

  std::string label() const override { return label_; }
  host::OpError hide() override { return op("hide", [&] { visible = false; }); }
  host::OpError show() override { return op("show", [&] { visible = true; }); }
  host::OpError unminimize() override { return op("unminimize", [] {}); }
  host::OpError set_focus(std::uint32_t) override { return op("set_focus", [] {}); }
  host::OpResult<bool> is_always_on_top() override {
    log_->add("is_always_on_top");
    if (failing.count("is_always_on_top")) return host::OpResult<bool>::fail("no answer");
    return host::OpResult<bool>::ok(on_top);
  }
  host::OpError set_always_on_top(bool on) override {
    return op(on ? "set_always_on_top(true)" : "set_always_on_top(false)", [&] { on_top = on; });
  }
  host::OpError set_skip_taskbar(bool s) override {
    return op(s ? "set_skip_taskbar(true)" : "set_skip_taskbar(false)", [&] { skip_taskbar = s; });
  }
  // Neither logged nor open to failure, so these questions leave no trace in a compared log;
  // current_monitor is the same.
  host::OpResult<bool> is_visible() override { return host::OpResult<bool>::ok(visible); }
  host::OpResult<host::PhysSize> outer_size() override {
    log_->add("outer_size");
    if (failing.count("outer_size")) return host::OpResult<host::PhysSize>::fail("size unknown");
    return host::OpResult<host::PhysSize>::ok(size);
  }
  host::OpResult<host::PhysPos> outer_position() override {
    log_->add("outer_position");
    if (failing.count("outer_position")) return host::OpResult<host::PhysPos>::fail("position unknown");
    return host::OpResult<host::PhysPos>::ok(pos);
  }
  host::OpResult<double> scale_factor() override {
    log_->add("scale_factor");
    if (failing.count("scale_factor")) return host::OpResult<double>::fail("scale unknown");
    return host::OpResult<double>::ok(scale);
  }
  host::OpResult<std::optional<host::MonitorInfo>> current_monitor() override {
    return host::OpResult<std::optional<host::MonitorInfo>>::ok(monitor);
  }
  // Only the request is logged. The size field stays as it was, so outer_size keeps answering what
  // the test put there, while set_position does move pos.
  host::OpError set_size(double w, double h) override {
    return op("set_size(" + num(w) + "," + num(h) + ")", [] {});
  }
  host::OpError set_position(int x, int y) override {
    return op("set_position(" + std::to_string(x) + "," + std::to_string(y) + ")", [&] { pos = {double(x), double(y)}; });
  }
  host::OpError eval(const std::string& script) override { return op("eval:" + script, [] {}); }
  host::OpError destroy() override;
  bool page_settled() override { return settled; }

  // Runs only when destroy succeeds. The window does not take itself out of FakeHost::windows, so
  // a test that needs this has to call remove from here.
  std::function<void()> on_destroy;

 private:
  // A stream writes 210.0 as "210", where std::to_string would give "210.000000", so logged sizes
  // stay short to compare.
  static std::string num(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
  }
  // Logs before it checks for failure, so refused operations show in the log as well. For
  // "set_size(210,101)" the base is "set_size" and the refusal reads "set_size failed"; apply is
  // then skipped and the window keeps its old state.
  template <class F>
  host::OpError op(const std::string& name, F&& apply) {
    log_->add(name);
    auto base = name.substr(0, name.find('('));
    if (failing.count(base) || failing.count(name)) return base + " failed";
    apply();
    return std::nullopt;
  }
  std::string label_;
  std::shared_ptr<OpLog> log_;
};

class FakeHost : public host::HostServices {
 public:
  std::shared_ptr<OpLog> log = std::make_shared<OpLog>();
  // Guards windows and created. The plain fields below are read without it, so set them before
  // other threads use the host.
  std::mutex mu;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows;
  std::optional<host::PhysPos> cursor = host::PhysPos{100, 100};
  std::optional<host::MonitorInfo> monitor = host::MonitorInfo{0, 0, 1920, 1080, 1};
  bool ui_thread = false;
  std::string create_error;
  std::atomic<int> creates{0};
  std::vector<host::WindowConfig> created;  // every create_window call's settings

  // Replaces a window of the same label in the map; the old one lives on for whoever still holds
  // it. Windows added directly do not count in creates or created.
  std::shared_ptr<FakeWindow> add(const std::string& label) {
    auto w = std::make_shared<FakeWindow>(label, log);
    std::lock_guard<std::mutex> lk(mu);
    windows[label] = w;
    return w;
  }
  void remove(const std::string& label) {
    std::lock_guard<std::mutex> lk(mu);
    windows.erase(label);
  }
  std::shared_ptr<host::HostWindow> find_window(std::string_view label) override {
    std::lock_guard<std::mutex> lk(mu);
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second;
  }
  host::OpResult<host::PhysPos> cursor_position() override {
    if (!cursor) return host::OpResult<host::PhysPos>::fail("no pointer");
    return host::OpResult<host::PhysPos>::ok(*cursor);
  }
  host::OpResult<std::optional<host::MonitorInfo>> monitor_from_point(double, double) override {
    return host::OpResult<std::optional<host::MonitorInfo>>::ok(monitor);
  }
  host::OpResult<std::shared_ptr<host::HostWindow>> create_window(const host::WindowConfig& cfg) override {
    using R = host::OpResult<std::shared_ptr<host::HostWindow>>;
    // Attempts are counted and their settings kept before any refusal, so failed calls can be
    // checked too.
    ++creates;
    {
      // The lock ends with this block because find_window and add take mu themselves, and locking
      // a std::mutex twice from one thread is undefined.
      std::lock_guard<std::mutex> lk(mu);
      created.push_back(cfg);
    }
    if (!create_error.empty()) return R::fail(create_error);
    if (find_window(cfg.label)) return R::fail("a window with the label `" + cfg.label + "` already exists");
    return R::ok(add(cfg.label));
  }
  std::uint32_t current_event_time() override { return 0; }
  bool on_ui_thread() const override { return ui_thread; }
};

inline host::OpError FakeWindow::destroy() {
  log_->add("destroy");
  if (failing.count("destroy")) return std::string("destroy failed");
  if (on_destroy) on_destroy();
  return std::nullopt;
}

// Logging into a temp folder, and the lines written since the last call.
class LogCapture {
 public:
  LogCapture() {
    // A function-local static, so the folder and the logger are set up once however many captures
    // a process makes; they share one file, and skip_ hides what was there before.
    static std::string dir = [] {
      char tmpl[] = "/tmp/orv-kit-log-XXXXXX";
      std::string d = ::mkdtemp(tmpl);
      logging::init(d, "orvane", "orv_app=info,frontend=info");
      return d;
    }();
    (void)dir;
    skip_ = read_all().size();
  }
  // Returns what follows the lines present at construction. skip_ does not move, so a second call
  // returns the same lines again plus newer ones. The min keeps the start within range when the
  // current file holds fewer lines than were skipped.
  std::vector<std::string> lines() {
    auto all = read_all();
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(skip_, all.size())), all.end());
  }

 private:
  std::vector<std::string> read_all() {
    logging::flush();
    std::vector<std::string> out;
    auto f = logging::current_log_file();
    if (!f) return out;
    std::ifstream in(*f);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  std::size_t skip_ = 0;
};

}  // namespace orv::testing
