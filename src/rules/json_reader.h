#pragma once
// A small strict JSON reader (RFC 8259) over UTF-8 text, used for rules.json.
// It reads token by token; every failure is reported as false and the reader is then done.
// Values that are passed over are still checked in full, without recursion.

#include <string>
#include <string_view>

namespace orv::rules {

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : s_(text) {}

  // Skips space, tab, line feed and carriage return.
  void skip_ws();
  bool at_end() const { return pos_ >= s_.size(); }
  // The next byte, or 0 at the end.
  char peek() const { return at_end() ? '\0' : s_[pos_]; }
  // Consumes `c` if it is the next byte.
  bool consume(char c);
  // Consumes the literal `word` (such as "null") if it comes next.
  bool consume_literal(std::string_view word);
  // Reads a JSON string at the current position (opening quote included), escapes decoded.
  bool read_string(std::string& out);
  // Reads and discards any one value, checking its syntax.
  bool skip_value();

 private:
  bool skip_number();
  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace orv::rules
