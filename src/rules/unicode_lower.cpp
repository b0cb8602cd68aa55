/*
 * Decodes UTF-8 into scalar values and lower-cases them by searching Unicode tables. Decoding
 * never fails, since malformed bytes become U+FFFD. Lower-casing takes the whole text instead of
 * single values, because a capital sigma depends on its neighbours and some values expand to
 * several, so the result can be longer than the input.
 */
#include "rules/unicode_lower.h"

#include <algorithm>

namespace orv::rules {
namespace {

using namespace unicode_data;

// Needs ranges sorted by `first` without overlaps: upper_bound finds the first range starting
// after `c`, so only the one before it can hold `c`.
bool in_ranges(const CodeRange* ranges, size_t count, char32_t c) {
  const CodeRange* end = ranges + count;
  const CodeRange* it =
      std::upper_bound(ranges, end, c, [](char32_t v, const CodeRange& r) { return v < r.first; });
  return it != ranges && c <= (it - 1)->last;
}

bool is_cased(char32_t c) { return in_ranges(kCased, kCasedCount, c); }
bool is_case_ignorable(char32_t c) { return in_ranges(kCaseIgnorable, kCaseIgnorableCount, c); }

// Final_Sigma: a cased letter before (case-ignorable values skipped) and none after.
bool final_sigma_at(const std::vector<char32_t>& t, size_t i) {
  bool before = false;
  for (size_t k = i; k-- > 0;) {
    if (is_case_ignorable(t[k])) continue;
    before = is_cased(t[k]);
    break;
  }
  if (!before) return false;
  for (size_t k = i + 1; k < t.size(); ++k) {
    if (is_case_ignorable(t[k])) continue;
    return !is_cased(t[k]);
  }
  return true;
}

}  // namespace

std::vector<char32_t> utf8_to_scalars(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    size_t need = 0;
    char32_t cp = 0;
    // These bounds apply to the second byte only. Raising `lo` after E0 or F0 rejects overlong
    // forms, lowering `hi` after ED rejects surrogates, and after F4 it rejects values above
    // U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
      cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      cp = b0 & 0x0F;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      cp = b0 & 0x07;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    }
    size_t k = 1;
    bool ok = need != 0;
    for (; ok && k <= need; ++k) {
      if (i + k >= s.size()) {
        ok = false;
        break;
      }
      const auto b = static_cast<unsigned char>(s[i + k]);
      if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (b & 0x3F);
    }
    if (ok) {
      out.push_back(cp);
      i += need + 1;
    } else {
      out.push_back(0xFFFD);
      // The byte that broke the sequence is not skipped but read again as a possible start: E2 82
      // 41 stops with k = 2 and gives U+FFFD, then "A".
      i += std::max<size_t>(k, 1);
    }
  }
  return out;
}

std::vector<char32_t> to_lower_full(const std::vector<char32_t>& t) {
  std::vector<char32_t> out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    const char32_t c = t[i];
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
      continue;
    }
    if (c == 0x03A3) {
      out.push_back(final_sigma_at(t, i) ? 0x03C2 : 0x03C3);
      continue;
    }
    const LowerMulti* mend = kLowerMulti + kLowerMultiCount;
    const LowerMulti* m = std::find_if(kLowerMulti, mend, [c](const LowerMulti& x) { return x.from == c; });
    if (m != mend) {
      out.insert(out.end(), m->to, m->to + m->count);
      continue;
    }
    const LowerPair* end = kLowerSingle + kLowerSingleCount;
    // The binary search relies on the table being sorted by `from`; a value without an entry stays
    // as it is.
    const LowerPair* it =
        std::lower_bound(kLowerSingle, end, c, [](const LowerPair& p, char32_t v) { return p.from < v; });
    out.push_back(it != end && it->from == c ? it->to : c);
  }
  return out;
}

}  // namespace orv::rules
