// Cleanup rules: which paths the treemap marks red (keep) or green (clean-up candidate), with a
// reason and an action. The built-in table is shared with the console analyzer row for row
// (src/rules/builtin_rules.cpp); the user's own rules come from rules.json and are tried first.

export interface Rule {
  readonly pattern: string;
  readonly state: string;
  readonly reason: string;
  readonly action: string;
  readonly source?: string;
}

export interface RuleMatch {
  readonly state: string;
  readonly reason: string;
  readonly action: string;
}

const row = (pattern: string, state: 'red' | 'green', reason: string, action: string): Rule =>
  Object.freeze({ pattern, state, reason: `rule.reason.${reason}`, action: `rule.action.${action}`, source: 'builtin' });

/** The 37 built-in rules: 20 red, then 17 green. The order decides ties. */
export const BUILTIN_RULES: readonly Rule[] = Object.freeze([
  row('?:\\Windows', 'red', 'systemDir', 'dontDelete'),
  row('?:\\Program Files', 'red', 'installedApps', 'uninstall'),
  row('?:\\Program Files (x86)', 'red', 'installedApps32', 'uninstall'),
  row('?:\\ProgramData', 'red', 'programData', 'caution'),
  row('?:\\$Recycle.Bin', 'red', 'recycleBin', 'emptyRecycleBin'),
  row('?:\\System Volume Information', 'red', 'systemRestore', 'dontDelete'),
  row('?:\\Boot', 'red', 'bootFiles', 'dontDelete'),
  row('?:\\Recovery', 'red', 'recoveryPartition', 'dontDelete'),
  row('?:\\EFI', 'red', 'efiBoot', 'dontDelete'),
  row('?:\\PerfLogs', 'red', 'perfLogs', 'dontDelete'),
  row('?:\\Users\\Default', 'red', 'userTemplates', 'dontDelete'),
  row('?:\\Users\\Public', 'red', 'publicUsers', 'caution'),
  row('?:\\Windows.old', 'red', 'oldWindows', 'useDiskCleanup'),
  row('pagefile.sys', 'red', 'pageFile', 'dontDelete'),
  row('hiberfil.sys', 'red', 'hiberFile', 'dontDelete'),
  row('swapfile.sys', 'red', 'swapFile', 'dontDelete'),
  row('DumpStack.log.tmp', 'red', 'dumpStackLog', 'dontDelete'),
  row('ntuser.dat', 'red', 'ntUserHive', 'dontDelete'),
  row('?:\\Users\\*\\AppData\\Local\\Microsoft', 'red', 'msAppData', 'caution'),
  row('?:\\Users\\*\\AppData\\Roaming\\Microsoft', 'red', 'msAppData', 'caution'),
  row('Temp', 'green', 'tempFiles', 'safeToEmpty'),
  row('?:\\Windows\\Temp', 'green', 'sysTemp', 'safeToEmpty'),
  row('?:\\Windows\\SoftwareDistribution\\Download', 'green', 'winUpdateCache', 'safeToClean'),
  row('npm-cache', 'green', 'npmCache', 'cleanNpm'),
  row('.pnpm-store', 'green', 'pnpmStore', 'safeToClean'),
  row('pnpm-cache', 'green', 'pnpmCache', 'safeToClean'),
  row('cache', 'green', 'cacheDir', 'safeToClean'),
  row('CrashDumps', 'green', 'crashDumps', 'safeToClean'),
  row('ReportArchive', 'green', 'reportArchive', 'safeToClean'),
  row('thumbcache_*', 'green', 'thumbCache', 'safeToClean'),
  row('?:\\Users\\*\\AppData\\Local\\pip\\cache', 'green', 'pipCache', 'cleanPip'),
  row('?:\\Users\\*\\AppData\\Local\\Yarn\\Cache', 'green', 'yarnCache', 'cleanYarn'),
  row('?:\\Users\\*\\.gradle\\caches', 'green', 'gradleCache', 'safeToClean'),
  row('?:\\Users\\*\\.m2\\repository', 'green', 'mavenRepo', 'cleanWithCare'),
  row('?:\\Users\\*\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Cache', 'green', 'chromeCache', 'safeToClean'),
  row('?:\\Users\\*\\AppData\\Local\\Microsoft\\Edge\\User Data\\Default\\Cache', 'green', 'edgeCache', 'safeToClean'),
  row('?:\\Users\\*\\AppData\\Local\\Mozilla\\Firefox\\Profiles\\*\\cache2', 'green', 'firefoxCache', 'safeToClean'),
]);

