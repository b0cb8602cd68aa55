#include <algorithm>

#include "rules/rules.h"
#include "rules/unicode_lower.h"

namespace orv::rules {
namespace {

// Byte length of a Unicode white-space character starting at s[i], or 0.
size_t ws_len_at(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const size_t left = s.size() - i;
  const unsigned char c = b(0);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  if (c == 0xC2 && left >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (left >= 3) {
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;                 // U+1680
    if (c == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) ||      // U+2000..200A
                                      b(2) == 0xA8 || b(2) == 0xA9 ||        // U+2028, 2029
                                      b(2) == 0xAF)) return 3;               // U+202F
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;                 // U+205F
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;                 // U+3000
  }
  return 0;
}

// Byte length of a white-space character that ends s[..e), or 0.
size_t ws_len_before(std::string_view s, size_t b, size_t e) {
  for (size_t n = 1; n <= 3 && n <= e - b; ++n) {
    if (ws_len_at(s.substr(0, e), e - n) == n) return n;
  }
  return 0;
}

bool is_sep(char c) { return c == '\\' || c == '/'; }

// The range of `s` that normalize keeps; '/' inside it still has to be read as '\'.
std::string_view normal_range(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e) {
    const size_t n = ws_len_at(s, b);
    if (n == 0) break;
    b += n;
  }
  while (e > b) {
    const size_t n = ws_len_before(s, b, e);
    if (n == 0) break;
    e -= n;
  }
  while (e > b && is_sep(s[e - 1])) --e;
  return s.substr(b, e - b);
}

size_t first_scalar_len(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  n = std::min(n, s.size());
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[k]) & 0xC0) != 0x80) return k;
  }
  return n;
}

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char unslash(char c) { return c == '/' ? '\\' : c; }

// ASCII-folded equality of a normalised pattern piece and a piece of path text.
bool folded_equal(std::string_view p, std::string_view t) {
  if (p.size() != t.size()) return false;
  for (size_t k = 0; k < p.size(); ++k) {
    if (fold(p[k]) != fold(unslash(t[k]))) return false;
  }
  return true;
}

