/*
 * Shows an item in the desktop's file manager through GIO, with opening its parent folder as the
 * fallback. When there is a session bus, reveal_item sends an asynchronous D-Bus call and returns
 * before the answer; the fallback then runs from the reply callback, so the main context must be
 * running for it to happen. reveal_item does not report a failed fallback, while open_folder
 * returns whether the launch succeeded.
 */
#include "host/launcher.h"

#include <gio/gio.h>

#include <cstdlib>
#include <string>

namespace orv::host {
namespace {

bool open_folder_uri(const std::string& path) {
  GFile* f = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(f);
  g_object_unref(f);
  GError* err = nullptr;
  bool ok = uri && g_app_info_launch_default_for_uri(uri, nullptr, &err);
  if (err) g_error_free(err);
  g_free(uri);
  return ok;
}

// Gives "/a" for "/a/b.txt"; the root, which has no parent, comes back as it was given.
std::string parent_of(const std::string& path) {
  GFile* f = g_file_new_for_path(path.c_str());
  GFile* p = g_file_get_parent(f);
  std::string out = path;
  if (p) {
    char* s = g_file_get_path(p);
    if (s) out = s;
    g_free(s);
    g_object_unref(p);
  }
  g_object_unref(f);
  return out;
}

class GioLauncher final : public Launcher {
 public:
  void reveal_item(const std::string& path) override {
    // Asks the file manager to show the item selected; falls back to its folder.
    // Without a session bus address GLib would try to autolaunch one; go to the folder instead.
    const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    GDBusConnection* bus = addr && *addr ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr) : nullptr;
    if (!bus) {
      open_folder_uri(parent_of(path));
      return;
    }
    // The path is copied to the heap because the callback runs after reveal_item has returned; the
    // callback deletes it on both outcomes.
    auto* ctx = new std::string(path);
    GFile* f = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(f);
    g_object_unref(f);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", uri);
    g_free(uri);
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          auto* p = static_cast<std::string*>(data);
          GError* err = nullptr;
          GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
          if (v) {
            g_variant_unref(v);
          } else {
            if (err) g_error_free(err);
            open_folder_uri(parent_of(*p));
          }
          delete p;
        },
        ctx);
    // The pending call keeps its own reference to the connection, so this one can go now.
    g_object_unref(bus);
  }

  bool open_folder(const std::string& path) override { return open_folder_uri(path); }
};

}  // namespace

std::unique_ptr<Launcher> make_launcher() { return std::make_unique<GioLauncher>(); }

}  // namespace orv::host
