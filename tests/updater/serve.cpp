// Serves files over HTTPS on 127.0.0.1 for the end-to-end GUI case until its standard input closes.
//   updater_serve CERT KEY REQUEST_LOG URLPATH=FILE...
// Prints the port, then serves; "@PORT@" in a file reads as the port. Each request's path is
// appended to REQUEST_LOG.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <iostream>
#include <string>

#include "kit.h"
#include "loopback_server.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  orv_test::LoopbackServer server(argv[1], argv[2]);
  for (int i = 4; i < argc; ++i) {
    std::string a = argv[i];
    auto eq = a.find('=');
    if (eq == std::string::npos) return 2;
    std::string body = orv_test::read_file(a.substr(eq + 1));
    for (auto at = body.find("@PORT@"); at != std::string::npos; at = body.find("@PORT@"))
      body.replace(at, 6, std::to_string(server.port()));
    server.route(a.substr(0, eq), {200, body, {}, false});
  }
  std::printf("%d\n", server.port());
  std::fflush(stdout);
  std::thread logger([&] {
    std::size_t seen = 0;
    for (;;) {
      auto reqs = server.requests();
      for (; seen < reqs.size(); ++seen) {
        std::ofstream(argv[3], std::ios::app) << reqs[seen] << "\n";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  logger.detach();
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  std::fflush(stdout);
  ::_exit(0);
}
