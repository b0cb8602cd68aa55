#pragma once
// The document-start script that gives our pages window.__ORV_HOST__.
namespace orv::host {
extern const char* const kBridgeScript;
// Name of the script message handler the bridge posts to.
inline constexpr const char* kIpcHandler = "orv_ipc";

// The script that tells the host the page's background colour (the body's computed background,
// as CSS colour text) once the page has its styles and again whenever the root element's classes
// change (the theme switches by a class there). The host keeps the latest opaque one and gives
// windows that colour from their start, before their page paints.
extern const char* const kLookScript;
inline constexpr const char* kLookHandler = "orv_look";
}  // namespace orv::host
