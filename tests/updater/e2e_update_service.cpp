// The update service of the program's test build: endpoint, key and trusted certificate come from
// the environment the end-to-end case sets (ORV_E2E_UPDATE_ENDPOINT, ORV_E2E_UPDATE_PUBKEY,
// ORV_E2E_UPDATE_CAFILE). Only this test build reads them; the shipped program has them built in.
#include <cstdlib>

#include "host/update_service.h"
#include "platform/exe_path.h"

namespace orv::host {

UpdaterConfig configured_update_service(const std::string& current_version) {
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  UpdaterConfig c;
  c.endpoint = env("ORV_E2E_UPDATE_ENDPOINT");
  c.public_key = env("ORV_E2E_UPDATE_PUBKEY");
  c.ca_file = env("ORV_E2E_UPDATE_CAFILE");
  c.current_version = current_version;
  c.exe_path = platform::exe_path().value_or("");
  return c;
}

}  // namespace orv::host
