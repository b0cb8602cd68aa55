#pragma once
// The console program's arguments, without the program's own name.

#include <string>
#include <vector>

namespace orv::platform {

// POSIX: the bytes of argv as they are. (Windows reads the command line as UTF-16 and hands
// back UTF-8.)
std::vector<std::string> command_line_args(int argc, char** argv);

}  // namespace orv::platform
