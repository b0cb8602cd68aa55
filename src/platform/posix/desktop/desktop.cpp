/*
 * Hands files to the desktop through GLib, D-Bus and xdg-open. Showing an item runs as two
 * asynchronous steps, getting the session bus and then calling ShowItems, whose callbacks need a
 * running GLib main loop. One heap-allocated ShowCall travels along, and the step that ends the
 * chain deletes it. Success is silent; a failure reaches the caller's on_failure.
 */
#include "platform/desktop.h"

#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace orv::platform {
namespace {

struct ShowCall {
  std::string uri;
  std::function<void(const std::optional<std::string>&)> on_failure;
};

void on_show_items_done(GObject* source, GAsyncResult* res, gpointer data) {
  ShowCall* call = static_cast<ShowCall*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
  if (reply) {
    g_variant_unref(reply);
  } else {
    const std::string why = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    call->on_failure(why);
  }
  delete call;
}

void on_bus_ready(GObject*, GAsyncResult* res, gpointer data) {
  ShowCall* call = static_cast<ShowCall*>(data);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(res, &error);
  // Without a session bus the callback gets nullopt, which tells this case apart from a call that
  // failed, reported with its message.
  if (!bus) {
    if (error) g_error_free(error);
    call->on_failure(std::nullopt);
    delete call;
    return;
  }
  const char* uris[] = {call->uri.c_str(), nullptr};
  // From here on_show_items_done owns the ShowCall; a reply that takes longer than 5000 ms counts
  // as a failure.
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_show_items_done, call);
  g_object_unref(bus);
}

}  // namespace

std::string user_data_dir() {
  const char* data = g_get_user_data_dir();
  return data ? std::string(data) : std::string();
}

std::string file_uri(const std::string& path) {
  std::string abs = path;
  if (abs.empty() || abs.front() != '/') {
    char* cwd = g_get_current_dir();
    abs = std::string(cwd) + "/" + path;
    g_free(cwd);
  }
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(abs.c_str(), nullptr, &error);
  if (!uri) {
    if (error) g_error_free(error);
    return {};
  }
  std::string out(uri);
  g_free(uri);
  return out;
}

// True means only that the program was started; its exit status is collected but not reported.
bool xdg_open(const std::string& uri) {
  std::string prog = "xdg-open";
  std::string arg = uri;
  char* argv[] = {prog.data(), arg.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
  // Reap the child when it ends so it never lingers as a zombie.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

void show_item_in_file_manager(const std::string& uri,
                               std::function<void(const std::optional<std::string>& error)> on_failure) {
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus_ready, new ShowCall{uri, std::move(on_failure)});
}

}  // namespace orv::platform
