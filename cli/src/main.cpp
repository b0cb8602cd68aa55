#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console.h"
#include "run.h"

int main(int argc, char** argv) {
  orv::platform::init_console();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const int code = orv::cli::run(args);
  // Leave without tearing the tree down piece by piece: the process ends here anyway.
  std::_Exit(code);
}
