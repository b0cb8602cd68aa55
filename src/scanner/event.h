#pragma once
// The messages a running scan sends: one start, a progress every 200 ms, one final event.

#include <cstdint>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "scanner/channel.h"

namespace orv::scanner {

struct Event {
  struct Start {
    std::string path;  // display text of the walked root
    uint64_t epoch = 0;
  };
  struct Progress {
    std::string cur;  // display text of the folder taken most recently
    uint64_t bytes = 0, files = 0, dirs = 0;
    uint64_t epoch = 0;
    uint64_t done_dirs = 0, total_dirs = 0;
  };
  struct Done {
    uint64_t bytes = 0, files = 0, dirs = 0;
    uint64_t elapsed_ms = 0;
    uint64_t epoch = 0;
    bool cancelled = false;
  };

  std::variant<Start, Progress, Done> body;

  Event() = default;
  Event(Start s) : body(std::move(s)) {}
  Event(Progress p) : body(std::move(p)) {}
  Event(Done d) : body(d) {}

  bool is_done() const { return std::holds_alternative<Done>(body); }

  // The `scan_event` payload: an object with its keys in ascending byte order and `t` one of
  // "start", "progress", "done", "cancel". Texts are valid UTF-8 (U+FFFD for bad bytes).
  nlohmann::json to_json() const;
};

// The scan's event channel has this many places.
inline constexpr size_t kEventChannelCapacity = 1024;

using EventSender = Sender<Event>;
using EventReceiver = Receiver<Event>;

inline std::pair<EventSender, EventReceiver> make_event_channel() {
  return make_channel<Event>(kEventChannelCapacity);
}

}  // namespace orv::scanner
