/*
 * Gathers the updater's settings from two build macros, the caller's version and the executable's
 * path; an unknown path becomes empty, which StagedFile::create refuses before a download starts.
 */
#include "host/update_service.h"

#include "platform/exe_path.h"

#ifndef ORV_UPDATE_ENDPOINT
#error "ORV_UPDATE_ENDPOINT must be defined by the build"
#endif
#ifndef ORV_UPDATE_PUBKEY
#error "ORV_UPDATE_PUBKEY must be defined by the build"
#endif

namespace orv::host {

UpdaterConfig configured_update_service(const std::string& current_version) {
  UpdaterConfig c;
  c.endpoint = ORV_UPDATE_ENDPOINT;
  c.public_key = ORV_UPDATE_PUBKEY;
  c.current_version = current_version;
  c.exe_path = platform::exe_path().value_or("");
  return c;
}

}  // namespace orv::host
