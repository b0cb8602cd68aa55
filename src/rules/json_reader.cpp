/*
 * Reads JSON by moving one byte position forward through a text view, with no tree built. Callers
 * combine the small steps (white space, single characters, strings) for the parts they want and
 * pass over the rest with skip_value. A failed consume or consume_literal leaves the position
 * alone, so those two can be used to probe; a failed string, number or value may leave it partway.
 * What follows a complete value is not looked at, so a caller that wants nothing after it has to
 * test for the end itself.
 */
#include "rules/json_reader.h"

#include <vector>

namespace orv::rules {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point up to 0x10FFFF that is no surrogate, which read_string ensures. U+20AC
// takes the three-byte branch: 0xE0|0x2, 0x80|0x02, 0x80|0x2C, giving E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void JsonReader::skip_ws() {
  while (pos_ < s_.size()) {
    const char c = s_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

bool JsonReader::consume(char c) {
  // peek gives 0 at the end as well, so without the at_end test consuming a zero byte there would
  // push the position past the text.
  if (peek() != c || at_end()) return false;
  ++pos_;
  return true;
}

bool JsonReader::consume_literal(std::string_view word) {
  // substr shortens itself near the end, so a cut-off word compares unequal. It would throw for a
  // start beyond the end, which is why the position must never exceed the text size. The byte
  // after the word is not checked.
  if (s_.substr(pos_, word.size()) != word) return false;
  pos_ += word.size();
  return true;
}

bool JsonReader::read_string(std::string& out) {
  // Old content is dropped even when the read then fails; after a failure `out` may hold the part
  // decoded so far.
  out.clear();
  if (!consume('"')) return false;
  for (;;) {
    if (at_end()) return false;
    const char c = s_[pos_++];
    if (c == '"') return true;
    // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be
    // negative there and be refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20) return false;  // raw control characters
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (at_end()) return false;
    const char e = s_[pos_++];
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        // Moves the position only after all four digits have proved valid.
        auto read4 = [this](char32_t& v) {
          if (s_.size() - pos_ < 4) return false;
          v = 0;
          for (int k = 0; k < 4; ++k) {
            const int h = hex_value(s_[pos_ + k]);
            if (h < 0) return false;
            v = (v << 4) | static_cast<char32_t>(h);
          }
          pos_ += 4;
          return true;
        };
        char32_t cp;
        if (!read4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          char32_t lo;
          // The order of the tests matters: `lo` has a value only once read4 has succeeded, so its
          // range is tested last.
          if (!consume_literal("\\u") || !read4(lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
          // Each half carries 10 bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default:
        return false;
    }
  }
}

// Takes the longest valid number and leaves the rest: of "012" only the 0 is taken, and inside a
// container skip_value then fails on the 1.
bool JsonReader::skip_number() {
  consume('-');
  if (consume('0')) {
    // no further digits may follow a leading zero
  } else if (is_digit(peek()) && !at_end()) {
    while (!at_end() && is_digit(peek())) ++pos_;
  } else {
    return false;
  }
  if (consume('.')) {
    if (at_end() || !is_digit(peek())) return false;
    while (!at_end() && is_digit(peek())) ++pos_;
  }
  // No end test is needed here, because the 0 that peek gives at the end is neither letter.
  if (peek() == 'e' || peek() == 'E') {
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    if (at_end() || !is_digit(peek())) return false;
    while (!at_end() && is_digit(peek())) ++pos_;
  }
  return true;
}

// Alternates between starting a value and finishing one. For {"a":[1]} it pushes '{', reads the
// name, pushes '[', skips 1, then pops at ']' and at '}' and returns with the stack empty. Nesting
// depth costs heap memory, not call stack.
bool JsonReader::skip_value() {
  // An explicit stack of open containers: '[' or '{'.
  std::vector<char> open;
  // Names and strings are decoded here just to check them, each overwriting the last; repeated
  // member names are therefore not noticed.
  std::string scratch;
  for (;;) {
    skip_ws();
    // Read one value start.
    const char c = peek();
    if (at_end()) return false;
    if (c == '{') {
      ++pos_;
      skip_ws();
      // Closing is accepted here only straight after the opening brace. After a comma a name must
      // follow, so {"a":1,} fails.
      if (consume('}')) {
        // empty object: a complete value
      } else {
        open.push_back('{');
        if (!read_string(scratch)) return false;
        skip_ws();
        if (!consume(':')) return false;
        continue;  // read the member's value
      }
    } else if (c == '[') {
      ++pos_;
      skip_ws();
      if (consume(']')) {
        // empty array
      } else {
        open.push_back('[');
        continue;
      }
    } else if (c == '"') {
      if (!read_string(scratch)) return false;
    } else if (c == 't') {
      if (!consume_literal("true")) return false;
    } else if (c == 'f') {
      if (!consume_literal("false")) return false;
    } else if (c == 'n') {
      if (!consume_literal("null")) return false;
    } else if (c == '-' || is_digit(c)) {
      if (!skip_number()) return false;
    } else {
      return false;
    }
    // A value is complete: close containers or go on to the next element or member.
    for (;;) {
      // Tested before white space is skipped, so the position stays directly behind the outermost
      // value.
      if (open.empty()) return true;
      skip_ws();
      if (consume(',')) {
        if (open.back() == '{') {
          skip_ws();
          if (!read_string(scratch)) return false;
          skip_ws();
          if (!consume(':')) return false;
        }
        break;  // read the next value
      }
      if (consume(open.back() == '{' ? '}' : ']')) {
        // The closed container is itself a finished value of its parent, so the loop goes round
        // again to look for the parent's comma or closer.
        open.pop_back();
        continue;
      }
      return false;
    }
  }
}

}  // namespace orv::rules
