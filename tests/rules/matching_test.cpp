/*
 * Checks which rule wins for a path, how paths and patterns are normalised and lower-cased, and
 * what the built-in rule table holds. Fixed cases run through check(), which gives each case its
 * own RuleEngine with at most one user rule. Two plain reimplementations, reference_score for
 * scoring and rec for wildcards, act as oracles that the engine and the matcher must agree with on
 * random input. The random generators have fixed seeds, so a failing input comes back on the next
 * run. The last tests pin the built-in rows, first in memory and then in the text of their source
 * file.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <random>
#include <set>
#include <cstring>
#include <sstream>

#include "rules/rules.h"
#include "rules/unicode_lower.h"

namespace orv::rules {
namespace {

// One path, the optional user rule and the expected answer. user_state is unused when user_pattern
// is null, and state and source are not compared when winner is null, so those rows carry fillers.
struct Case {
  const char* path;
  const char* user_pattern;  // nullptr: no user rule
  State user_state;
  const char* winner;  // nullptr: no match
  State state;
  const char* source;
};

std::string describe(const Case& c) {
  return std::string("path=") + c.path + " user=" + (c.user_pattern ? c.user_pattern : "(none)");
}

// The EXPECT lines let the remaining cases run. The ASSERT leaves check() at once, because the
// lines after it dereference the match.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::vector<Rule> user;
    // The reason and action are fixed fillers here; tests that need to tell rules apart by reason
    // build their own rules.
    if (c.user_pattern) user.push_back(Rule{c.user_pattern, c.user_state, "r", "a"});
    const RuleEngine engine(std::move(user));
    const auto m = engine.evaluate(c.path);
    if (c.winner == nullptr) {
      EXPECT_FALSE(m.has_value()) << describe(c) << " got " << (m ? m->pattern : "");
      continue;
    }
    ASSERT_TRUE(m.has_value()) << describe(c);
    EXPECT_EQ(m->pattern, c.winner) << describe(c);
    EXPECT_EQ(m->state, c.state) << describe(c);
    EXPECT_EQ(m->source, c.source) << describe(c);
  }
}

constexpr State R = State::Red;
constexpr State G = State::Green;

// The longest matching pattern wins: C:\Windows\Temp matches both ?:\Windows (10 bytes) and
// ?:\Windows\Temp (15 bytes), so it is green. A pattern with a separator but no wildcard also
// covers everything below it, while one with a wildcard must fit the whole path, which is why
// ...\Local\Microsoft\Windows matches nothing. Without a wildcard just ASCII case is folded, so
// "Über" misses "über" but "Über*" finds "überall".
TEST(Evaluate, WorkedExamples) {
  check({
      {"C:\\Windows", nullptr, R, "?:\\Windows", R, "builtin"},
      {"c:/windows/", nullptr, R, "?:\\Windows", R, "builtin"},
      {"C:\\Windows\\System32", nullptr, R, "?:\\Windows", R, "builtin"},
      {"C:\\Windows.old", nullptr, R, "?:\\Windows.old", R, "builtin"},
      {"C:\\Windows\\Temp", nullptr, R, "?:\\Windows\\Temp", G, "builtin"},
      {"C:\\Program Files (x86)\\Tool", nullptr, R, "?:\\Program Files (x86)", R, "builtin"},
      {"D:\\PAGEFILE.SYS", nullptr, R, "pagefile.sys", R, "builtin"},
      {"C:\\Data\\Temp", nullptr, R, "Temp", G, "builtin"},
      {"C:\\Data\\Temporary", nullptr, R, nullptr, R, ""},
      {"C:\\Users\\user1\\AppData\\Local\\Microsoft", nullptr, R, "?:\\Users\\*\\AppData\\Local\\Microsoft", R,
       "builtin"},
      {"C:\\Users\\user1\\AppData\\Local\\Microsoft\\Windows", nullptr, R, nullptr, R, ""},
      {"C:\\Users\\user1\\AppData\\Local\\Microsoft\\Edge\\User Data\\Default\\Cache", nullptr, R,
       "?:\\Users\\*\\AppData\\Local\\Microsoft\\Edge\\User Data\\Default\\Cache", G, "builtin"},
      {"C:\\Users\\user1\\AppData\\Local\\Mozilla\\Firefox\\Profiles\\x1.default\\CACHE2", nullptr, R,
       "?:\\Users\\*\\AppData\\Local\\Mozilla\\Firefox\\Profiles\\*\\cache2", G, "builtin"},
      {"C:\\Users\\user1\\Sub\\.m2\\repository", nullptr, R, nullptr, R, ""},
      {"E:\\ThumbCache_32.db", nullptr, R, "thumbcache_*", G, "builtin"},
      {"\\\\server\\share\\Windows", nullptr, R, nullptr, R, ""},
      {"C:\\", nullptr, R, nullptr, R, ""},
      {"D:\\Games\\Steam", "D:\\Games", G, "D:\\Games", G, "user"},
      {"C:\\Data\\Temp", "Temp", R, "Temp", R, "user"},
      {"C:\\Windows", "?:\\Windows", G, "?:\\Windows", G, "user"},
      {"D:\\", "?:\\", R, "?:\\", R, "user"},
      {"D:\\x", "?:\\", R, nullptr, R, ""},
      {"C:\\x\\über", "Über", R, nullptr, R, ""},
      {"C:\\x\\überall", "Über*", R, "Über*", R, "user"},
      {"C:\\Data\\a", "C:\\Data\\*", G, "C:\\Data\\*", G, "user"},
      {"C:\\Data\\a\\b", "C:\\Data\\*", G, nullptr, R, ""},
      {"C:\\Data", "C:\\Data\\*", G, nullptr, R, ""},
  });
}

// Many rows turn on one byte of length. Under C:\Windows (10 bytes) npm-cache (9) loses and
// .pnpm-store (11) wins, yet under C:\PerfLogs (?:\PerfLogs is 11) .pnpm-store only ties, and the
// earlier red row stays. CrashDumps and ntuser.dat tie with ?:\Windows at 10 in the same way.
TEST(Evaluate, BuiltinTableCases) {
  check({
      {"C:\\Windows\\SoftwareDistribution", nullptr, R, "?:\\Windows", R, "builtin"},
      {"C:\\Windows\\SoftwareDistribution\\Download", nullptr, R, "?:\\Windows\\SoftwareDistribution\\Download", G,
       "builtin"},
      {"C:\\Windows\\Temp\\a.log", nullptr, R, "?:\\Windows\\Temp", G, "builtin"},
      {"C:\\Windows\\Temp2", nullptr, R, "?:\\Windows", R, "builtin"},
      {"C:\\Windows\\System32\\config\\systemprofile\\AppData\\Local\\CrashDumps", nullptr, R, "?:\\Windows", R,
       "builtin"},
      {"C:\\Users\\user1\\AppData\\Local\\CrashDumps", nullptr, R, "CrashDumps", G, "builtin"},
      {"C:\\Windows\\ServiceProfiles\\LocalService\\NTUSER.DAT", nullptr, R, "?:\\Windows", R, "builtin"},
      {"C:\\Users\\user1\\NTUSER.DAT", nullptr, R, "ntuser.dat", R, "builtin"},
      {"C:\\Windows\\x\\npm-cache", nullptr, R, "?:\\Windows", R, "builtin"},
      {"C:\\Windows\\x\\.pnpm-store", nullptr, R, ".pnpm-store", G, "builtin"},
      {"C:\\Windows\\System32\\ReportArchive", nullptr, R, "ReportArchive", G, "builtin"},
      {"C:\\PerfLogs\\.pnpm-store", nullptr, R, "?:\\PerfLogs", R, "builtin"},
      {"D:\\work\\.pnpm-store", nullptr, R, ".pnpm-store", G, "builtin"},
      {"C:\\ProgramData\\Microsoft\\Windows\\WER\\ReportArchive", nullptr, R, "?:\\ProgramData", R, "builtin"},
      {"C:\\Program Files (x86)\\Tools", nullptr, R, "?:\\Program Files (x86)", R, "builtin"},
      {"C:\\BootCamp", nullptr, R, nullptr, R, ""},
      {"C:\\Users\\Default\\AppData\\Local\\Temp", nullptr, R, "?:\\Users\\Default", R, "builtin"},
      {"D:\\build\\Temp", nullptr, R, "Temp", G, "builtin"},
      {"C:\\Users\\Public\\Temp", nullptr, R, "?:\\Users\\Public", R, "builtin"},
      {"C:\\Users\\user1\\AppData\\Local\\Microsoft\\Windows\\Explorer\\thumbcache_96.db", nullptr, R,
       "thumbcache_*", G, "builtin"},
      {"C:\\Users\\user1\\AppData\\Local\\Microsoft\\Edge\\User Data\\Default\\Cache\\Cache_Data", nullptr, R,
       nullptr, R, ""},
      {"C:\\Users\\user1\\AppData\\Local\\Google\\Chrome\\User Data\\Profile 1\\Cache", nullptr, R, "cache", G,
       "builtin"},
      {"C:\\Users\\user1\\AppData\\Local\\Mozilla\\Firefox\\Profiles\\ab12.default-release\\cache2", nullptr, R,
       "?:\\Users\\*\\AppData\\Local\\Mozilla\\Firefox\\Profiles\\*\\cache2", G, "builtin"},
      {"D:\\src\\CACHE", nullptr, R, "cache", G, "builtin"},
      {"UNC\\srv\\share\\x\\Temp", nullptr, R, "Temp", G, "builtin"},
      {"D:\\build\\Temp", "temp", R, "temp", R, "user"},
      // POSIX display paths: only the name rows can fire.
      {"/home/u/.cache", nullptr, R, nullptr, R, ""},
      {"/a/b/cache", nullptr, R, "cache", G, "builtin"},
      {"/var/Temp", nullptr, R, "Temp", G, "builtin"},
      {"/d/thumbcache_x", nullptr, R, "thumbcache_*", G, "builtin"},
      // A separator in front of the drive colon is the character the any-drive form replaces.
      {"\\:\\Users\\u\\AppData\\Local\\Microsoft", nullptr, R, "?:\\Users\\*\\AppData\\Local\\Microsoft", R,
       "builtin"},
      {"/:/Users/u/.m2/repository", nullptr, R, "?:\\Users\\*\\.m2\\repository", G, "builtin"},
  });
}

// Blanks are trimmed before trailing separators are dropped, and not again afterwards. The pattern
// "Temp \" therefore becomes "Temp " with its blank and misses the folder Temp, leaving the
// built-in row to win. A pattern that normalises to nothing matches no path, not even a blank one.
TEST(Evaluate, UserRuleEdgeCases) {
  check({
      // "*" matches everything that nothing longer matches, the empty path included.
      {"", "*", R, "*", R, "user"},
      {"/x/anything", "*", R, "*", R, "user"},
      {"/x/Temp", "*", R, "Temp", G, "builtin"},
      {"/x/a", "?", G, "?", G, "user"},
      {"/x/ab", "?", G, nullptr, R, ""},
      {"C:\\", "C:\\", R, "C:\\", R, "user"},
      {"D:\\", "C:\\", R, nullptr, R, ""},
      {"C:\\x", " //\\ ", R, nullptr, R, ""},
      {"   ", "  ", R, nullptr, R, ""},
      {"C:\\a\\Temp", "Temp \\", R, "Temp", G, "builtin"},
      {"C:\\a\\Temp ", nullptr, R, "Temp", G, "builtin"},
      {"C:\\a\\Temp\u00a0", nullptr, R, "Temp", G, "builtin"},
      {"C:\\a\\Temp\u3000\\", nullptr, R, nullptr, R, ""},  // the separator hides the blank from the trim
      {"C:\\Windows\\Temp\\x", "?:/Windows/Temp", R, "?:/Windows/Temp", R, "user"},
      {"C:\\Users\\user1", "Users\\user1", R, nullptr, R, ""},
      {"d:\\games", "D:\\GAMES", R, "D:\\GAMES", R, "user"},
      {"C:\\x\\ΣΑΣΑ", "ΣΑΣ*", R, nullptr, R, ""},  // final sigma: the pattern lowers to σας*
      {"C:\\x\\σας", "ΣΑΣ*", R, "ΣΑΣ*", R, "user"},
      {"C:\\x\\İx", "i̇*", R, "i̇*", R, "user"},  // U+0130 lowers to i + combining dot
      {"/x/😀", "?", R, "?", R, "user"},              // one scalar value
      {"/x/Übera", "über?", R, "über?", R, "user"},
  });
}

// The reason text identifies the winner, since several rules here match the same path.
TEST(Evaluate, ScoreCountsBytesAndTiesKeepTheEarlierRule) {
  // "Über*" (6 bytes) beats a 5-byte user rule that also matches.
  RuleEngine e({Rule{"üb*", State::Green, "short", "a"}, Rule{"Über*", State::Red, "long", "a"},
                Rule{"ÜBER*", State::Green, "tie", "a"}});
  auto m = e.evaluate("C:\\x\\überall");
  ASSERT_TRUE(m);
  // The scores are 4 for "üb*" and 6 for both "Über*" and "ÜBER*". The last one comes later and a
  // tie does not replace the current winner.
  EXPECT_EQ(m->reason, "long");
  // Patterns that lower-case to the same text ("İ" becomes "i" and a combining dot) keep their
  // own byte lengths, whichever comes first: "i\u0307*" (4 bytes) beats "İ*" (3).
  for (const bool dotted_first : {true, false}) {
    std::vector<Rule> rules{Rule{"\u0130*", State::Red, "short", "a"}, Rule{"i\u0307*", State::Green, "long", "a"}};
    if (!dotted_first) std::swap(rules[0], rules[1]);
    const RuleEngine alike(rules);
    // Both paths lower-case to the same scalars, so each pattern matches each path and only the
    // byte lengths decide.
    for (const char* path : {"C:\\x\\\u0130x", "C:\\x\\i\u0307x"}) {
      m = alike.evaluate(path);
      ASSERT_TRUE(m) << path;
      EXPECT_EQ(m->reason, "long") << path;
    }
  }
  // Two equal user rules: the first wins.
  RuleEngine twice({Rule{"Temp", State::Red, "first", "a"}, Rule{"Temp", State::Green, "second", "a"}});
  m = twice.evaluate("/x/Temp");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->reason, "first");
  // The built-in Temp row also scores 4 on this path, so this shows that user rules come ahead of
  // built-in ones on a tie.
  EXPECT_EQ(m->source, kSourceUser);
  // The pattern is reported as the rule holds it.
  RuleEngine raw({Rule{"  ?:/Windows/Temp/ ", State::Red, "r", "a"}});
  // After normalising, this pattern has 15 bytes, the same as the built-in ?:\Windows\Temp, and
  // wins as the user rule.
  m = raw.evaluate("C:\\Windows\\Temp");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->pattern, "  ?:/Windows/Temp/ ");
}

// The scoring rule written out step by step on whole normalised texts, without the engine's
// shortcuts; the engine must give the same answer for every path.
size_t reference_score(const std::string& pattern, const std::string& path) {
  // The score is the byte length of the normalised pattern, not of the text as written. Zero
  // stands for no match, which the caller's strict comparison relies on.
  const std::string p = normalize(pattern);
  if (p.empty()) return 0;
  std::string t = normalize(path);
  // A leading "?:" stands for any drive and is handled apart from the "?" wildcard.
  const bool any_drive = p.size() >= 2 && p[0] == '?' && p[1] == ':';
  const auto ts = utf8_to_scalars(t);
  if (any_drive && ts.size() >= 2 && ts[1] == U':') {
    // The drive position may hold any scalar, not just an ASCII letter, so all its UTF-8 bytes
    // must go. Continuation bytes have the form 10xxxxxx: for "ä:\x" the loop moves first from 1
    // to 2 and the text becomes "?:\x".
    size_t first = 1;
    while (first < t.size() && (static_cast<unsigned char>(t[first]) & 0xC0) == 0x80) ++first;
    t = "?" + t.substr(first);
  }
  // The search starts behind the any-drive "?", otherwise ?:\Windows would count as a wildcard
  // pattern and stop covering the folders below it.
  const bool wildcard = p.find_first_of("*?", any_drive ? 2 : 0) != std::string::npos;
  // Compares byte by byte. In the default "C" locale std::tolower changes A to Z alone, so letters
  // outside ASCII must be identical. The cast is needed because tolower is undefined for negative
  // char values.
  const auto fold_eq = [](const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
        return false;
      }
    }
    return true;
  };
  bool hit;
  // A pattern with a separator is tested against the whole path, one without against the last
  // component.
  if (p.find('\\') != std::string::npos) {
    if (wildcard) {
      hit = wildcard_match(p, t);
    } else {
      // The prefix has to end where a component ends: ?:\Windows covers ?:\Windows\Temp2 but not
      // ?:\Windows.old. The size checks come first, so t[p.size()] is read only when the text is
      // longer than the pattern.
      hit = t.size() >= p.size() && fold_eq(t.substr(0, p.size()), p) && (t.size() == p.size() || t[p.size()] == '\\');
    }
  } else {
    // A path without a separator is its own name. That is how the pattern "C:\" matches the path
    // "C:\": both normalise to "C:".
    const auto cut = t.rfind('\\');
    const std::string n = cut == std::string::npos ? t : t.substr(cut + 1);
    hit = wildcard ? wildcard_match(p, n) : fold_eq(n, p);
  }
  return hit ? p.size() : 0;
}

// A path far deeper than any pattern is matched without being read whole for every rule; the
// separator counts near the longest pattern still decide exactly.
TEST(Evaluate, DeepPathsAndTheLongestPatterns) {
  std::string deep = "C:";
  for (int i = 0; i < 20000; ++i) deep += "\\d";
  // A star does not cross a separator, so this pattern fits only paths with exactly 12 of them.
  std::string twelve = "?:", twelve_path = "C:";
  for (int i = 0; i < 12; ++i) {
    twelve += "\\*";
    twelve_path += "\\x";
  }
  // Drops the last "\x", which leaves 11 separators, one too few for the pattern.
  const std::string tmp = twelve_path.substr(0, twelve_path.size() - 2);
  // The c_str() pointers belong to temporary strings that live until this whole statement ends.
  // Moving the table into a named variable would leave them dangling before check() reads them.
  check({
      {(deep + "\\cache").c_str(), nullptr, R, "cache", G, "builtin"},
      {(deep + "\\x").c_str(), nullptr, R, nullptr, R, ""},
      {(deep + "\\x").c_str(), twelve.c_str(), G, nullptr, R, ""},
      {twelve_path.c_str(), twelve.c_str(), G, twelve.c_str(), G, "user"},
      {(twelve_path + "\\x").c_str(), twelve.c_str(), G, nullptr, R, ""},
      {tmp.c_str(), twelve.c_str(), G, nullptr, R, ""},
      {("\\" + twelve_path.substr(2)).c_str(), ("\\" + twelve.substr(2)).c_str(), G,
       ("\\" + twelve.substr(2)).c_str(), G, "user"},
  });
}

// The pieces mix separators, blanks, wildcards, multi-byte letters and fragments of built-in
// patterns, so that random joins often hit rules, tie or fall just short.
TEST(Evaluate, AgreesWithTheStepByStepRuleOnRandomPaths) {
  const char* const pieces[] = {"a", "A", "ä", "Ä", "\\", "/", ":", "?", "*", " ", "\u00a0", "é", "Temp", "cache",
                                "Windows", "Users", "C:", "c:", "?:", "AppData", "Local", "Σ", "x.db",
                                "C:\\Windows", "\\Temp", "D:\\Users\\u", "\\AppData\\Local",
                                "\\Microsoft", "\\Program Files", " (x86)", "\\pip\\cache", "thumbcache_",
                                // lower-case to the same text with another byte length
                                "\u0130", "i\u0307", "I", "i", "\u212a", "k"};
  const size_t piece_count = sizeof pieces / sizeof pieces[0];
  std::mt19937 rng(777);
  auto random_text = [&](size_t max_pieces) {
    std::string s;
    const size_t n = rng() % (max_pieces + 1);
    for (size_t i = 0; i < n; ++i) s += pieces[rng() % piece_count];
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    std::vector<Rule> user;
    const size_t users = rng() % 4;
    for (size_t i = 0; i < users; ++i) {
      // Braced initialisers are evaluated left to right, so the generator is consumed in a fixed
      // order. The numbered reason tells apart user rules that happen to get the same pattern.
      user.push_back(Rule{random_text(6), rng() % 2 ? State::Green : State::Red, "r" + std::to_string(i), "a"});
    }
    const RuleEngine engine(user);
    for (int k = 0; k < 20; ++k) {
      const std::string path = random_text(9);
      // Starting at 0 with a strict comparison gives both rules of the choice: a score of 0 never
      // wins, and the first of several equal scores stays.
      size_t best = 0;
      const Rule* winner = nullptr;
      bool from_user = false;
      for (const Rule& r : user) {
        const size_t sc = reference_score(r.pattern, path);
        if (sc > best) {
          best = sc;
          winner = &r;
          from_user = true;
        }
      }
      // The built-in rows must be scored after the user rules, or ties between the two groups
      // would go the wrong way.
      for (const Rule& r : builtin_rules()) {
        const size_t sc = reference_score(r.pattern, path);
        if (sc > best) {
          best = sc;
          winner = &r;
          from_user = false;
        }
      }
      const auto m = engine.evaluate(path);
      ASSERT_EQ(m.has_value(), winner != nullptr) << "path [" << path << "]";
      // Both sides agree on no match here, and the comparisons below would dereference a null
      // winner and an empty result.
      if (!m) continue;
      ASSERT_EQ(m->pattern, winner->pattern) << "path [" << path << "]";
      // Comparing the pattern alone would miss a mix-up between two user rules with equal
      // patterns.
      ASSERT_EQ(m->reason, winner->reason) << "path [" << path << "]";
      if (from_user) {
        ASSERT_EQ(m->source, kSourceUser);
      }
    }
  }
}

// White space includes Unicode blanks such as U+0085 and U+2028 and is removed at the ends only.
// All trailing separators go, so a drive root loses its backslash and a text made of separators
// becomes empty.
TEST(Normalize, Steps) {
  const std::pair<const char*, const char*> cases[] = {
      {"  C:/Windows/  ", "C:\\Windows"},
      {"D:\\", "D:"},
      {"\\\\\\", ""},
      {"Temp \\", "Temp "},
      {"\t\n\u0085Temp\u2028", "Temp"},
      {"\ufeffTemp", "\ufeffTemp"},  // U+FEFF is not white space
      {"a\u00a0b", "a\u00a0b"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize(in), want) << in;
}

// The matcher as its definition states it: plain backtracking.
bool rec(const std::vector<char32_t>& p, const std::vector<char32_t>& t, size_t i, size_t j) {
  // i and j are the positions in pattern and text. The loop handles steps that have one way to go
  // on; recursion is kept for a star that takes one more character.
  for (;;) {
    if (i == p.size()) return j == t.size();
    // The star is handled before the test for the end of the text, since it may match nothing:
    // "a*" must accept "a".
    if (p[i] == U'*') {
      // The recursive call stays on the star after it takes one character. If that fails, the star
      // ends here and the rest of the pattern goes on from the same j. It may not take a
      // separator.
      if (j < t.size() && t[j] != U'\\' && rec(p, t, i, j + 1)) return true;
      ++i;
      continue;
    }
    if (j == t.size()) return false;
    if (p[i] == U'?') {
      if (t[j] == U'\\') return false;
    } else if (p[i] != t[j]) {
      return false;
    }
    ++i;
    ++j;
  }
}

// Patterns have 0 to 6 scalars and texts 0 to 8, so empty input is covered, and five symbols are
// few enough to make matches common. Stars and question marks in the text are plain characters.
// rec folds no case, which is harmless because the alphabet has no capitals.
TEST(WildcardMatch, AgreesWithBacktrackingOnRandomInputs) {
  const char32_t alphabet[] = {U'a', U'b', U'\\', U'*', U'?'};
  std::mt19937 rng(12345);
  for (int n = 0; n < 200000; ++n) {
    std::vector<char32_t> p(rng() % 7), t(rng() % 9);
    for (auto& c : p) c = alphabet[rng() % 5];
    for (auto& c : t) c = alphabet[rng() % 5];
    ASSERT_EQ(wildcard_match_scalars(p, t), rec(p, t, 0, 0));
  }
}

// Plain backtracking would try a huge number of ways to spread 200 stars over 5000 letters before
// finding that "b" is absent. No time is asserted, so a slow matcher shows up as a test that
// hangs.
TEST(WildcardMatch, ManyStarsStayFast) {
  std::string pattern;
  for (int i = 0; i < 200; ++i) pattern += "*a";
  pattern += "*b";
  const std::string text(5000, 'a');
  EXPECT_FALSE(wildcard_match(pattern, text));
  EXPECT_TRUE(wildcard_match(pattern, text + "b"));
}

// Pattern and text are lower-cased separately, each in its own context. In "ΣΑΣ*" the last sigma
// ends a word and becomes ς, while in "ΣΑΣΑ" it is followed by a letter and becomes σ, so the two
// do not match.
TEST(WildcardMatch, UnicodeLowerCasing) {
  EXPECT_TRUE(wildcard_match("Über*", "überall"));
  EXPECT_TRUE(wildcard_match("ÄÖÜ", "äöü"));
  EXPECT_TRUE(wildcard_match("STRASSE", "strasse"));
  EXPECT_FALSE(wildcard_match("ß", "ss"));  // lower-casing never expands ß
  EXPECT_TRUE(wildcard_match("ΣΑΣ*", "σας"));
  EXPECT_FALSE(wildcard_match("ΣΑΣ*", "ΣΑΣΑ"));
  EXPECT_TRUE(wildcard_match("ΣΑΣΑ", "σασα"));
  EXPECT_TRUE(wildcard_match("??", "İ"));  // one capital becomes two scalar values
  EXPECT_FALSE(wildcard_match("a*", "a\\b"));
}

// A capital sigma becomes ς when a cased letter stands before it and none follows, looking past
// case-ignorable characters. A space is not ignorable, so it ends the word.
TEST(Lowercase, FinalSigmaNeedsACasedLetterBefore) {
  const auto lower = [](std::string_view s) { return to_lower_full(utf8_to_scalars(s)); };
  EXPECT_EQ(lower("ΑΣ"), (std::vector<char32_t>{0x03B1, 0x03C2}));
  EXPECT_EQ(lower("Σ"), (std::vector<char32_t>{0x03C3}));
  EXPECT_EQ(lower("ΑΣ.Α"), (std::vector<char32_t>{0x03B1, 0x03C3, U'.', 0x03B1}));  // "." is case-ignorable
  EXPECT_EQ(lower("ΑΣ Α"), (std::vector<char32_t>{0x03B1, 0x03C2, U' ', 0x03B1}));
}

// The order of the rows is part of the behaviour: equal scores keep the earlier row, so red wins a
// tie among built-in rules.
TEST(BuiltinRules, ThirtySevenRowsRedThenGreen) {
  const auto& rows = builtin_rules();
  ASSERT_EQ(rows.size(), 37u);
  // Each call must return the same table, not a fresh copy.
  EXPECT_EQ(&rows, &builtin_rules());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].state, i < 20 ? State::Red : State::Green) << i;
    // Patterns are stored already normalised, so their stored size is also their score.
    EXPECT_EQ(normalize(rows[i].pattern), rows[i].pattern);
    EXPECT_EQ(rows[i].reason.rfind("rule.reason.", 0), 0u);
    EXPECT_EQ(rows[i].action.rfind("rule.action.", 0), 0u);
  }
  std::set<std::string> reasons, actions, patterns;
  for (const Rule& r : rows) {
    reasons.insert(r.reason);
    actions.insert(r.action);
    patterns.insert(r.pattern);
  }
  // One fewer than the rows, because rows 18 and 19 share a reason.
  EXPECT_EQ(reasons.size(), 36u);
  EXPECT_EQ(actions.size(), 11u);
  EXPECT_EQ(patterns.size(), 37u);
  EXPECT_EQ(rows[0].pattern, "?:\\Windows");
  EXPECT_EQ(rows[18].reason, rows[19].reason);
  EXPECT_EQ(rows[36].pattern, "?:\\Users\\*\\AppData\\Local\\Mozilla\\Firefox\\Profiles\\*\\cache2");
  // Byte lengths are the scores, so an edit that changes one can change which rule wins on
  // overlapping paths.
  const size_t lengths[] = {10, 16, 22, 14, 15, 28, 7, 11, 6, 11, 16, 15, 14, 12, 12, 12, 17, 10, 34,
                            36, 4,  15, 40, 9,  11, 10, 5, 10, 13, 12, 34, 35, 25, 25, 62, 63, 58};
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].pattern.size(), lengths[i]) << i;
}

// Reads a C++ string literal that holds only "\\" escapes, from `at` (the opening quote).
std::optional<std::string> literal(const std::string& line, size_t& at) {
  // On success `at` moves just past the closing quote, so calls can be chained along a line. On
  // failure it stays where it was.
  if (at >= line.size() || line[at] != '"') return std::nullopt;
  std::string out;
  for (size_t i = at + 1; i < line.size(); ++i) {
    if (line[i] == '"') {
      at = i + 1;
      return out;
    }
    if (line[i] == '\\') {
      // Two backslashes in the source give one in the result, and a different escape or a missing
      // closing quote gives nullopt.
      if (i + 1 >= line.size() || line[i + 1] != '\\') return std::nullopt;
      ++i;
    }
    out.push_back(line[i]);
  }
  return std::nullopt;
}

TEST(BuiltinRules, SourceFileHoldsOneRowPerLine) {
  // The page keeps a copy of this table and compares it line by line: every row is
  //     {"<pattern>", State::Red|Green, "<reason key>", "<action key>"},
  std::ifstream in(ORV_BUILTIN_RULES_SOURCE);
  ASSERT_TRUE(in);
  std::string line;
  size_t n = 0;
  const auto& rows = builtin_rules();
  while (std::getline(in, line)) {
    size_t at = line.find_first_not_of(' ');
    // Lines that do not begin with a brace and a quote, such as comments, are skipped without
    // being counted.
    if (at == std::string::npos || line.compare(at, 2, "{\"") != 0) continue;
    ++at;
    const auto pattern = literal(line, at);
    ASSERT_TRUE(pattern) << line;
    std::string state;
    for (const char* s : {"Red", "Green"}) {
      // The added 2 is the ", " behind the state name. Including it in the comparison means a
      // longer name with the same beginning is not accepted.
      if (line.compare(at, std::string(", State::").size() + std::strlen(s) + 2,
                       std::string(", State::") + s + ", ") == 0)
        state = s;
    }
    ASSERT_FALSE(state.empty()) << line;
    at += std::string(", State::").size() + state.size() + 2;
    const auto reason = literal(line, at);
    ASSERT_TRUE(reason && line.compare(at, 2, ", ") == 0) << line;
    at += 2;
    const auto action = literal(line, at);
    ASSERT_TRUE(action) << line;
    // Nothing may follow the comma, so even a trailing comment on a row fails, and the last row
    // needs its comma too.
    EXPECT_EQ(line.substr(at), "},") << line;
    // Must come before rows[n] is read, in case the file has more rows than the table.
    ASSERT_LT(n, rows.size());
    EXPECT_EQ(*pattern, rows[n].pattern);
    EXPECT_EQ(state == "Green", rows[n].state == State::Green);
    EXPECT_EQ(*reason, rows[n].reason);
    EXPECT_EQ(*action, rows[n].action);
    ++n;
  }
  // Catches a row split over lines in a way that made the loop skip it.
  EXPECT_EQ(n, 37u);
}

}  // namespace
}  // namespace orv::rules
