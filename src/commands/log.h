#pragma once
// The command layer's thin logging facade. Lines go to the kit's leveled facility unless a
// capture sink is installed (tests).

#include <string_view>

namespace orv::commands {

inline constexpr std::string_view kTarget = "orv_app::commands";

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void line(int level, std::string_view target, std::string_view msg) = 0;  // 0 info, 1 warn, 2 error
};

// Installs `sink` (nullptr restores the kit's facility). Install before any scan starts.
void set_log_sink(LogSink* sink);

void log_info(std::string_view target, std::string_view msg);
void log_error(std::string_view target, std::string_view msg);

}  // namespace orv::commands
