/*
 * Sends a log line to the installed sink, else to the kit's logger, made valid UTF-8 first. The
 * sink gets the message bytes unchanged.
 */
#include "commands/log.h"

#include <atomic>

#include "ks_kit/logging.h"
#include "platform/utf8.h"

namespace orv::commands {
namespace {
// Not owned: a sink must outlive its installation. The release store pairs with the acquire loads,
// so a logging thread sees a fully built sink.
std::atomic<LogSink*> g_sink{nullptr};
}

void set_log_sink(LogSink* sink) { g_sink.store(sink, std::memory_order_release); }

void log_info(std::string_view target, std::string_view msg) {
  if (LogSink* s = g_sink.load(std::memory_order_acquire)) return s->line(0, target, msg);
  // Paths are raw bytes; log lines are UTF-8.
  if (platform::is_valid_utf8(msg)) return logging::info(target, msg);
  logging::info(target, platform::lossy_utf8(msg));
}

void log_error(std::string_view target, std::string_view msg) {
  if (LogSink* s = g_sink.load(std::memory_order_acquire)) return s->line(2, target, msg);
  if (platform::is_valid_utf8(msg)) return logging::error(target, msg);
  logging::error(target, platform::lossy_utf8(msg));
}

}  // namespace orv::commands
