#pragma once
// The document-start script that gives our pages window.__ORV_HOST__.
namespace orv::host {
extern const char* const kBridgeScript;
// Name of the script message handler the bridge posts to.
inline constexpr const char* kIpcHandler = "orv_ipc";
}  // namespace orv::host
