/*
 * Copies the arguments after the program name, so argc 3 gives two strings.
 */
#include "platform/command_line.h"

namespace orv::platform {

std::vector<std::string> command_line_args(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

}  // namespace orv::platform
