/*
 * Turns a constant table of path and name patterns into one shared, immutable list of rules. The
 * table is plain data, copied row by row into Rule objects at the first call of the accessor, and
 * later calls get the same list. The matcher compiles its patterns from that list and pairs them
 * with the rules by index, so order and length must stay fixed while the program runs. It picks
 * the longest matching pattern in bytes, and row order settles ties only.
 */
#include "rules/rules.h"

namespace orv::rules {
namespace {

// Rows are filled by position. The pattern, reason and action share one type, so texts put in the
// wrong column would still compile.
struct BuiltinRow {
  // A pattern with a backslash is matched against the whole path, one without against the last
  // component only. A leading "?:" stands for any drive. A path without further wildcards also
  // covers everything below it, while one with "*" needs the same number of separators and so
  // covers that level only.
  const char* pattern;
  // Length decides between states, not severity: for C:\Windows\Temp the Green "?:\\Windows\\Temp"
  // (15 bytes) beats the Red "?:\\Windows" (10 bytes) and the bare "Temp" (4 bytes).
  State state;
  // Like the action, a dotted key rather than display text; evaluation hands both on unchanged.
  const char* reason;
  const char* action;
};

// The built-in rules, in the order in which they are tried. One row per line; the page's copy
// of this table is checked against these lines.
const BuiltinRow kBuiltinRows[] = {
    {"?:\\Windows", State::Red, "rule.reason.systemDir", "rule.action.dontDelete"},
    {"?:\\Program Files", State::Red, "rule.reason.installedApps", "rule.action.uninstall"},
    {"?:\\Program Files (x86)", State::Red, "rule.reason.installedApps32", "rule.action.uninstall"},
    {"?:\\ProgramData", State::Red, "rule.reason.programData", "rule.action.caution"},
    {"?:\\$Recycle.Bin", State::Red, "rule.reason.recycleBin", "rule.action.emptyRecycleBin"},
    {"?:\\System Volume Information", State::Red, "rule.reason.systemRestore", "rule.action.dontDelete"},
    {"?:\\Boot", State::Red, "rule.reason.bootFiles", "rule.action.dontDelete"},
    {"?:\\Recovery", State::Red, "rule.reason.recoveryPartition", "rule.action.dontDelete"},
    {"?:\\EFI", State::Red, "rule.reason.efiBoot", "rule.action.dontDelete"},
    {"?:\\PerfLogs", State::Red, "rule.reason.perfLogs", "rule.action.dontDelete"},
    {"?:\\Users\\Default", State::Red, "rule.reason.userTemplates", "rule.action.dontDelete"},
    {"?:\\Users\\Public", State::Red, "rule.reason.publicUsers", "rule.action.caution"},
    {"?:\\Windows.old", State::Red, "rule.reason.oldWindows", "rule.action.useDiskCleanup"},
    {"pagefile.sys", State::Red, "rule.reason.pageFile", "rule.action.dontDelete"},
    {"hiberfil.sys", State::Red, "rule.reason.hiberFile", "rule.action.dontDelete"},
    {"swapfile.sys", State::Red, "rule.reason.swapFile", "rule.action.dontDelete"},
    {"DumpStack.log.tmp", State::Red, "rule.reason.dumpStackLog", "rule.action.dontDelete"},
    {"ntuser.dat", State::Red, "rule.reason.ntUserHive", "rule.action.dontDelete"},
    {"?:\\Users\\*\\AppData\\Local\\Microsoft", State::Red, "rule.reason.msAppData", "rule.action.caution"},
    {"?:\\Users\\*\\AppData\\Roaming\\Microsoft", State::Red, "rule.reason.msAppData", "rule.action.caution"},
    {"Temp", State::Green, "rule.reason.tempFiles", "rule.action.safeToEmpty"},
    {"?:\\Windows\\Temp", State::Green, "rule.reason.sysTemp", "rule.action.safeToEmpty"},
    {"?:\\Windows\\SoftwareDistribution\\Download", State::Green, "rule.reason.winUpdateCache", "rule.action.safeToClean"},
    {"npm-cache", State::Green, "rule.reason.npmCache", "rule.action.cleanNpm"},
    {".pnpm-store", State::Green, "rule.reason.pnpmStore", "rule.action.safeToClean"},
    {"pnpm-cache", State::Green, "rule.reason.pnpmCache", "rule.action.safeToClean"},
    {"cache", State::Green, "rule.reason.cacheDir", "rule.action.safeToClean"},
    {"CrashDumps", State::Green, "rule.reason.crashDumps", "rule.action.safeToClean"},
    {"ReportArchive", State::Green, "rule.reason.reportArchive", "rule.action.safeToClean"},
    {"thumbcache_*", State::Green, "rule.reason.thumbCache", "rule.action.safeToClean"},
    {"?:\\Users\\*\\AppData\\Local\\pip\\cache", State::Green, "rule.reason.pipCache", "rule.action.cleanPip"},
    {"?:\\Users\\*\\AppData\\Local\\Yarn\\Cache", State::Green, "rule.reason.yarnCache", "rule.action.cleanYarn"},
    {"?:\\Users\\*\\.gradle\\caches", State::Green, "rule.reason.gradleCache", "rule.action.safeToClean"},
    {"?:\\Users\\*\\.m2\\repository", State::Green, "rule.reason.mavenRepo", "rule.action.cleanWithCare"},
    {"?:\\Users\\*\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Cache", State::Green, "rule.reason.chromeCache", "rule.action.safeToClean"},
    {"?:\\Users\\*\\AppData\\Local\\Microsoft\\Edge\\User Data\\Default\\Cache", State::Green, "rule.reason.edgeCache", "rule.action.safeToClean"},
    {"?:\\Users\\*\\AppData\\Local\\Mozilla\\Firefox\\Profiles\\*\\cache2", State::Green, "rule.reason.firefoxCache", "rule.action.safeToClean"},
};

// Adding or removing a row stops the build until this count is changed too, so the table cannot
// grow or shrink unnoticed.
static_assert(sizeof(kBuiltinRows) / sizeof(kBuiltinRows[0]) == 37);

std::vector<Rule> build_builtin_rules() {
  std::vector<Rule> rules;
  rules.reserve(std::size(kBuiltinRows));
  for (const BuiltinRow& row : kBuiltinRows) {
    // Appending in table order keeps the earlier row ahead when two matching patterns have equal
    // length, since a later one must score strictly higher to win.
    rules.push_back(Rule{row.pattern, row.state, row.reason, row.action});
  }
  return rules;
}

}  // namespace

// The reference stays valid until static destruction at program exit, so callers may keep pointers
// to single rules without copying the list.
const std::vector<Rule>& builtin_rules() {
  // Built once, at the first use; a function-local static is initialised exactly once even
  // when several threads arrive together.
  static const std::vector<Rule> rules = build_builtin_rules();
  return rules;
}

}  // namespace orv::rules
