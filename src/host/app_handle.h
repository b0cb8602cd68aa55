#pragma once
// The application as the command layer sees it. The GTK host implements these interfaces;
// tests implement them with fakes, so every command runs without a display.
//
// Threads: emit, request_exit, exit_immediately, state lookups and now() may be called from any
// thread and never block on the UI thread. window(), show_and_focus(), resize_tray_menu() and the
// launcher are called on the UI thread only.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>

#include <nlohmann/json.hpp>

namespace orv::host {

// A window of the application, found by its label. Operations answer nothing on success or the
// host's own error text.
class WindowRef {
 public:
  virtual ~WindowRef() = default;
  virtual std::string label() const = 0;
  virtual std::optional<std::string> hide() = 0;
};

// Starts the desktop's file manager. Neither call waits for it; neither ever opens or runs the
// item itself.
class Launcher {
 public:
  virtual ~Launcher() = default;
  // Shows the folder that holds the existing item `path`, with the item selected.
  virtual void reveal_item(const std::string& path) = 0;
  // Opens the file manager on the folder `path`; true when it was started.
  virtual bool open_folder(const std::string& path) = 0;
};

// A resolved folder, or the resolver's error text (e.g. "unknown path").
struct FolderResult {
  std::optional<std::string> path;
  std::string error;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends the event to the pages of all windows. Failures are dropped.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;

  // Asks the event loop to end the program with `code` (run-event hooks, log flush, _exit).
  virtual void request_exit(int code) = 0;

  // Ends the process at once with `code`: flushes the log and stdout, then _exit. No hooks run.
  [[noreturn]] virtual void exit_immediately(int code) = 0;

  // The window with this label, or nullptr.
  virtual std::shared_ptr<WindowRef> window(std::string_view label) = 0;

  // Shows, restores and focuses the window with this label (the kit's show_and_focus).
  virtual void show_and_focus(std::string_view label) = 0;

  // The tray pop-up's fit command, carried out on the calling window: nothing, or the error text.
  virtual std::optional<std::string> resize_tray_menu(WindowRef& caller, double width, double height) = 0;

  // Managed states, keyed by type. nullptr when the type was never registered.
  virtual std::shared_ptr<void> find_state(std::type_index type) const = 0;
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(find_state(std::type_index(typeid(T))));
  }

  // The user's Documents folder (never created here).
  virtual FolderResult documents_dir() = 0;
  // The log folder handed to logging, or nothing before logging was initialised.
  virtual std::optional<std::string> log_dir() = 0;
  // The folder of the running executable, or nothing.
  virtual std::optional<std::string> exe_dir() = 0;

  // Wall clock.
  virtual std::chrono::system_clock::time_point now() = 0;

  virtual Launcher& launcher() = 0;
};

}  // namespace orv::host
