#pragma once
// The pages' updater operations on our host: "check" answers the offer (version, body, date) or
// null; "download_and_install" downloads, verifies and installs the offer of the last check,
// sending {event: Started|Progress|Finished, data} as the event "orv://updater-progress" to the
// calling window. Both run on a thread of their own; failures reach the page as refusals.
#include "host/app.h"
#include "host/updater.h"

namespace orv::host {

inline constexpr const char* kUpdaterProgressEvent = "orv://updater-progress";

PluginOps updater_plugin(UpdaterConfig config);

}  // namespace orv::host
