// A stand-in for the program in the end-to-end update test. Every run appends "run <version>
// <arguments>" to the report file. With an endpoint it asks the update service; when a newer
// version is offered it downloads and installs it over its own executable (the path recorded at
// start-up), logs the progress events, and starts the new executable with its own arguments.
//   standin --report FILE [--endpoint URL --pubkey KEY --cafile PEM]
// Without --report it reports to $ORV_STANDIN_REPORT (as the program's stand-in after an update).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host/updater.h"
#include "platform/exe_path.h"

extern char** environ;

int main(int argc, char** argv) {
  const std::string exe = orv::platform::exe_path().value_or("");  // recorded at start-up
  std::vector<std::string> args(argv, argv + argc);
  std::string report, endpoint, pubkey, cafile;
  for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--report") report = args[i + 1];
    if (args[i] == "--endpoint") endpoint = args[i + 1];
    if (args[i] == "--pubkey") pubkey = args[i + 1];
    if (args[i] == "--cafile") cafile = args[i + 1];
  }
  if (report.empty() && std::getenv("ORV_STANDIN_REPORT")) report = std::getenv("ORV_STANDIN_REPORT");
  std::ofstream out(report, std::ios::app);
  auto say = [&](const std::string& line) { out << line << "\n" << std::flush; };
  std::string line = "run " ORV_STANDIN_VERSION;
  for (std::size_t i = 1; i < args.size(); ++i) line += " " + args[i];
  say(line);
  if (endpoint.empty()) return 0;

  orv::host::UpdaterConfig cfg;
  cfg.endpoint = endpoint;
  cfg.public_key = pubkey;
  cfg.current_version = ORV_STANDIN_VERSION;
  cfg.exe_path = exe;
  cfg.ca_file = cafile;
  orv::host::Updater updater(cfg);
  auto checked = updater.check();
  if (!checked.error.empty()) {
    say("check failed: " + checked.error);
    return 1;
  }
  if (!checked.offer) {
    say("up to date");
    return 0;
  }
  say("offer " + checked.offer->version);
  std::string err = updater.download_and_install(*checked.offer, [&](const orv::host::DownloadEvent& ev) {
    say("event " + orv::host::event_json(ev).dump());
  });
  if (!err.empty()) {
    say("install failed: " + err);
    return 1;
  }
  say("installed");
  // Restart: the recorded path, the original arguments, no shell.
  std::vector<char*> av;
  av.push_back(const_cast<char*>(exe.c_str()));
  for (int i = 1; i < argc; ++i) av.push_back(argv[i]);
  av.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, av.data(), environ) != 0) {
    say("restart failed");
    return 1;
  }
  return 0;
}
