#pragma once
// The console program's rule engine: rule records, the 37 built-in rules, the user rules of
// rules.json beside the executable, and matching a path against them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace orv::rules {

class JsonReader;

// The verdict of a rule: red keeps, green suggests clean-up.
enum class State : uint8_t { Red = 0, Green = 1 };

// Writes the JSON text of a state ("red" or "green", quotes included) to `out`.
void serialize_state(State state, std::string& out);
// Reads a state at the reader's position: the string "red"/"green" or an object with the
// single member "red"/"green" whose value is null. Nothing when the input is anything else.
std::optional<State> deserialize_state(JsonReader& reader);

// One record of rules.json exactly as read.
struct RawRule {
  std::string pattern;
  State state = State::Red;
  std::string reason;
  std::string action;
};

// A rule held for matching. Nothing in it is normalised.
struct Rule {
  std::string pattern;
  State state = State::Red;
  std::string reason;
  std::string action;
};

inline constexpr std::string_view kSourceBuiltin = "builtin";
inline constexpr std::string_view kSourceUser = "user";

// The answer of RuleEngine::evaluate: copies of the winning rule's texts.
struct RuleMatch {
  State state = State::Red;
  std::string pattern;
  std::string_view source;  // kSourceBuiltin or kSourceUser
  std::string reason;
  std::string action;
};

// A pattern worked out once for matching (normal form and classification).
struct CompiledPattern {
  std::string normal;           // normalize(pattern)
  bool any_drive = false;       // begins with "?:"
  bool wildcard = false;        // "*" or "?" outside the any-drive prefix
  bool path = false;            // holds a backslash
  size_t separators = 0;        // number of backslashes
  std::vector<char32_t> lower;  // lower-cased scalars of `normal` (wildcard patterns only)
};
CompiledPattern compile_pattern(std::string_view pattern);

// The process-wide table of the 37 built-in rules, built at the first call.
const std::vector<Rule>& builtin_rules();

class RuleEngine {
 public:
  RuleEngine() = default;
  explicit RuleEngine(std::vector<Rule> user_rules);

  // Reads rules.json beside the running executable; no user rules on any failure.
  static RuleEngine from_exe_dir();

  // The best rule for `path`: longest normalised pattern, user rules first, ties keep the
  // earlier rule. Nothing when no rule matches.
  std::optional<RuleMatch> evaluate(std::string_view path) const;

  const std::vector<Rule>& user_rules() const { return user_rules_; }

 private:
  std::vector<Rule> user_rules_;
  std::vector<CompiledPattern> user_compiled_;
  // The pattern texts of the user rules: a built-in row whose pattern is one of them reports
  // the source "user".
  std::unordered_set<std::string> user_patterns_;
  size_t user_separators_ = 0;  // the most backslashes in one user pattern
};

// Parses the bytes of a rules.json file. Nothing when the file is not wholly valid:
// invalid UTF-8, a byte-order mark, a syntax error or any invalid record.
std::optional<std::vector<Rule>> parse_user_rules(std::string_view bytes);

// Trims Unicode white space at both ends, turns "/" into "\", removes trailing "\".
std::string normalize(std::string_view text);

// Whole-text glob match of normalised texts under Unicode lower-casing: "*" takes any run
// without "\", "?" one scalar value other than "\".
bool wildcard_match(std::string_view pattern, std::string_view text);

// The same answer on lower-cased scalar values (the worker behind wildcard_match).
bool wildcard_match_scalars(const std::vector<char32_t>& pattern, const std::vector<char32_t>& text);

}  // namespace orv::rules
