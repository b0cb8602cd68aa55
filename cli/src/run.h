#pragma once

#include <string>
#include <vector>

namespace orv::cli {

// The whole program for the arguments after its name; returns the exit code (0 or 2).
// A failed write to standard output or standard error ends the process with 101.
int run(const std::vector<std::string>& args);

}  // namespace orv::cli
