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

// "arguments hold text with a lone UTF-16 surrogate"
std::string lone_surrogate_text();

struct CallArgs {
  nlohmann::json value;              // null for text that is not JSON
  std::optional<std::string> error;  // the refusal: nested too deeply, or a lone surrogate escaped
};

CallArgs parse_call_args(std::string_view json_text);

// A script string read from its JSON form (JSON.stringify writes a lone UTF-16 surrogate as a
// \uXXXX escape, so nothing is cut short at it): its UTF-8, NULs included, with U+FFFD for each
// lone surrogate, and whether there was none. Nothing for text that is not a JSON string.
struct ScriptText {
  std::string text;
  bool well_formed = true;
};
std::optional<ScriptText> script_text_from_json(std::string_view json_string);

}  // namespace orv::host
