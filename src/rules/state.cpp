/*
 * Converts a rule's state to and from JSON text, telling the two accepted input forms apart by the
 * first character after white space.
 */
#include "rules/json_reader.h"
#include "rules/rules.h"

namespace orv::rules {
namespace {

std::optional<State> state_from_text(const std::string& text) {
  if (text == "red") return State::Red;
  if (text == "green") return State::Green;
  return std::nullopt;
}

}  // namespace

void serialize_state(State state, std::string& out) {
  out.append(state == State::Green ? "\"green\"" : "\"red\"");
}

// On success the reader stands just past the value. After a failure it may stand partway through
// it, so a caller has to give up rather than try another form.
std::optional<State> deserialize_state(JsonReader& r) {
  std::string text;
  r.skip_ws();
  if (r.at_end()) return std::nullopt;
  if (r.peek() == '"') {
    if (!r.read_string(text)) return std::nullopt;
    return state_from_text(text);
  }
  if (!r.consume('{')) return std::nullopt;
  r.skip_ws();
  if (r.peek() != '"' || !r.read_string(text)) return std::nullopt;
  const auto state = state_from_text(text);
  if (!state) return std::nullopt;
  r.skip_ws();
  if (!r.consume(':')) return std::nullopt;
  r.skip_ws();
  if (!r.consume_literal("null")) return std::nullopt;
  r.skip_ws();
  if (!r.consume('}')) return std::nullopt;
  return state;
}

}  // namespace orv::rules
