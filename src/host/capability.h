#pragma once
// What a page may call of the host's own operations (window, app, opener, process, updater, ...).
// The program's own commands are not subject to it, save those that size their caller's window.
#include <optional>
#include <string>
#include <string_view>

namespace orv::host {

enum class Grant {
  Allowed,       // granted, and this host carries it out
  NotSupported,  // granted, but no page needs it and this host does not offer it
  Denied,        // not granted to any page
};

// `op` is "group|name", e.g. "window|minimize", "opener|open_url".
Grant check_capability(std::string_view op);

// The refusal text a page receives for an operation that is not Allowed.
std::string capability_refusal(std::string_view op, Grant g);

// Whether the page of the window labelled `window` may call the program command `cmd`: nothing
// when it may, else the refusal text. Window sizing is granted to no page but the tray pop-up's,
// which fits its own window to its content.
std::optional<std::string> command_refusal(std::string_view window, std::string_view cmd);

}  // namespace orv::host
