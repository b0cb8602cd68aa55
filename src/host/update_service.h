#pragma once
// The update service this build talks to: its endpoint and minisign public key are build settings
// (CMake cache variables ORV_UPDATE_ENDPOINT and ORV_UPDATE_PUBKEY). The default endpoint lies
// under the reserved ".invalid" domain, so an unconfigured build never goes on the network and
// always counts as up to date.
#include <string>

#include "host/updater.h"

namespace orv::host {

// The updater's settings for the running program: the configured endpoint and key, the running
// version, and the executable's path as it is now (call this at start-up, before an update can
// have replaced the file).
UpdaterConfig configured_update_service(const std::string& current_version);

}  // namespace orv::host
