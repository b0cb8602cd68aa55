#include "commands/desktop_launcher.h"

#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "commands/commands.h"
#include "commands/log.h"

extern char** environ;

namespace orv::commands {
namespace {

// Starts `xdg-open <uri>` without waiting for it; true when the process was started.
bool spawn_xdg_open(const std::string& uri) {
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

void open_parent_of(const std::string& path) {
  const std::string parent = parent_folder(path);
  if (!parent.empty()) spawn_xdg_open(file_uri(parent));
}

struct RevealCall {
  std::string path;
};

void on_show_items_done(GObject* source, GAsyncResult* res, gpointer data) {
  RevealCall* call = static_cast<RevealCall*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
  if (reply) {
    g_variant_unref(reply);
  } else {
    log_info(kTarget, std::string("file manager bus call failed, opening the folder instead: ") +
                          (error ? error->message : "unknown error"));
    if (error) g_error_free(error);
    open_parent_of(call->path);
  }
  delete call;
}

void on_bus_ready(GObject*, GAsyncResult* res, gpointer data) {
  RevealCall* call = static_cast<RevealCall*>(data);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(res, &error);
  if (!bus) {
    if (error) g_error_free(error);
    open_parent_of(call->path);
    delete call;
    return;
  }
  const std::string uri = file_uri(call->path);
  const char* uris[] = {uri.c_str(), nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_show_items_done, call);
  g_object_unref(bus);
}

}  // namespace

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

void DesktopLauncher::reveal_item(const std::string& path) {
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus_ready, new RevealCall{path});
}

bool DesktopLauncher::open_folder(const std::string& path) {
  const std::string uri = file_uri(path);
  return !uri.empty() && spawn_xdg_open(uri);
}

}  // namespace orv::commands
