// The application: the event loop, posting to the UI thread, the exit path and the services
// the program asks of the host.
#include "host/app_window.h"

#include "platform/exe_path.h"
#include "platform/user_dirs.h"

namespace orv::host {

namespace {
// Until the program hands one over: a launcher that starts nothing.
class NoLauncher final : public Launcher {
 public:
  void reveal_item(const std::string&) override {}
  bool open_folder(const std::string&) override { return false; }
};

}  // namespace

// The launcher is set here so that launcher(), which dereferences it unchecked, has an object from
// the start; set_launcher keeps this true by ignoring null.
App::App() : impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  impl_->launcher = std::make_unique<NoLauncher>();
}

void App::set_launcher(std::unique_ptr<Launcher> launcher) {
  if (launcher) impl_->launcher = std::move(launcher);
}
App::~App() = default;

// Queues the start-up work as an idle callback before entering gtk_main, so windows, setup hook
// and page loads happen in that order inside the running loop. The callback gets a bare pointer to
// Impl, which stays valid because this function never returns: it ends in leave().
void App::run(std::function<void(App&, const RunEvent&)> run_event_hook) {
  Impl& im = *impl_;
  im.run_hook = std::move(run_event_hook);
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* impl = static_cast<App::Impl*>(data);
        for (const auto& cfg : impl->config.windows) {
          auto r = impl->create_window_on_main(cfg);
          if (!r) {
            std::fprintf(stderr, "Failed to setup app: %s\n", r.error.c_str());
            // One window that cannot be created ends the process with 101, before the setup hook
            // has run.
            impl->leave(101);
          }
        }
        if (impl->plan->setup) {
          std::optional<std::string> err;
          try {
            // The hook can fail in two ways, by returning a text or by throwing a std::exception;
            // both end up in err and leave with 101.
            err = impl->plan->setup(*impl->self);
          } catch (const std::exception& e) {
            err = e.what();
          }
          if (err) {
            std::string text = "Failed to setup app: " + *err;
            impl->report("panic: " + text);
            std::fprintf(stderr, "%s\n", text.c_str());
            impl->leave(101);
          }
        }
        // Pages start loading only now, so the setup hook (logging) comes before any page event.
        impl->loads_deferred = false;
        // The windows are copied under the lock and loaded after it is released, so load_now may
        // itself take mu. The shared pointers keep each window alive meanwhile.
        std::vector<std::shared_ptr<GtkWin>> all;
        {
          std::lock_guard<std::mutex> lk(impl->mu);
          for (auto& [label, w] : impl->windows) all.push_back(w);
        }
        for (auto& w : all) w->load_now();
        // Removes the idle source; otherwise GTK would call it again and create the windows twice.
        return G_SOURCE_REMOVE;
      },
      &im);
  im.loop_state.store(kLoopRunning);
  gtk_main();
  im.loop_state.store(kLoopEnded);
  // Reached once gtk_main has returned. The hook sees Exit before leave() ends the process with
  // the stored code.
  im.run_event(RunEvent{RunEvent::Kind::Exit, std::nullopt});
  im.leave(im.exit_code);
}

// On the UI thread fn has already finished when this returns; from other threads it is handed to
// Impl::post and may run later, so what it captures must outlive the call.
bool App::post(std::function<void()> fn) {
  if (impl_->on_main()) {
    fn();
    return true;
  }
  return impl_->post(std::move(fn));
}

void App::exit(std::optional<int> code) { impl_->request_exit(code); }

// The guard is given up before the spawn: a new process that still found it held would hand over
// to this one and end. A failed spawn is only reported, and this process exits with 0 either way.
void App::restart() {
  Impl& im = *impl_;
  im.guard.release();  // also stops serving its socket
  // Not /proc/self/exe now: once an update has replaced the file it names the old, deleted one.
  const auto& exe = im.exe_at_start;
  // The pointers borrow from prog and im.args, which both outlive the spawn call. Element 0 is
  // replaced by the program path and the list ends in null: arguments {"a", "--x"} become {path,
  // "--x", null}.
  std::vector<char*> argv;
  std::string prog = exe ? *exe : (im.args.empty() ? std::string("orvane") : im.args[0]);
  argv.push_back(prog.data());
  for (std::size_t i = 1; i < im.args.size(); ++i) argv.push_back(im.args[i].data());
  argv.push_back(nullptr);
  GError* err = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &err)) {
    im.report(std::string("restart failed: ") + (err ? err->message : "spawn error"));
    if (err) g_error_free(err);
  }
  exit(0);
}

const AppConfig& App::config() const { return impl_->config; }

void App::set_log_dir(std::string dir) {
  std::lock_guard<std::mutex> lk(impl_->log_mu);
  impl_->log_dir = std::move(dir);
}


void App::request_exit(int code) { impl_->request_exit(code); }

