/*
 * Loads the user's rules: from_exe_dir reads the file, parse_user_rules walks the outer array and
 * read_record takes each element from the same reader. Loading is all or nothing, so one bad
 * record also discards the good ones before it, and the engine then starts without user rules.
 */
#include "platform/exe_path.h"
#include "platform/path.h"
#include "platform/read_file.h"
#include "platform/utf8.h"
#include "rules/json_reader.h"
#include "rules/rules.h"

namespace orv::rules {
namespace {

// One record: an object holding each of the four keys exactly once (other keys passed
// over), or an array of exactly four values.
std::optional<RawRule> read_record(JsonReader& r) {
  RawRule rule;
  r.skip_ws();
  // The array form goes by position: pattern, state, reason, action, as in ["a","red","b","c"].
  if (r.consume('[')) {
    r.skip_ws();
    if (!r.read_string(rule.pattern)) return std::nullopt;
    r.skip_ws();
    if (!r.consume(',')) return std::nullopt;
    const auto state = deserialize_state(r);
    if (!state) return std::nullopt;
    rule.state = *state;
    // Each pass demands a comma before its string, so a record of three values fails here and one
    // of five fails at the closing bracket.
    for (std::string* field : {&rule.reason, &rule.action}) {
      r.skip_ws();
      if (!r.consume(',')) return std::nullopt;
      r.skip_ws();
      if (!r.read_string(*field)) return std::nullopt;
    }
    r.skip_ws();
    if (!r.consume(']')) return std::nullopt;
    return rule;
  }
  if (!r.consume('{')) return std::nullopt;
  bool seen_pattern = false, seen_state = false, seen_reason = false, seen_action = false;
  std::string key;
  r.skip_ws();
  // An empty object skips the loop and is refused by the check of the four flags below.
  if (!r.consume('}')) {
    for (;;) {
      r.skip_ws();
      if (!r.read_string(key)) return std::nullopt;
      r.skip_ws();
      if (!r.consume(':')) return std::nullopt;
      // A repeated key fails the record instead of letting the last value win. Setting the flag
      // before the read does no harm, as a failed read ends the record anyway.
      auto text_field = [&](bool& seen, std::string& out) {
        if (seen) return false;
        seen = true;
        r.skip_ws();
        return r.read_string(out);
      };
      bool ok;
      if (key == "pattern") {
        ok = text_field(seen_pattern, rule.pattern);
      } else if (key == "reason") {
        ok = text_field(seen_reason, rule.reason);
      } else if (key == "action") {
        ok = text_field(seen_action, rule.action);
      } else if (key == "state") {
        ok = !seen_state;
        seen_state = true;
        if (ok) {
          const auto state = deserialize_state(r);
          ok = state.has_value();
          if (ok) rule.state = *state;
        }
      } else {
        ok = r.skip_value();
      }
      if (!ok) return std::nullopt;
      r.skip_ws();
      if (r.consume(',')) continue;
      if (r.consume('}')) break;
      return std::nullopt;
    }
  }
  if (!(seen_pattern && seen_state && seen_reason && seen_action)) return std::nullopt;
  return rule;
}

}  // namespace

std::optional<std::vector<Rule>> parse_user_rules(std::string_view bytes) {
  // Checking the whole input first means that bad bytes refuse the file even inside a key that
  // read_record would pass over.
  if (!platform::is_valid_utf8(bytes)) return std::nullopt;
  JsonReader r(bytes);
  std::vector<Rule> rules;
  r.skip_ws();
  if (!r.consume('[')) return std::nullopt;
  r.skip_ws();
  // An empty array is valid and gives an empty list, not nothing.
  if (!r.consume(']')) {
    for (;;) {
      auto raw = read_record(r);
      if (!raw) return std::nullopt;
      rules.push_back(Rule{std::move(raw->pattern), raw->state, std::move(raw->reason), std::move(raw->action)});
      r.skip_ws();
      if (r.consume(',')) continue;
      if (r.consume(']')) break;
      return std::nullopt;
    }
  }
  // Only white space may follow the closing bracket, so "[] x" is refused.
  r.skip_ws();
  if (!r.at_end()) return std::nullopt;
  return rules;
}

RuleEngine RuleEngine::from_exe_dir() {
  const auto dir = platform::exe_dir();
  if (!dir) return RuleEngine();
  // A rules file has no business being large; a bigger one is passed over unread, as an
  // invalid one is.
  constexpr uint64_t kMaxRulesFile = 1024 * 1024;
  const auto bytes = platform::read_file(platform::join(*dir, "rules.json"), kMaxRulesFile);
  if (!bytes) return RuleEngine();
  auto rules = parse_user_rules(*bytes);
  if (!rules) return RuleEngine();
  return RuleEngine(std::move(*rules));
}

}  // namespace orv::rules
