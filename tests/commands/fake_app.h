#pragma once
// A FakeApp for the command tests: records emits, exit requests, window and launcher calls;
// holds a managed-state registry; folders and the clock are set by the test.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <typeindex>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/log.h"
#include "commands/states.h"
#include "host/app_handle.h"

namespace orv::testing {

using namespace std::chrono_literals;

struct Emit {
  std::string event;
  nlohmann::json payload;
};

// Thread-safe record of everything the commands asked of the application.
class FakeApp : public host::AppHandle {
 public:
  // ---- AppHandle ----
  void emit(std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard lk(mu_);
    emits_.push_back({std::string(event), payload});
    ops_.push_back("emit " + std::string(event));
    cv_.notify_all();
  }
  void request_exit(int code) override {
    std::lock_guard lk(mu_);
    exits_.push_back(code);
    ops_.push_back("exit " + std::to_string(code));
    cv_.notify_all();
  }
  [[noreturn]] void exit_immediately(int code) override {
    std::fflush(stdout);
    _exit(code);
  }
  std::shared_ptr<host::WindowRef> window(std::string_view label) override {
    std::lock_guard lk(mu_);
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }
  void show_and_focus(std::string_view label) override { record("show_and_focus " + std::string(label)); }
  std::optional<std::string> resize_tray_menu(host::WindowRef& caller, double w, double h) override {
    record("resize " + caller.label() + " " + nlohmann::json(w).dump() + "x" + nlohmann::json(h).dump());
    return resize_error;
  }
  std::shared_ptr<void> find_state(std::type_index type) const override {
    auto it = states_.find(type);
    return it == states_.end() ? nullptr : it->second;
  }
  host::FolderResult documents_dir() override { return documents; }
  std::optional<std::string> log_dir() override { return log_folder; }
  std::optional<std::string> exe_dir() override { return exe_folder; }
  std::chrono::system_clock::time_point now() override {
    return fixed_now ? *fixed_now : std::chrono::system_clock::now();
  }
  host::Launcher& launcher() override { return launcher_; }

  // ---- set-up ----
  template <class T>
  std::shared_ptr<T> manage(std::shared_ptr<T> s = std::make_shared<T>()) {
    states_[std::type_index(typeid(T))] = s;
    return s;
  }
  // Registers the six states the shell registers.
  void manage_all() {
    manage<commands::ScanState>();
    manage<commands::EpochState>();
    manage<commands::SmokeMode>();
    manage<commands::TreeState>();
    manage<commands::HeartbeatState>();
    manage<commands::ExitAfterScan>();
  }
  template <class T>
  T& st() {
    return *state<T>();
  }

  class Window : public host::WindowRef {
   public:
    Window(FakeApp& app, std::string label) : app_(app), label_(std::move(label)) {}
    std::string label() const override { return label_; }
    std::optional<std::string> hide() override {
      app_.record("hide " + label_);
      return hide_error;
    }
    std::optional<std::string> hide_error;

   private:
    FakeApp& app_;
    std::string label_;
  };
  std::shared_ptr<Window> add_window(const std::string& label) {
    auto w = std::make_shared<Window>(*this, label);
    std::lock_guard lk(mu_);
    windows_[label] = w;
    return w;
  }

  class RecordingLauncher : public host::Launcher {
   public:
    explicit RecordingLauncher(FakeApp& app) : app_(app) {}
    void reveal_item(const std::string& path) override { app_.record("reveal " + path); }
    bool open_folder(const std::string& path) override {
      app_.record("open " + path);
      return open_result;
    }
    bool open_result = true;

   private:
    FakeApp& app_;
  };

  // ---- what happened ----
  std::vector<Emit> emits() const {
    std::lock_guard lk(mu_);
    return emits_;
  }
  std::vector<int> exits() const {
    std::lock_guard lk(mu_);
    return exits_;
  }
  std::vector<std::string> ops() const {
    std::lock_guard lk(mu_);
    return ops_;
  }
  // Waits (hang guard only) until `pred(emits)` holds.
  bool wait_emits(const std::function<bool(const std::vector<Emit>&)>& pred,
                  std::chrono::milliseconds limit = 20s) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return pred(emits_); });
  }
  bool wait_exit(std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return !exits_.empty(); });
  }
  void record(std::string op) {
    std::lock_guard lk(mu_);
    ops_.push_back(std::move(op));
  }

  host::FolderResult documents{std::nullopt, "unknown path"};
  std::optional<std::string> log_folder;
  std::optional<std::string> exe_folder;
  std::optional<std::chrono::system_clock::time_point> fixed_now;
  std::optional<std::string> resize_error;
  RecordingLauncher& recording_launcher() { return launcher_; }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Emit> emits_;
  std::vector<int> exits_;
  std::vector<std::string> ops_;
  std::map<std::string, std::shared_ptr<Window>> windows_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  RecordingLauncher launcher_{*this};
};

// Captures the command layer's log lines (installed for the whole test process).
class LogCapture : public commands::LogSink {
 public:
  static LogCapture& instance() {
    static LogCapture* c = [] {
      auto* cap = new LogCapture;  // never destroyed: detached threads may still log at exit
      commands::set_log_sink(cap);
      return cap;
    }();
    return *c;
  }
  void line(int level, std::string_view target, std::string_view msg) override {
    std::lock_guard lk(mu_);
    lines_.push_back({level, std::string(target), std::string(msg)});
    cv_.notify_all();
  }
  struct Line {
    int level;
    std::string target;
    std::string msg;
  };
  std::vector<Line> lines() const {
    std::lock_guard lk(mu_);
    return lines_;
  }
  std::vector<std::string> messages(std::string_view target = "orv_app::commands") const {
    std::vector<std::string> out;
    for (const auto& l : lines())
      if (l.target == target) out.push_back(l.msg);
    return out;
  }
  bool wait_for(const std::string& msg, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] {
      for (const auto& l : lines_)
        if (l.msg == msg) return true;
      return false;
    });
  }
  void clear() {
    std::lock_guard lk(mu_);
    lines_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Line> lines_;
};

// A temp folder removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orv-cmd-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
  void file(const std::string& rel, size_t size) const {
    std::filesystem::create_directories(std::filesystem::path(*this / rel).parent_path());
    FILE* f = std::fopen((*this / rel).c_str(), "wb");
    if (size) {
      std::string bytes(size, 'x');
      std::fwrite(bytes.data(), 1, size, f);
    }
    std::fclose(f);
  }
  void dir(const std::string& rel) const { std::filesystem::create_directories(*this / rel); }

 private:
  std::string path_;
};

// Death tests that run in a fresh process, which runs the test again from its start: no threads
// are left over from other tests there (so the child may start threads of its own) and no
// process-wide state either. What the child writes goes to `dir`, a folder that the parent makes
// and hands down in the environment.
class InChildTest : public ::testing::Test {
 protected:
  static constexpr const char* kVar = "ORV_CHILD_TEST_DIR";
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (const char* given = std::getenv(kVar)) {
      dir = given;
      return;
    }
    owned = std::make_unique<TempDir>();
    dir = owned->path();
    ::setenv(kVar, dir.c_str(), 1);
  }
  void TearDown() override {
    if (owned) ::unsetenv(kVar);
  }
  std::string dir;
  std::unique_ptr<TempDir> owned;
};

// Sends this process's standard output to the file `path` from here on.
inline void stdout_to(const std::string& path) {
  std::fflush(stdout);  // what the test program printed before goes where it was meant to
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ::dup2(fd, STDOUT_FILENO);
  ::close(fd);
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace orv::testing
