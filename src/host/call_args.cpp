#include "host/call_args.h"

namespace orv::host {
namespace {
struct TooDeep {};
}  // namespace

std::string too_deep_text() { return "arguments nested deeper than " + std::to_string(kMaxArgsDepth) + " levels"; }

CallArgs parse_call_args(std::string_view json_text) {
  using nlohmann::json;
  // The reader calls back with the number of containers around the one that starts.
  auto bound = [](int depth, json::parse_event_t ev, json&) {
    if ((ev == json::parse_event_t::object_start || ev == json::parse_event_t::array_start) &&
        depth >= kMaxArgsDepth)
      throw TooDeep{};
    return true;
  };
  CallArgs out;
  try {
    out.value = json::parse(json_text, bound, false);
  } catch (const TooDeep&) {
    return CallArgs{nullptr, too_deep_text()};
  }
  if (out.value.is_discarded()) out.value = nullptr;
  return out;
}

}  // namespace orv::host
