#pragma once
// The arguments of a page call, as the bridge script sends them: JSON text made in the page.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orv::host {

// Objects and arrays nested deeper than this are refused (the bridge script keeps the same bound),
// so no reader or writer of the arguments recurses without end.
inline constexpr int kMaxArgsDepth = 128;

// "arguments nested deeper than 128 levels"
std::string too_deep_text();

struct CallArgs {
  nlohmann::json value;              // null for text that is not JSON
  std::optional<std::string> error;  // the refusal, when the arguments are nested too deeply
};

CallArgs parse_call_args(std::string_view json_text);

}  // namespace orv::host
