#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv::cli {

// What the command line asks for.
struct Options {
  enum class Action {
    Help,     // -h or --help: usage, exit 0
    Unknown,  // an unrecognised argument: error line, usage, exit 2
    NoPath,   // no arguments or no path: usage, exit 2
    Run,
  };
  Action action = Action::NoPath;
  std::string unknown;  // the unrecognised argument, as typed
  std::string path;     // the last path argument, as typed
  bool json = false;
  uint32_t depth = 1;
  uint64_t top = 20;
};

Options parse_args(const std::vector<std::string>& args);

// An option value: an optional leading "+" and one or more ASCII digits that fit the type.
std::optional<uint32_t> parse_u32(const std::string& text);
std::optional<uint64_t> parse_u64(const std::string& text);

extern const char* const kUsage;

}  // namespace orv::cli