// Classic glob over one segment (no separators on either side); no recursion, and the same
// answer as an exhaustive search.
bool glob_segment(const char32_t* p, size_t pn, const char32_t* t, size_t tn) {
  size_t pi = 0, ti = 0, star = SIZE_MAX, mark = 0;
  while (ti < tn) {
    if (pi < pn && p[pi] == U'*') {
      star = pi++;
      mark = ti;
    } else if (pi < pn && (p[pi] == U'?' || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (star != SIZE_MAX) {
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < pn && p[pi] == U'*') ++pi;
  return pi == pn;
}

std::vector<char32_t> lower_scalars(std::string_view text) {
  return to_lower_full(utf8_to_scalars(text));
}

// The normalised path of one evaluation. The any-drive form replaces the first character
// with "?" when the second one is ":".
struct PathText {
  // `enough`: separators beyond this many never decide a match, so they are not counted (a
  // path thousands of levels deep is then not read to its end for every rule).
  PathText(std::string_view path, size_t enough) : s(normal_range(path)) {
    first_len = first_scalar_len(s);
    drive = s.size() > first_len && s[first_len] == ':';
    const auto cut = s.find_last_of("\\/");
    last_sep = cut;
    for (size_t i = 0; i < s.size() && separators <= enough; ++i) separators += is_sep(s[i]);
  }

  std::string_view s;
  size_t first_len = 0;
  bool drive = false;
  size_t last_sep = std::string_view::npos;
  size_t separators = 0;  // separators in s, counted up to one more than `enough`

  // Separators in the matched text: the any-drive form replaces the first character.
  size_t separators_in(bool sub) const { return sub && is_sep(s[0]) ? separators - 1 : separators; }

  // The text as matched: "?" + rest when `sub`, else s. Returned as prefix + rest.
  std::string_view rest(bool sub) const { return sub ? s.substr(first_len) : s; }

  // The last component of the matched text, as prefix ("?" or "") + view.
  std::pair<std::string_view, std::string_view> name(bool sub) const {
    if (last_sep != std::string_view::npos && (!sub || last_sep >= first_len)) {
      return {{}, s.substr(last_sep + 1)};
    }
    return {sub ? std::string_view("?") : std::string_view(), rest(sub)};
  }
};

bool match_plain_path(const CompiledPattern& cp, const PathText& t, bool sub) {
  const std::string_view p = cp.normal;
  std::string_view pre = sub ? std::string_view("?") : std::string_view();
  const std::string_view rest = t.rest(sub);
  if (pre.size() + rest.size() < p.size()) return false;
  if (!pre.empty() && fold(p[0]) != '?') return false;
  if (!folded_equal(p.substr(pre.size()), rest.substr(0, p.size() - pre.size()))) return false;
  const size_t after = p.size() - pre.size();
  return after == rest.size() || is_sep(rest[after]);
}

bool match_wild_name(const CompiledPattern& cp, const PathText& t, bool sub) {
  const auto [pre, view] = t.name(sub);
  std::string text(pre);
  text.append(view);
  const auto lower = lower_scalars(text);
  return glob_segment(cp.lower.data(), cp.lower.size(), lower.data(), lower.size());
}

bool match_wild_path(const CompiledPattern& cp, const PathText& t, bool sub) {
  // Every "\" of the text has to meet a "\" of the pattern, so both split into as many
  // segments; a text with another count is turned away before any copying or lower-casing.
  if (t.separators_in(sub) != cp.separators) return false;
  const std::string_view rest = t.rest(sub);
  std::vector<std::string> segments(1, sub ? std::string("?") : std::string());
  for (const char c : rest) {
    if (is_sep(c)) {
      if (segments.size() == cp.separators + 1) return false;
      segments.emplace_back();
    } else {
      segments.back().push_back(c);
    }
  }
  if (segments.size() != cp.separators + 1) return false;
  const char32_t* p = cp.lower.data();
  const char32_t* pend = p + cp.lower.size();
  for (const std::string& seg : segments) {
    const char32_t* cut = std::find(p, pend, U'\\');
    const auto lower = lower_scalars(seg);
    if (!glob_segment(p, static_cast<size_t>(cut - p), lower.data(), lower.size())) return false;
    p = cut == pend ? pend : cut + 1;
  }
  return true;
}

size_t score(const CompiledPattern& cp, const PathText& t) {
  if (cp.normal.empty()) return 0;
  const bool sub = cp.any_drive && t.drive;
  bool hit;
  if (cp.path) {
    hit = cp.wildcard ? match_wild_path(cp, t, sub) : match_plain_path(cp, t, sub);
  } else if (cp.wildcard) {
    hit = match_wild_name(cp, t, sub);
  } else {
    const auto [pre, view] = t.name(sub);
    if (pre.empty()) {
      hit = folded_equal(cp.normal, view);
    } else {
      std::string text(pre);
      text.append(view);
      hit = folded_equal(cp.normal, text);
    }
  }
  return hit ? cp.normal.size() : 0;
}

const std::vector<CompiledPattern>& builtin_compiled() {
  static const std::vector<CompiledPattern> compiled = [] {
    std::vector<CompiledPattern> out;
    for (const Rule& r : builtin_rules()) out.push_back(compile_pattern(r.pattern));
    return out;
  }();
  return compiled;
}

size_t most_separators(const std::vector<CompiledPattern>& patterns) {
  size_t most = 0;
  for (const CompiledPattern& cp : patterns) most = std::max(most, cp.separators);
  return most;
}

}  // namespace

std::string normalize(std::string_view text) {
  const std::string_view r = normal_range(text);
  std::string out(r);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

CompiledPattern compile_pattern(std::string_view pattern) {
  CompiledPattern cp;
  cp.normal = normalize(pattern);
  const std::string_view n = cp.normal;
  cp.any_drive = n.size() >= 2 && n[0] == '?' && n[1] == ':';
  const std::string_view body = cp.any_drive ? n.substr(2) : n;
  cp.wildcard = body.find_first_of("*?") != std::string_view::npos;
  cp.separators = static_cast<size_t>(std::count(n.begin(), n.end(), '\\'));
  cp.path = cp.separators != 0;
  if (cp.wildcard) cp.lower = lower_scalars(n);
  return cp;
}

bool wildcard_match_scalars(const std::vector<char32_t>& p, const std::vector<char32_t>& t) {
  if (std::count(p.begin(), p.end(), U'\\') != std::count(t.begin(), t.end(), U'\\')) return false;
  const char32_t* pp = p.data();
  const char32_t* pe = pp + p.size();
  const char32_t* tp = t.data();
  const char32_t* te = tp + t.size();
  for (;;) {
    const char32_t* pc = std::find(pp, pe, U'\\');
    const char32_t* tc = std::find(tp, te, U'\\');
    if (!glob_segment(pp, static_cast<size_t>(pc - pp), tp, static_cast<size_t>(tc - tp))) return false;
    if (pc == pe) return true;
    pp = pc + 1;
    tp = tc + 1;
  }
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
  return wildcard_match_scalars(lower_scalars(pattern), lower_scalars(text));
}

RuleEngine::RuleEngine(std::vector<Rule> user_rules) : user_rules_(std::move(user_rules)) {
  user_compiled_.reserve(user_rules_.size());
  for (const Rule& r : user_rules_) user_compiled_.push_back(compile_pattern(r.pattern));
  for (const Rule& r : user_rules_) user_patterns_.insert(r.pattern);
  user_separators_ = most_separators(user_compiled_);
}

std::optional<RuleMatch> RuleEngine::evaluate(std::string_view path) const {
  const auto& builtins = builtin_rules();
  const auto& compiled = builtin_compiled();
  static const size_t builtin_separators = most_separators(compiled);
  // A path may lose one separator to the any-drive form; one more than that tells "too many".
  const PathText text(path, std::max(builtin_separators, user_separators_) + 1);
  size_t best_score = 0;
  const Rule* best = nullptr;
  bool best_user = false;
  for (size_t i = 0; i < user_rules_.size(); ++i) {
    const size_t s = score(user_compiled_[i], text);
    if (s > best_score) {
      best_score = s;
      best = &user_rules_[i];
      best_user = true;
    }
  }
  for (size_t i = 0; i < builtins.size(); ++i) {
    const size_t s = score(compiled[i], text);
    if (s > best_score) {
      best_score = s;
      best = &builtins[i];
      best_user = false;
    }
  }
  if (best == nullptr) return std::nullopt;
  if (!best_user && !user_patterns_.empty()) best_user = user_patterns_.count(best->pattern) != 0;
  return RuleMatch{best->state, best->pattern, best_user ? kSourceUser : kSourceBuiltin, best->reason,
                   best->action};
}

}  // namespace orv::rules
