/*
 * Writes a report as JSON text, indented two spaces per level, and passes it to a sink in pieces.
 * The small helpers append to the text buffer of one Pieces object; node_object walks a tree with
 * its own stack and calls step() after each node it opens or closes. The main tree and each green
 * entry go through that same walk, and a final flush() ends the output.
 */
#include <charconv>

#include "pieces.h"
#include "platform/path.h"
#include "report.h"

namespace orv::cli {
namespace {

void indent(std::string& out, int level) { out.append(static_cast<size_t>(level) * 2, ' '); }

// Escapes quotes, backslashes and control bytes. Bytes from 0x80 up are copied unchanged, so the
// text must already be UTF-8 for the JSON to be valid.
void string_value(std::string& out, std::string_view s) {
  static const char* const kHex = "0123456789abcdef";
  out.push_back('"');
  for (const char ch : s) {
    // Where char is signed, a byte of 0x80 or more would be negative and pass the test for control
    // characters below.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void number(std::string& out, uint64_t v) {
  // The largest uint64_t has 20 digits, so the conversion always fits and its error code needs no
  // check.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// `"key": ` at the member's level.
void key(std::string& out, int level, std::string_view k) {
  indent(out, level);
  string_value(out, k);
  out += ": ";
}

void text_member(std::string& out, int level, std::string_view k, std::string_view v, bool last = false) {
  key(out, level, k);
  string_value(out, v);
  out += last ? "\n" : ",\n";
}

void number_member(std::string& out, int level, std::string_view k, uint64_t v, bool last = false) {
  key(out, level, k);
  number(out, v);
  // Unlike text_member, the last member gets no newline here: open_node still has to choose
  // between a comma for "mark" or "children" and a plain line end.
  out += last ? "" : ",\n";
}

// The Mark object whose "mark" member line sits at `level`.
void mark_object(std::string& out, const Mark& m, int level) {
  out += "{\n";
  key(out, level + 1, "state");
  rules::serialize_state(m.state, out);
  out += ",\n";
  text_member(out, level + 1, "pattern", m.pattern);
  text_member(out, level + 1, "source", m.source);
  text_member(out, level + 1, "reason", m.reason);
  text_member(out, level + 1, "action", m.action, true);
  indent(out, level);
  out += "}";
}

// Writes a Node object whose braces sit at `level`; when it has children, leaves the
// "children" array open and returns true.
bool open_node(std::string& out, const Node& n, std::string_view path, int level) {
  const int m = level + 1;
  out += "{\n";
  text_member(out, m, "name", n.name);
  text_member(out, m, "path", path);
  number_member(out, m, "bytes", n.bytes);
  number_member(out, m, "files", n.files);
  number_member(out, m, "dirs", n.dirs, true);
  if (n.mark) {
    out += ",\n";
    key(out, m, "mark");
    mark_object(out, *n.mark, m);
  }
  if (!n.children.empty()) {
    out += ",\n";
    key(out, m, "children");
    out += "[";
    return true;
  }
  out += "\n";
  indent(out, level);
  out += "}";
  return false;
}

// A whole Node object at `level` whose path is `path`, its subtree written with an explicit
// stack; each child's path is its parent's with the child's name appended.
void node_object(Pieces& out, const Node& root, std::string path, int level) {
  struct Open {
    const Node* node;
    size_t next;
    int level;
    size_t path_len;
  };
  std::vector<Open> stack;
  if (open_node(out.text, root, path, level)) stack.push_back({&root, 0, level, path.size()});
  out.step();
  while (!stack.empty()) {
    // This reference is good only until the push_back below, which may move the stack's storage;
    // nothing reads it after that.
    Open& top = stack.back();
    if (top.next == top.node->children.size()) {
      out.text += "\n";
      indent(out.text, top.level + 1);
      out.text += "]\n";
      indent(out.text, top.level);
      out.text += "}";
      stack.pop_back();
      out.step();
      continue;
    }
    out.text += top.next == 0 ? "\n" : ",\n";
    const Node& child = top.node->children[top.next++];
    // The array's brackets belong one level below the node's braces and its elements one further:
    // a node at level 1 has members at 2 and children at 3.
    const int child_level = top.level + 2;
    // One string serves the whole walk. Cutting it to the parent's length removes what the
    // previous child and its descendants appended: "/a/b/c" cut to 2 is "/a", ready for the
    // sibling "/a/d".
    path.resize(top.path_len);
    platform::append_component(path, child.name);
    indent(out.text, child_level);
    if (open_node(out.text, child, path, child_level)) stack.push_back({&child, 0, child_level, path.size()});
    out.step();
  }
}

}  // namespace

void write_json_report(const Report& r, const Sink& sink) {
  Pieces pieces(sink);
  std::string& out = pieces.text;
  out += "{\n";
  text_member(out, 1, "tool", kTool);
  text_member(out, 1, "version", kVersion);
  text_member(out, 1, "path", r.path);
  number_member(out, 1, "total_bytes", r.total_bytes);
  number_member(out, 1, "files", r.files);
  number_member(out, 1, "dirs", r.dirs);
  number_member(out, 1, "denied", r.denied);
  key(out, 1, "elapsed_ms");
  // The elapsed time has its own 128-bit formatter instead of number(), which takes 64 bits; the
  // digits are written without quotes.
  out += u128_text(r.elapsed_ms);
  out += ",\n";
  key(out, 1, "tree");
  node_object(pieces, r.tree, r.path, 1);
  out += ",\n";
  key(out, 1, "greens");
  if (r.greens.empty()) {
    out += "[]";
  } else {
    out += "[";
    for (size_t i = 0; i < r.greens.size(); ++i) {
      out += i == 0 ? "\n" : ",\n";
      indent(out, 2);
      // Green entries are childless copies, so each closes at once, and its path text exists only
      // during this call.
      node_object(pieces, r.greens[i], r.greens.path(i), 2);
    }
    out += "\n";
    indent(out, 1);
    out += "]";
  }
  out += "\n}\n";
  pieces.flush();
}

std::string format_json_report(const Report& r) {
  std::string out;
  write_json_report(r, [&out](std::string_view piece) { out.append(piece); });
  // Drops the newline that ends the streamed form, so the string finishes with the closing brace.
  out.pop_back();
  return out;
}

}  // namespace orv::cli
