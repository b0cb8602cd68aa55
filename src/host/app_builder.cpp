// The application builder: plugins, states and hooks, then start-up (single-instance guard,
// display, web context).
#include "host/app_callbacks.h"
#include "platform/exe_path.h"

namespace orv::host {

// The plan is shared, not copied: the setters write into it, and build() hands the same object to
// App::Impl. The hooks therefore outlive the builder, and a setter called after build() still
// changes what the running application sees.
AppBuilder::AppBuilder() : plan_(std::make_shared<Plan>()) {}

// The flag is kept apart from the callback, so an empty callback still turns the guard on; a
// second launch then hands over and simply goes unanswered by the program.
AppBuilder& AppBuilder::single_instance(std::function<void(App&, const HandOff&)> cb) {
  plan_->single_instance = true;
  plan_->on_second_launch = std::move(cb);
  return *this;
}
AppBuilder& AppBuilder::opener() {
  plan_->opener = true;
  return *this;
}
AppBuilder& AppBuilder::setup(std::function<std::optional<std::string>(App&)> hook) {
  plan_->setup = std::move(hook);
  return *this;
}
// One entry per group: registering a group again replaces its earlier operations.
AppBuilder& AppBuilder::plugin_ops(std::string group, PluginOps ops) {
  plan_->plugin_ops[std::move(group)] = std::move(ops);
  return *this;
}
AppBuilder& AppBuilder::process() {
  plan_->process = true;
  return *this;
}
// Keyed by type, one value each. emplace keeps the first value and reports a duplicate through its
// bool, which ends the process with 101 rather than leaving two owners to disagree about which
// state is live.
AppBuilder& AppBuilder::manage_any(std::type_index type, const char* name, std::shared_ptr<void> value) {
  if (!plan_->states.emplace(type, std::move(value)).second) {
    std::fprintf(stderr, "state already managed for type %s\n", name);
    // _exit runs no stdio clean-up, so the message is flushed by hand first.
    std::fflush(stderr);
    ::_exit(101);
  }
  return *this;
}
AppBuilder& AppBuilder::invoke_handler(std::function<bool(Invocation&)> handler) {
  plan_->invoke = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::on_window_event(std::function<void(App&, HostWindow&, WindowEvent&)> hook) {
  plan_->window_event = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::on_page_load(std::function<void(App&, HostWindow&, PageLoad)> hook) {
  plan_->page_load = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::on_host_error(std::function<void(const std::string&)> sink) {
  plan_->host_error = std::move(sink);
  return *this;
}
AppBuilder& AppBuilder::on_flush(std::function<void()> flush) {
  plan_->flush = std::move(flush);
  return *this;
}

// Naming the same event again replaces its keep rule. Payloads kept under it are delivered again
// after a crashed page has been reloaded.
AppBuilder& AppBuilder::replay_on_reload(std::string event, ReplayKeep keep) {
  plan_->replay_on_reload[std::move(event)] = std::move(keep);
  return *this;
}

// Success is a non-null app with an empty error; a display that cannot be opened gives a null app
// and the reason. A second launch does not return from here at all, because leave() ends the
// process.
AppBuilder::Built AppBuilder::build(AppConfig config, std::vector<std::string> args) {
  std::unique_ptr<App> app(new App());
  App::Impl& im = *app->impl_;
  im.config = std::move(config);
  im.plan = plan_;
  im.args = std::move(args);
  im.exe_at_start = platform::exe_path();
  // on_main() compares against this id, and call_sync() runs its function inline when they match.
  // build() must therefore run on the thread that will run the GTK loop.
  im.main_thread = std::this_thread::get_id();

  // 1. The single-instance guard comes first: a second launch hands over and ends here, before
  //    the display is opened or any window exists.
  if (plan_->single_instance) {
    std::string err;
    std::string dir = SingleInstance::runtime_dir("orvane", im.config.identifier, &err);
    // Without a runtime folder there is nothing to acquire, so the role is Unguarded and start-up
    // goes on.
    SingleInstance::Role role =
        dir.empty() ? SingleInstance::Role::Unguarded : im.guard.acquire(dir, im.config.identifier);
    if (role == SingleInstance::Role::Secondary) {
      HandOff h;
      // The program name is dropped: {"app", "a.txt"} hands over {"a.txt"}. The size check also
      // keeps begin() + 1 valid when args is empty.
      if (im.args.size() > 1) h.args.assign(im.args.begin() + 1, im.args.end());
      char cwd[4096];
      if (::getcwd(cwd, sizeof cwd)) h.cwd = cwd;
      std::string why;
      // leave() never returns, so the lines below are reached only when the hand-over failed.
      if (im.guard.hand_over(h, SingleInstance::kHandOverLimitMs, &why)) im.leave(0);
      // Ending with 0 here would pass a launch that reached nobody for a successful one.
      std::fprintf(stderr, "%s: the running instance did not answer: %s\n", kFrameworkName, why.c_str());
      im.leave(101);
    }
    // A guard that cannot work is reported, not fatal. The text comes from runtime_dir when it
    // gave no folder, otherwise from the guard itself.
    if (role == SingleInstance::Role::Unguarded)
      std::fprintf(stderr, "%s: single-instance guard unavailable: %s\n", kFrameworkName,
                   (dir.empty() ? err : im.guard.error()).c_str());
  }

  // 2. The display (X11 only: global cursor, window moves and keep-above need it).
  gdk_set_allowed_backends("x11");
  // Unlike gtk_init, the check variant returns on failure instead of ending the process, so the
  // caller gets the error text.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* d = std::getenv("DISPLAY");
    return Built{nullptr, std::string("cannot open display: ") + (d && *d ? d : "(DISPLAY not set)")};
  }

  // 3. One web context with one data manager under the user's data and cache folders.
  std::string data = std::string(g_get_user_data_dir()) + "/" + im.config.identifier;
  std::string cache = std::string(g_get_user_cache_dir()) + "/" + im.config.identifier;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitWebsiteDataManager* dm = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                 "base-cache-directory", cache.c_str(), nullptr);
  G_GNUC_END_IGNORE_DEPRECATIONS
  im.look_file = data + "/page-background";
  im.load_look();
  im.context = webkit_web_context_new_with_website_data_manager(dm);
  // The context holds its own reference to the data manager; this drops ours.
  g_object_unref(dm);
  // The handler gets the bare Impl address. Moving the unique_ptr into Built below does not move
  // the App, so the address stays good as long as the App lives.
  webkit_web_context_register_uri_scheme(im.context, "orv", on_scheme, &im, nullptr);
  // A secure scheme is treated like https, so pages loaded from it do not count as insecure
  // content.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(im.context),
                                                        "orv");

  // 4. The guard's socket is served on the event loop.
  if (plan_->single_instance) {
    im.guard.serve([impl = &im](const HandOff& h) {
      if (!impl->plan->on_second_launch) return;
      try {
        // The callback is looked up in the plan at each hand-over, and an exception from it costs
        // only that one notification.
        impl->plan->on_second_launch(*impl->self, h);
      } catch (...) {
        impl->report("single-instance callback failed");
      }
    });
  }
  return Built{std::move(app), {}};
}

}  // namespace orv::host
