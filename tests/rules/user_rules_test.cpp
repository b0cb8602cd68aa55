/*
 * Checks how JSON text becomes a State and a list of user rules. Tables of documents go through
 * deserialize_state, by way of a JsonReader, and through parse_user_rules, and both report refusal
 * as an empty optional. A rule file is taken whole or not at all, so one bad record discards the
 * good ones around it. The remaining tests cover writing states, keeping texts unchanged and
 * skipping deeply nested values.
 */
#include <gtest/gtest.h>

#include "rules/json_reader.h"
#include "rules/rules.h"

namespace orv::rules {
namespace {

// Reads a single value and does not check whether text is left behind it.
std::optional<State> read_state(std::string_view text) {
  JsonReader r(text);
  return deserialize_state(r);
}

TEST(State, ReadsTheTwoForms) {
  const std::pair<const char*, std::optional<State>> cases[] = {
      {"\"red\"", State::Red},
      {"\"green\"", State::Green},
      {" \t\r\n\"green\"", State::Green},
      {"\"\\u0072ed\"", State::Red},
      {"{\"red\":null}", State::Red},
      {" { \"green\" \n: null\t} ", State::Green},
      {"\"Red\"", std::nullopt},
      {"\"GREEN\"", std::nullopt},
      {"\"yellow\"", std::nullopt},
      {"\"\"", std::nullopt},
      {"\"red \"", std::nullopt},
      {"\"re d\"", std::nullopt},
      {"{}", std::nullopt},
      {"{\"red\":null,\"green\":null}", std::nullopt},
      {"{\"red\":1}", std::nullopt},
      {"{\"red\":\"x\"}", std::nullopt},
      {"{\"red\":true}", std::nullopt},
      {"{\"red\":[]}", std::nullopt},
      {"{\"red\":{}}", std::nullopt},
      {"{\"Red\":null}", std::nullopt},
      {"{\"red\" null}", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"false", std::nullopt},
      {"1", std::nullopt},
      {"-1", std::nullopt},
      {"[\"red\"]", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read_state(text), want) << text;
}

// Writing appends to the string instead of replacing it, and uses the plain string form for both
// states.
TEST(State, Writes) {
  std::string out;
  serialize_state(State::Red, out);
  serialize_state(State::Green, out);
  EXPECT_EQ(out, "\"red\"\"green\"");
}

// A minimal valid record. The cases wrap it in good and bad surroundings, so a refusal comes from
// what was added.
const char* const kRecord = R"({"pattern":"Temp","state":"green","reason":"r","action":"a"})";

// Documents and the number of user rules they give; -1: the whole file is refused.
struct FileCase {
  std::string text;
  int rules;
};

// A record is an object with keys in any order, or an array of exactly four values in the order
// pattern, state, reason, action. Unknown keys are skipped and may repeat, but their values must
// still be valid JSON; a repeated known key refuses the file. In the raw strings a backslash
// belongs to the JSON: "C:\Temp" holds the invalid escape \T, while "C:\new" is accepted because
// \n is a line feed. A byte order mark, comments and trailing commas are refused.
TEST(UserRules, WholeFileOrNothing) {
  const std::string rec = kRecord;
  const FileCase cases[] = {
      {"[" + rec + "]", 1},
      {"[" + rec + "," + rec + "," + rec + "]", 3},
      {"\r\n [ " + rec + " ] \r\n\t", 1},
      {"[]", 0},
      {"[\"Temp\",\"green\",\"r\",\"a\"]", -1},  // a record must be an object or an array
      {"[[\"Temp\",\"green\",\"r\",\"a\"]]", 1},
      {"[[\"Temp\",{\"red\":null},\"r\",\"a\"]]", 1},
      {"[[\"Temp\",\"green\",\"r\"]]", -1},
      {"[[\"Temp\",\"green\",\"r\",\"a\",\"x\"]]", -1},
      {"[" + rec + ",{\"pattern\":\"x\",\"state\":\"red\",\"reason\":\"r\"}]", -1},
      {R"([{"pattern":"x","state":"red","reason":"r","action":"a","extra":[1,{"k":[null,true,-1.5e3]}],"extra":"again"}])", 1},
      {R"([{"pattern":"x","pattern":"y","state":"red","reason":"r","action":"a"}])", -1},
      {R"([{"pattern":"x","state":"red","state":"red","reason":"r","action":"a"}])", -1},
      {R"([{"pattern":"x","state":"Red","reason":"r","action":"a"}])", -1},
      {R"([{"pattern":"x","state":"blue","reason":"r","action":"a"}])", -1},
      {R"([{"pattern":"x","state":{"green":null},"reason":"r","action":"a"}])", 1},
      {R"([{"pattern":null,"state":"red","reason":"r","action":"a"}])", -1},
      {R"([{"pattern":"x","state":"red","reason":1,"action":"a"}])", -1},
      {R"([{"pattern":"x","state":"red","reason":"r","action":["a"]}])", -1},
      {R"([{"pattern":"","state":"red","reason":"r","action":"a"}])", 1},
      {R"([{"Pattern":"x","state":"red","reason":"r","action":"a"}])", -1},
      {R"([{"p\u0061ttern":"x","state":"red","reason":"r","action":"a"}])", 1},
      {R"({"rules":[)" + rec + "]}", -1},
      {"[" + rec + ",]", -1},
      {"[" + rec + "] // note", -1},
      {"/* note */[" + rec + "]", -1},
      {"[" + rec + "]x", -1},
      {"[" + rec + "][]", -1},
      {"\xEF\xBB\xBF[" + rec + "]", -1},
      {"", -1},
      {"   ", -1},
      {R"([{"pattern":"C:\Temp","state":"red","reason":"r","action":"a"}])", -1},
      {R"([{"pattern":"C:\new","state":"red","reason":"r","action":"a"}])", 1},
      {R"([{"pattern":"中文\/目录","state":"red","reason":"原因","action":"a"}])", 1},
      {R"([{"pattern":"\ud800","state":"red","reason":"r","action":"a"}])", -1},
      {R"([{"pattern":"\ud83d\ude00","state":"red","reason":"r","action":"a"}])", 1},
      {"[{\"pattern\":\"a\tb\",\"state\":\"red\",\"reason\":\"r\",\"action\":\"a\"}]", -1},  // raw tab
      {"[{\"pattern\":\"\xC0\xAF\",\"state\":\"red\",\"reason\":\"r\",\"action\":\"a\"}]", -1},  // overlong
      {"[{\"pattern\":\"\xED\xA0\x80\",\"state\":\"red\",\"reason\":\"r\",\"action\":\"a\"}]", -1},
      {R"([{"pattern":"x","state":"red","reason":"r","action":"a","n":01}])", -1},
      {R"([{"pattern":"x","state":"red","reason":"r","action":"a","n":[1,]}])", -1},
      {R"([{"pattern":"x","state":"red","reason":"r","action":"a","n":{"a":1,}}])", -1},
      {R"([{"pattern":"x","state":"red","reason":"r","action":"a","n":'x'}])", -1},
      {R"([{"pattern":"x","state":"red","reason":"r","action":"a","n":[[[[]]]]}])", 1},
      {R"([{"pattern":"x","state":"red","reason":"r","action":"a","n":tru}])", -1},
      {"\"\\u0000\"", -1},
      {"[" + rec, -1},
  };
  for (const FileCase& c : cases) {
    // Zero rules and a refusal are different results: "[]" gives an empty list, and an empty text
    // gives no list.
    const auto rules = parse_user_rules(c.text);
    if (c.rules < 0) {
      EXPECT_FALSE(rules.has_value()) << c.text;
    } else {
      ASSERT_TRUE(rules.has_value()) << c.text;
      EXPECT_EQ(rules->size(), static_cast<size_t>(c.rules)) << c.text;
    }
  }
}

// Texts are stored with escapes decoded but not normalised, so blanks and forward slashes in a
// pattern survive.
TEST(UserRules, KeepsTextsAsWritten) {
  const auto rules = parse_user_rules(
      R"([{"action":"do \"it\"","reason":"r\tx","state":{"red":null},"pattern":" ?:/Games/ "},)"
      R"(["C:\new","green","中","a"],["C:\new","red","b","c"]])");
  ASSERT_TRUE(rules);
  ASSERT_EQ(rules->size(), 3u);
  EXPECT_EQ((*rules)[0].pattern, " ?:/Games/ ");
  EXPECT_EQ((*rules)[0].state, State::Red);
  EXPECT_EQ((*rules)[0].reason, "r\tx");
  EXPECT_EQ((*rules)[0].action, "do \"it\"");
  // Both sides contain a line feed, not a backslash and an "n": the JSON reader decodes one and
  // the C++ compiler the other.
  EXPECT_EQ((*rules)[1].pattern, "C:\new");
  EXPECT_EQ((*rules)[1].state, State::Green);
  EXPECT_EQ((*rules)[1].reason, "中");
  // Records with equal patterns are all kept in file order, not merged.
  EXPECT_EQ((*rules)[2].pattern, (*rules)[1].pattern);
}

// A reader that called itself for each level would need 200000 nested calls here and could exhaust
// the stack.
TEST(UserRules, DeepIgnoredValuesNeedNoRecursion) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  const std::string doc = R"([{"pattern":"x","state":"red","reason":"r","action":"a","n":)" + deep + "}]";
  EXPECT_TRUE(parse_user_rules(doc).has_value());
  // Cuts the final "]}]" and puts back "}]", so one of the 200000 arrays stays open. The reader
  // must track depth exactly to refuse this.
  EXPECT_FALSE(parse_user_rules(doc.substr(0, doc.size() - 3) + "}]").has_value());
}

}  // namespace
}  // namespace orv::rules
