/*
 * Sorts host operations and window-bound program commands into those a page may call and those it
 * is refused, by exact text match against fixed tables. Host operations go through
 * check_capability, and capability_refusal turns a result other than Allowed into text. Program
 * commands take the separate path of command_refusal, which builds its text with the same
 * function. The tables are compile-time constants and nothing is kept between calls, so the
 * functions may be called in any order.
 */
#include "host/capability.h"

#include <algorithm>
#include <array>

namespace orv::host {
namespace {

// Every operation that the capability "default" grants to the pages.
constexpr std::string_view kGranted[] = {
    // window
    "window|minimize", "window|toggle_maximize", "window|internal_toggle_maximize", "window|close",
    "window|start_dragging", "window|hide", "window|title", "window|theme", "window|scale_factor",
    "window|inner_position", "window|outer_position", "window|inner_size", "window|outer_size",
    "window|is_maximized", "window|is_minimized", "window|is_fullscreen", "window|is_focused",
    "window|is_decorated", "window|is_resizable", "window|is_maximizable", "window|is_minimizable",
    "window|is_closable", "window|is_visible", "window|is_enabled", "window|is_always_on_top",
    "window|current_monitor", "window|primary_monitor", "window|monitor_from_point",
    "window|available_monitors", "window|cursor_position", "window|get_all_windows",
    "window|activity_name", "window|scene_identifier",
    // web view
    "webview|get_all_webviews", "webview|webview_position", "webview|webview_size",
    "webview|internal_toggle_devtools",
    // application
    "app|name", "app|version", "app|identifier", "app|bundle_type", "app|framework_version",
    "app|supports_multiple_windows", "app|register_listener", "app|remove_listener",
    // events
    "event|listen", "event|unlisten", "event|emit", "event|emit_to",
    // paths
    "path|resolve_directory", "path|resolve", "path|normalize", "path|join", "path|dirname",
    "path|extname", "path|basename", "path|is_absolute",
    // images
    "image|new", "image|from_bytes", "image|from_path", "image|rgba", "image|size",
    // resources
    "resources|close",
    // menus
    "menu|new", "menu|append", "menu|prepend", "menu|insert", "menu|remove", "menu|remove_at",
    "menu|items", "menu|get", "menu|popup", "menu|create_default", "menu|set_as_app_menu",
    "menu|set_as_window_menu", "menu|set_as_help_menu_for_nsapp", "menu|set_as_windows_menu_for_nsapp",
    "menu|text", "menu|set_text", "menu|is_enabled", "menu|set_enabled", "menu|set_accelerator",
    "menu|is_checked", "menu|set_checked", "menu|set_icon",
    // tray
    "tray|new", "tray|get_by_id", "tray|remove_by_id", "tray|set_icon", "tray|set_menu",
    "tray|set_tooltip", "tray|set_title", "tray|set_visible", "tray|set_temp_dir_path",
    "tray|set_icon_as_template", "tray|set_icon_with_as_template", "tray|set_show_menu_on_left_click",
    // external opener
    "opener|open_url", "opener|reveal_item_in_dir",
    // process control
    "process|exit", "process|restart",
    // updater
    "updater|check", "updater|download", "updater|install", "updater|download_and_install",
};

// The granted operations that this host carries out (what the pages call).
constexpr std::string_view kImplemented[] = {
    "window|minimize", "window|toggle_maximize", "window|internal_toggle_maximize", "window|close",
    "window|start_dragging", "window|hide", "window|is_maximized",
    "app|name", "app|version", "app|identifier",
    "opener|open_url",
    "process|exit", "process|restart",
    "updater|check", "updater|download_and_install",
};

// Program commands that act on the calling window, and the one window whose page may call each.
struct WindowCommand {
  std::string_view command;
  std::string_view window;
};
// Each command needs a single row: command_refusal refuses on any row whose window differs, so two
// rows for one command with different windows would refuse it to both.
constexpr WindowCommand kWindowCommands[] = {
    {"resize_tray_menu", "tray-menu"},
};

// Compares whole strings, case included, so "window|Minimize" is not found.
bool contains(const auto& list, std::string_view op) {
  return std::find(std::begin(list), std::end(list), op) != std::end(list);
}

// "window|start_dragging" becomes "window.start_dragging"; text without a bar, such as a program
// command, comes back unchanged.
std::string dotted(std::string_view op) {
  std::string s(op);
  std::replace(s.begin(), s.end(), '|', '.');
  return s;
}

}  // namespace

Grant check_capability(std::string_view op) {
  // kGranted is asked first, so an operation added to kImplemented alone stays Denied; it must be
  // in both tables to become Allowed. For example, "menu|new" is only in kGranted and gives
  // NotSupported, while "app|name" is in both.
  if (!contains(kGranted, op)) return Grant::Denied;
  return contains(kImplemented, op) ? Grant::Allowed : Grant::NotSupported;
}

std::string capability_refusal(std::string_view op, Grant g) {
  // Any value but NotSupported gets the denial text, Allowed included, so the grant must be tested
  // before this is called.
  if (g == Grant::NotSupported) return dotted(op) + " is not supported by this host";
  return dotted(op) + " not allowed by capability default";
}

std::optional<std::string> command_refusal(std::string_view window, std::string_view cmd) {
  // Commands without a row fall through to nullopt, whatever the window. "resize_tray_menu" from a
  // window labelled "main" gives "resize_tray_menu not allowed by capability default".
  for (const auto& c : kWindowCommands)
    if (c.command == cmd && c.window != window) return capability_refusal(cmd, Grant::Denied);
  return std::nullopt;
}

}  // namespace orv::host
