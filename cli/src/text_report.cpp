/*
 * Renders a finished scan as the terminal text report and holds the escaping that names, patterns
 * and paths pass through on their way into it. The writer appends the header, the largest
 * first-level entries, the green suggestions and a closing note to one Pieces buffer. That buffer
 * goes to the sink between rows once it is large enough, and a last flush sends the tail. The
 * string-returning form runs the same writer with a sink that collects the pieces.
 */
#include <algorithm>
#include <charconv>

#include "pieces.h"
#include "platform/utf8.h"
#include "report.h"
#include "report/size_text.h"

namespace orv::cli {
namespace {

// Pads by byte count; text at or over the width goes in whole, so a column widens rather than
// losing digits.
void right(std::string& out, std::string_view text, size_t width) {
  if (text.size() < width) out.append(width - text.size(), ' ');
  out.append(text);
}

std::string num(uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string percent(uint64_t bytes, uint64_t total) {
  // An empty scan divides by 1, so the share prints as 0.0 and not as NaN.
  const double divisor = total ? static_cast<double>(total) : 1.0;
  const double pct = static_cast<double>(bytes) / divisor * 100.0;
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, pct, std::chars_format::fixed, 1);
  return std::string(buf, r.ptr);
}

}  // namespace

void append_shown(std::string& out, std::string_view text) {
  // The decoder below reads continuation bytes without a bounds check, so it needs well-formed
  // input. The repaired text is valid, so this recursion goes one level deep.
  if (!platform::is_valid_utf8(text)) {
    append_shown(out, platform::lossy_utf8(text));
    return;
  }
  static const char* const kHex = "0123456789abcdef";
  size_t plain = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < text.size();) {
    // One code point of well-formed UTF-8.
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The mask keeps the lead byte's payload bits: for E2 80 AE, len is 3, the mask is 0x0F, and
    // 2, 0x00, 0x2E combine to U+202E.
    unsigned code = len == 1 ? lead : lead & (0x7Fu >> len);
    for (size_t k = 1; k < len; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    int digits = 0;
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
      digits = 2;
    } else if (code == 0x061C || code == 0x200E || code == 0x200F || code == 0x2028 || code == 0x2029 ||
               (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069) || code == 0xFEFF) {
      digits = 4;
    }
    if (digits != 0) {
      out.append(text.substr(plain, i - plain));
      out += digits == 2 ? "\\x" : "\\u";
      // Highest hex digit first: 0x1B has two digits, so shifts 4 and 0 give "\x1b".
      for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(kHex[(code >> shift) & 0xF]);
      plain = i + len;
    }
    i += len;
  }
  out.append(text.substr(plain));
}

std::string u128_text(uint128 v) {
  // The largest value has 39 digits. They are produced lowest first, hence the filling from the
  // end; the do-while makes zero print "0".
  char buf[40];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  return std::string(p, buf + sizeof buf);
}

void write_text_report(const Report& r, uint64_t top, const Sink& sink) {
  Pieces pieces(sink);
  std::string& out = pieces.text;
  out += "Orvane CLI v";
  out += kVersion;
  out += " — ";
  append_shown(out, r.path);
  out += "\n总计 ";
  out += report::human_bytes(r.total_bytes);
  out += " ｜ " + num(r.files) + " 个文件 ｜ " + num(r.dirs) + " 个目录 ｜ " + num(r.denied) +
         " 项拒绝访问 ｜ 扫描 " + u128_text(r.elapsed_ms) + "ms\n";

  if (!r.tree.children.empty()) {
    std::vector<const Node*> level;
    level.reserve(r.tree.children.size());
    for (const Node& c : r.tree.children) level.push_back(&c);
    // Only the rows printed are put in order: largest first, equal sizes in stored order (the
    // children lie in stored order in memory).
    const size_t rows = static_cast<size_t>(std::min<uint64_t>(top, level.size()));
    std::partial_sort(level.begin(), level.begin() + static_cast<std::ptrdiff_t>(rows), level.end(),
                      [](const Node* a, const Node* b) { return a->bytes != b->bytes ? a->bytes > b->bytes : a < b; });
    out += "\n一级占用(前 " + num(top) + "):\n";
    for (size_t i = 0; i < rows; ++i) {
      const Node& n = *level[i];
      right(out, num(i + 1), 3);
      out += ". ";
      right(out, report::human_bytes(n.bytes), 10);
      out += ' ';
      right(out, percent(n.bytes, r.total_bytes), 5);
      out += "%  ";
      append_shown(out, n.name);
      // The mark may be inherited from a parent folder, not only the entry's own match.
      if (n.mark) {
        out += n.mark->state == rules::State::Green ? "  [绿 " : "  [红 ";
        append_shown(out, n.mark->pattern);
        out += ']';
      }
      out += '\n';
      pieces.step();
    }
  }

  if (!r.greens.empty()) {
    out += "\n建议清理(绿标,前 " + num(top) + "):\n";
    // Rows follow the stored order; run has already called order_and_cut on the list.
    const size_t rows = static_cast<size_t>(std::min<uint64_t>(top, r.greens.size()));
    for (size_t i = 0; i < rows; ++i) {
      const Node& n = r.greens[i];
      right(out, num(i + 1), 3);
      out += ". ";
      right(out, report::human_bytes(n.bytes), 10);
      out += "  ";
      append_shown(out, r.greens.path(i));
      out += '\n';
      pieces.step();
    }
    out += "(共 " + num(r.greens.size()) + " 项,完整清单用 --json)\n";
  }

  out += "\n只看不删:删除请自行在资源管理器操作。规则语义与出处见 SKILL.md。\n";
  // Pieces does not flush on destruction, so without this call the tail would be lost.
  pieces.flush();
}

std::string format_text_report(const Report& r, uint64_t top) {
  std::string out;
  write_text_report(r, top, [&out](std::string_view piece) { out.append(piece); });
  return out;
}

}  // namespace orv::cli