void App::exit_immediately(int code) { impl_->leave(code); }

std::shared_ptr<WindowRef> App::window(std::string_view label) { return impl_->lookup(label); }

// Does nothing until set_focus_impl has installed a hook.
void App::show_and_focus(std::string_view label) {
  if (impl_->focus_impl) impl_->focus_impl(*this, label);
}

// Returns an error text, also when the caller is a WindowRef of some other kind than HostWindow.
// Past the checks, the hook's answer is passed on unchanged.
std::optional<std::string> App::resize_tray_menu(WindowRef& caller, double width, double height) {
  auto* hw = dynamic_cast<HostWindow*>(&caller);
  if (!hw) return std::string("not a window of this host");
  if (!impl_->resize_impl) return std::string("resize_tray_menu is not available");
  return impl_->resize_impl(*this, *hw, width, height);
}

// Null when no state of that type was registered. The pointer is untyped, so the caller must cast
// it back to the very type it asked for.
std::shared_ptr<void> App::find_state(std::type_index type) const {
  auto it = impl_->plan->states.find(type);
  return it == impl_->plan->states.end() ? nullptr : it->second;
}

// Looked up anew on every call: a user-dirs.dirs written while the program runs counts at once.
FolderResult App::documents_dir() {
  platform::FolderLookup d = platform::documents_folder(platform::user_folders_from_environment());
  return FolderResult{std::move(d.path), std::move(d.error)};
}

// Returns a copy made under log_mu, so a set_log_dir on another thread cannot change the text
// while the caller reads it.
std::optional<std::string> App::log_dir() {
  std::lock_guard<std::mutex> lk(impl_->log_mu);
  return impl_->log_dir;
}

std::optional<std::string> App::exe_dir() { return platform::exe_dir(); }

std::chrono::system_clock::time_point App::now() { return std::chrono::system_clock::now(); }

Launcher& App::launcher() { return *impl_->launcher; }

std::shared_ptr<HostWindow> App::find_window(std::string_view label) { return impl_->lookup(label); }

OpResult<PhysPos> App::cursor_position() {
  auto r = impl_->call_sync<OpResult<PhysPos>>([this]() {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return OpResult<PhysPos>::fail("no display");
    GdkDevice* p = gdk_seat_get_pointer(gdk_display_get_default_seat(d));
    if (!p) return OpResult<PhysPos>::fail("no pointer device");
    int x = 0, y = 0;
    gdk_device_get_position(p, nullptr, &x, &y);
    // GDK reports logical pixels and callers get physical ones: at scale 2, (100, 50) becomes
    // (200, 100).
    double s = impl_->global_scale();
    return OpResult<PhysPos>::ok(PhysPos{x * s, y * s});
  });
  // An empty r means the call never ran on the UI thread, unlike a failure returned from inside
  // it.
  return r ? *r : OpResult<PhysPos>::fail("the event loop is not running");
}

OpResult<std::optional<MonitorInfo>> App::monitor_from_point(double x, double y) {
  using R = OpResult<std::optional<MonitorInfo>>;
  auto r = impl_->call_sync<R>([this, x, y]() -> R {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return R::fail("no display");
    double s = impl_->global_scale();
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
      MonitorInfo m = Impl::monitor_info(gdk_display_get_monitor(d, i));
      // Left and top edges belong to the monitor, right and bottom ones do not: with x 0 and width
      // 1920, 1919.5 is inside and 1920 falls to the neighbour.
      if (x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height) return R::ok(m);
    }
    // For a point outside every rectangle GDK picks a nearby monitor. It expects logical pixels,
    // hence the division: at scale 2, 300 becomes 150.
    GdkMonitor* m = gdk_display_get_monitor_at_point(d, static_cast<int>(x / s), static_cast<int>(y / s));
    if (!m) return R::ok(std::nullopt);
    return R::ok(Impl::monitor_info(m));
  });
  return r ? *r : R::fail("the event loop is not running");
}

OpResult<std::shared_ptr<HostWindow>> App::create_window(const WindowConfig& cfg) {
  using R = OpResult<std::shared_ptr<HostWindow>>;
  auto r = impl_->call_sync<R>([this, cfg]() { return impl_->create_window_on_main(cfg); });
  return r ? *r : R::fail("the event loop is not running");
}

// event_time is read without a lock, so other threads get 0 instead of touching it.
std::uint32_t App::current_event_time() { return impl_->on_main() ? impl_->event_time : 0; }

bool App::on_ui_thread() const { return impl_->on_main(); }

void App::set_focus_impl(std::function<void(App&, std::string_view)> f) { impl_->focus_impl = std::move(f); }

void App::set_resize_tray_impl(std::function<std::optional<std::string>(App&, HostWindow&, double, double)> f) {
  impl_->resize_impl = std::move(f);
}

}  // namespace orv::host