/** Trim; every "/" becomes "\"; every trailing "\" goes. Patterns and paths share this form. */
export function normalizePath(text: string): string {
  const s = text.trim().replace(/\//g, '\\');
  let end = s.length;
  while (end > 0 && s.charCodeAt(end - 1) === 92) end--;
  return s.slice(0, end);
}

const BACKSLASH = 92;
const STAR = 42;
const QMARK = 63;

// Two rows of the match table, reused from call to call (the page runs on one thread).
let scratchA = new Uint8Array(256);
let scratchB = new Uint8Array(256);

/**
 * Matches pattern against the lower-cased text, both already lower-cased. "*" is any run without
 * "\", "?" one character that is not "\". Bottom-up over (pattern position, text position), so
 * every pair is decided once.
 */
function matchLowered(p: string, t: string): boolean {
  const m = p.length;
  const n = t.length;
  if (scratchA.length <= n) {
    scratchA = new Uint8Array(2 * n + 2);
    scratchB = new Uint8Array(2 * n + 2);
  }
  // next[j]: does p[i+1..] match t[j..]; cur[j]: does p[i..] match t[j..].
  let next = scratchA;
  let cur = scratchB;
  next.fill(0, 0, n);
  next[n] = 1;
  for (let i = m - 1; i >= 0; i--) {
    const pc = p.charCodeAt(i);
    if (pc === STAR) {
      cur[n] = next[n];
      for (let j = n - 1; j >= 0; j--) {
        cur[j] = next[j] || (t.charCodeAt(j) !== BACKSLASH && cur[j + 1]) ? 1 : 0;
      }
    } else {
      cur[n] = 0;
      for (let j = n - 1; j >= 0; j--) {
        const tc = t.charCodeAt(j);
        const fits = pc === QMARK ? tc !== BACKSLASH : tc === pc;
        cur[j] = fits ? next[j + 1] : 0;
      }
    }
    const swap = next;
    next = cur;
    cur = swap;
  }
  return next[0] === 1;
}

/** True when the whole text fits the whole wildcard pattern, ignoring case. */
export function wildcardMatch(pattern: string, text: string): boolean {
  return matchLowered(pattern.toLowerCase(), text.toLowerCase());
}

function hasWildcard(p: string): boolean {
  return p.includes('*') || p.includes('?');
}

function lastComponent(t: string): string {
  return t.slice(t.lastIndexOf('\\') + 1);
}

function anyDriveForm(t: string): string {
  return t.length >= 2 && t[1] === ':' ? '?' + t.slice(1) : t;
}

/** The rule's score for the path: the pattern's length in its normal form, 0 for no match. */
export function ruleScore(path: string, rule: Pick<Rule, 'pattern'>): number {
  const p = normalizePath(rule.pattern);
  if (p === '') return 0;
  let t = normalizePath(path);
  const anyDrive = p.startsWith('?:');
  const wildcard = hasWildcard(anyDrive ? p.slice(2) : p);
  if (anyDrive) t = anyDriveForm(t);
  if (!p.includes('\\')) {
    const comp = lastComponent(t);
    const hit = wildcard ? wildcardMatch(p, comp) : comp.toLowerCase() === p.toLowerCase();
    return hit ? p.length : 0;
  }
  if (wildcard) return wildcardMatch(p, t) ? p.length : 0;
  if (t.length < p.length) return 0;
  if (t.slice(0, p.length).toLowerCase() !== p.toLowerCase()) return 0;
  return t.length === p.length || t.charCodeAt(p.length) === BACKSLASH ? p.length : 0;
}

const enum Kind {
  Component,
  ComponentWildcard,
  PathWildcard,
  PathPlain,
}

/** One rule, normalised and classified once per engine. */
interface CompiledRule {
  kind: Kind;
  anyDrive: boolean;
  /** Normal form of the pattern, lower-cased (as a whole). */
  lower: string;
  /** Score on a match: length of the normal form. */
  len: number;
  /** Number of "\" in the pattern: a wildcard path pattern only fits a path with as many. */
  seps: number;
  /** Wildcard patterns: the literal text before the first and after the last wildcard, and the
   *  least text length they can match. Necessary conditions, checked before the full match. */
  head: string;
  tail: string;
  minLen: number;
  exactLen: boolean;
  order: number;
  result: RuleMatch;
}

function text(v: unknown): string {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' || typeof v === 'boolean') return String(v);
  return '';
}

function countSeps(s: string): number {
  let n = 0;
  for (let i = 0; i < s.length; i++) if (s.charCodeAt(i) === BACKSLASH) n++;
  return n;
}

function compile(rule: unknown, order: number): CompiledRule | undefined {
  // Entries of rules.json that are not objects, or have no text pattern, cannot be scored: skip them.
  if (typeof rule !== 'object' || rule === null) return undefined;
  const r = rule as Record<string, unknown>;
  if (typeof r.pattern !== 'string') return undefined;
  const p = normalizePath(r.pattern);
  if (p === '') return undefined;
  const anyDrive = p.startsWith('?:');
  const wildcard = hasWildcard(anyDrive ? p.slice(2) : p);
  const component = !p.includes('\\');
  const lower = p.toLowerCase();
  let head = '';
  let tail = '';
  let minLen = 0;
  let exactLen = false;
  if (wildcard) {
    const first = lower.search(/[*?]/);
    let last = -1;
    for (let i = lower.length - 1; i >= 0; i--) {
      if (lower[i] === '*' || lower[i] === '?') {
        last = i;
        break;
      }
    }
    head = lower.slice(0, first);
    tail = lower.slice(last + 1);
    let stars = 0;
    for (const ch of lower) if (ch === '*') stars++;
    minLen = lower.length - stars;
    exactLen = stars === 0;
  }
  return {
    kind: component ? (wildcard ? Kind.ComponentWildcard : Kind.Component) : wildcard ? Kind.PathWildcard : Kind.PathPlain,
    anyDrive,
    lower,
    len: p.length,
    seps: countSeps(p),
    head,
    tail,
    minLen,
    exactLen,
    order,
    result: Object.freeze({ state: text(r.state), reason: text(r.reason), action: text(r.action) }),
  };
}

// Lower-casing can depend on context (a final sigma), so a slice is lower-cased on its own unless
// the text is plain ASCII, where slicing the lower-cased whole gives the same characters.
const NON_ASCII = /[^\x00-\x7f]/;

/** The forms of one path that the rules are tested against, each made at most once. */
class Subject {
  readonly t: string;
  /** The path has a drive letter form ("X:..."), so "?:" patterns can apply. */
  readonly drive: boolean;
  private readonly ascii: boolean;
  private anyForm: string | undefined;
  private lowerT: string | undefined;
  private lowerAny: string | undefined;
  private compT: string | undefined;
  private compAny: string | undefined;
  private sepsT = -1;

  constructor(path: string) {
    this.t = normalizePath(path);
    this.drive = this.t.length >= 2 && this.t.charCodeAt(1) === 58; // ':'
    this.ascii = !NON_ASCII.test(this.t);
  }

  /** The normal form, or with the drive letter turned into "?" for "?:" patterns. */
  form(anyDrive: boolean): string {
    if (!anyDrive || !this.drive) return this.t;
    return (this.anyForm ??= '?' + this.t.slice(1));
  }

  lowerWhole(anyDrive: boolean): string {
    if (anyDrive && this.drive) return (this.lowerAny ??= this.form(true).toLowerCase());
    return (this.lowerT ??= this.t.toLowerCase());
  }

  lowerComponent(anyDrive: boolean): string {
    if (anyDrive && this.drive) return (this.compAny ??= lastComponent(this.form(true)).toLowerCase());
    return (this.compT ??= lastComponent(this.t).toLowerCase());
  }

  /** Does the form start with `lowerPrefix` ignoring case (the slice lower-cased on its own)? */
  startsWithLower(anyDrive: boolean, lowerPrefix: string, len: number): boolean {
    if (this.ascii) return this.lowerWhole(anyDrive).startsWith(lowerPrefix);
    return this.form(anyDrive).slice(0, len).toLowerCase() === lowerPrefix;
  }

  /** "\" count; turning a drive letter into "?" does not change it. */
  seps(): number {
    if (this.sepsT < 0) this.sepsT = countSeps(this.t);
    return this.sepsT;
  }
}

function wildcardFits(c: CompiledRule, t: string): boolean {
  if (c.exactLen ? t.length !== c.minLen : t.length < c.minLen) return false;
  if (!t.startsWith(c.head) || !t.endsWith(c.tail)) return false;
  return matchLowered(c.lower, t);
}

function matches(c: CompiledRule, s: Subject): boolean {
  switch (c.kind) {
    case Kind.Component:
      return s.lowerComponent(c.anyDrive) === c.lower;
    case Kind.ComponentWildcard:
      return wildcardFits(c, s.lowerComponent(c.anyDrive));
    case Kind.PathWildcard:
      // Neither "*" nor "?" can stand for "\", so the counts must agree.
      return s.seps() === c.seps && wildcardFits(c, s.lowerWhole(c.anyDrive));
    case Kind.PathPlain: {
      const t = s.form(c.anyDrive);
      if (t.length < c.len) return false;
      if (t.length > c.len && t.charCodeAt(c.len) !== BACKSLASH) return false;
      return s.startsWithLower(c.anyDrive, c.lower, c.len);
    }
  }
}

/**
 * Scores the user rules (in their order), then the built-in rules; the longest matching pattern
 * wins, and among equal lengths the earliest rule.
 *
 * Each engine compiles its rules once. Plain component patterns (the common kind) are found by
 * one map lookup of the path's last component; the other rules are tried longest first, and only
 * while they can still beat that candidate, so the first hit decides.
 */
export class RuleEngine {
  readonly userRules: readonly unknown[];
  /** Plain component patterns without "?:": lower-cased pattern → the highest-scoring rule of that text. */
  private readonly byComponent = new Map<string, CompiledRule>();
  /** Every other rule, longest first, then in rule order. */
  private readonly ordered: CompiledRule[] = [];

  /** The list is kept as given; its rules are compiled here, so a changed rule set needs a new engine. */
  constructor(userRules: readonly unknown[] = []) {
    this.userRules = userRules;
    const all = [...(Array.isArray(userRules) ? userRules : []), ...BUILTIN_RULES];
    all.forEach((r, i) => {
      const c = compile(r, i);
      if (!c) return;
      if (c.kind === Kind.Component && !c.anyDrive) {
        // Patterns that lower-case alike can differ in length ("İ" and "i̇"): the longer scores
        // more; among equal lengths the earliest keeps the place.
        const held = this.byComponent.get(c.lower);
        if (!held || c.len > held.len) this.byComponent.set(c.lower, c);
      } else {
        this.ordered.push(c);
      }
    });
    this.ordered.sort((a, b) => b.len - a.len || a.order - b.order);
  }

  /** The winning rule's state, reason and action (one shared, frozen object per rule), or undefined. */
  evaluate(path: string): RuleMatch | undefined {
    const s = new Subject(path);
    const cand = this.byComponent.size ? this.byComponent.get(s.lowerComponent(false)) : undefined;
    for (const c of this.ordered) {
      if (cand && (c.len < cand.len || (c.len === cand.len && c.order > cand.order))) break;
      // "?:" path patterns never fit a path without a drive letter ("\\server\share", "/home").
      if (c.anyDrive && !s.drive && c.kind !== Kind.ComponentWildcard && c.kind !== Kind.Component) continue;
      if (matches(c, s)) return c.result;
    }
    return cand?.result;
  }
}
