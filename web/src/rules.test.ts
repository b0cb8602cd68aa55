import { describe, expect, it } from 'vitest';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { BUILTIN_RULES, normalizePath, RuleEngine, ruleScore, wildcardMatch, type Rule } from './rules';

const here = path.dirname(fileURLToPath(import.meta.url));
const CONSOLE_TABLE = path.resolve(here, '../../src/rules/builtin_rules.cpp');

// Direct transcriptions of the matching steps, to compare the engine against.
function referenceWildcard(pattern: string, text: string): boolean {
  const p = pattern.toLowerCase();
  const t = text.toLowerCase();
  const memo = new Map<number, boolean>();
  const go = (i: number, j: number): boolean => {
    const key = i * (t.length + 1) + j;
    const hit = memo.get(key);
    if (hit !== undefined) return hit;
    let r: boolean;
    if (i === p.length) r = j === t.length;
    else if (p[i] === '*') r = go(i + 1, j) || (j < t.length && t[j] !== '\\' && go(i, j + 1));
    else if (p[i] === '?') r = j < t.length && t[j] !== '\\' && go(i + 1, j + 1);
    else r = j < t.length && t[j] === p[i] && go(i + 1, j + 1);
    memo.set(key, r);
    return r;
  };
  return go(0, 0);
}
function referenceEvaluate(userRules: unknown[], p: string) {
  let best: Rule | undefined;
  let bestScore = 0;
  for (const r of [...userRules, ...BUILTIN_RULES]) {
    if (typeof r !== 'object' || r === null || typeof (r as Rule).pattern !== 'string') continue;
    const s = ruleScore(p, r as Rule);
    if (s > 0 && (best === undefined || s > bestScore)) {
      best = r as Rule;
      bestScore = s;
    }
  }
  if (!best) return undefined;
  const txt = (v: unknown) => (typeof v === 'string' ? v : typeof v === 'number' || typeof v === 'boolean' ? String(v) : '');
  return { state: txt(best.state), reason: txt(best.reason), action: txt(best.action) };
}

describe('built-in table', () => {
  it('has 20 red then 17 green rows, all builtin, with 36 reasons and 11 actions', () => {
    expect(BUILTIN_RULES).toHaveLength(37);
    expect(BUILTIN_RULES.map((r) => r.state).join('')).toBe('red'.repeat(20) + 'green'.repeat(17));
    expect(BUILTIN_RULES.every((r) => r.source === 'builtin')).toBe(true);
    expect(new Set(BUILTIN_RULES.map((r) => r.reason)).size).toBe(36);
    expect(new Set(BUILTIN_RULES.map((r) => r.action)).size).toBe(11);
    expect([BUILTIN_RULES[0].pattern, BUILTIN_RULES[20].pattern, BUILTIN_RULES[29].pattern, BUILTIN_RULES[36].pattern]).toEqual([
      '?:\\Windows', 'Temp', 'thumbcache_*', '?:\\Users\\*\\AppData\\Local\\Mozilla\\Firefox\\Profiles\\*\\cache2',
    ]);
    expect(Object.isFrozen(BUILTIN_RULES) && Object.isFrozen(BUILTIN_RULES[0])).toBe(true);
  });

  it.skipIf(!existsSync(CONSOLE_TABLE))('is row for row the console analyzer table (src/rules/builtin_rules.cpp)', () => {
    const src = readFileSync(CONSOLE_TABLE, 'utf8');
    const rowRe = /^\s*\{"((?:[^"\\]|\\.)*)",\s*State::(Red|Green),\s*"((?:[^"\\]|\\.)*)",\s*"((?:[^"\\]|\\.)*)"\},?\s*$/;
    const unescape = (s: string) => s.replace(/\\(.)/g, '$1');
    const rows = src
      .split('\n')
      .map((line) => rowRe.exec(line))
      .filter((m): m is RegExpExecArray => m !== null)
      .map((m) => ({ pattern: unescape(m[1]), state: m[2].toLowerCase(), reason: unescape(m[3]), action: unescape(m[4]) }));
    expect(rows).toEqual(BUILTIN_RULES.map(({ pattern, state, reason, action }) => ({ pattern, state, reason, action })));
  });
});

describe('normalizePath and wildcardMatch', () => {
  it.each([
    ['  C:/Users/  ', 'C:\\Users'],
    ['C:\\', 'C:'],
    ['\\', ''],
    ['///', ''],
    ['   ', ''],
    ['/home/u/.cache/', '\\home\\u\\.cache'],
    ['\\\\srv\\share\\Temp', '\\\\srv\\share\\Temp'],
  ])('normalizePath(%j) → %j', (input, want) => {
    expect(normalizePath(input)).toBe(want);
  });

  it.each([
    ['thumbcache_*', 'THUMBCACHE_1024.db', true],
    ['a*', 'a\\b', false], // "*" never crosses "\"
    ['a?c', 'a\\c', false],
    ['a?c', 'abc', true],
    ['*', '', true],
    ['?', '', false],
    ['a*b*c', 'axxbyyc', true],
    ['a*b*c', 'axxbyy', false],
    ['über*', 'ÜBERall', true], // Unicode lower-casing, not ASCII only
    ['x', 'xx', false], // anchored at both ends
  ])('wildcardMatch(%j, %j) is %s', (p, t, want) => {
    expect(wildcardMatch(p, t)).toBe(want);
  });
});

describe('RuleEngine with the built-in table', () => {
  const engine = new RuleEngine();
  const rowOf = (p: string) => {
    const m = engine.evaluate(p);
    if (!m) return 0;
    return BUILTIN_RULES.findIndex((r) => r.reason === m.reason && r.action === m.action && r.state === m.state) + 1;
  };
  it.each([
    ['C:\\Windows\\Temp', 22],
    ['C:\\Windows\\Temp\\x.log', 22],
    ['C:\\Windows', 1],
    ['c:/windows/system32/', 1],
    ['D:\\Windows.old', 13],
    ['C:\\Windows.old\\Windows', 13],
    ['C:\\Program Files (x86)\\Steam', 3],
    ['C:\\Program Files\\Git', 2],
    ['C:\\Users\\user1\\AppData\\Local\\Microsoft', 19],
    ['C:\\Users\\user1\\AppData\\Local\\Microsoft\\Windows', 0],
    ['C:\\Users\\user1\\AppData\\Local\\Microsoft\\Edge\\User Data\\Default\\Cache', 36],
    ['C:\\Users\\user1\\AppData\\Local\\Temp', 21],
    ['C:\\Users\\user1\\AppData\\Local\\Temp\\x.tmp', 0],
    ['D:\\backup\\PAGEFILE.SYS', 14],
    ['C:\\Users\\user1\\AppData\\Local\\Microsoft\\Windows\\Explorer\\thumbcache_1024.db', 30],
    ['E:\\proj\\.cache', 0],
    ['\\\\srv\\share\\Temp', 21],
    ['\\\\srv\\share\\Windows', 0], // no "?:" row matches a path without a drive letter
    ['C:\\Users\\a\\AppData\\Local\\Mozilla\\Firefox\\Profiles\\x.default\\cache2', 37],
    // POSIX paths: only the component rows can fire
    ['/home/u/.cache', 0],
    ['/home/u/.npm/npm-cache', 24],
    ['/tmp/build/Temp', 21],
    ['/var/cache', 27],
  ])('%s → row %i', (p, want) => {
    expect(rowOf(p)).toBe(want);
  });

  it('scores are pattern lengths in UTF-16 units', () => {
    expect(ruleScore('C:\\Windows\\Temp', BUILTIN_RULES[21])).toBe(15);
    expect(ruleScore('C:\\Windows\\Temp', BUILTIN_RULES[0])).toBe(10);
    expect(ruleScore('C:\\Windows\\Temp', BUILTIN_RULES[20])).toBe(4);
    expect(ruleScore('C:\\Users\\u\\AppData\\Local\\Microsoft\\Edge\\User Data\\Default\\Cache', BUILTIN_RULES[35])).toBe(63);
    expect(ruleScore('x\\😀', { pattern: '😀' })).toBe(2);
  });
});

describe('RuleEngine with user rules', () => {
  it('a user rule ties a built-in of the same length and wins', () => {
    const engine = new RuleEngine([{ pattern: '?:\\Windows', state: 'green', reason: 'mine', action: 'do' }]);
    expect(engine.evaluate('C:\\Windows')).toEqual({ state: 'green', reason: 'mine', action: 'do' });
    expect(engine.evaluate('C:\\Windows\\Temp')?.reason).toBe('rule.reason.sysTemp'); // longer built-in still wins
  });

  it('keeps the list it was given and skips entries that cannot be scored', () => {
    const user: unknown[] = [
      null, 5, 'Temp', ['x'], { pattern: 7, state: 'green' }, { state: 'green' },
      { pattern: '  ', state: 'green', reason: 'blank' },
      { pattern: '/home/*/.cache', state: 'green' }, // no reason or action
      { pattern: '/var/tmp', state: 'red', reason: 42, action: { x: 1 } },
      { pattern: 'D:\\', state: 'red', reason: 'drive root', action: '' },
    ];
    const engine = new RuleEngine(user);
    expect(engine.userRules).toBe(user);
    expect(engine.evaluate('/home/ann/.cache')).toEqual({ state: 'green', reason: '', action: '' });
    expect(engine.evaluate('/home/ann/.cache/x')).toBeUndefined(); // wildcard path patterns name one depth
    expect(engine.evaluate('/var/tmp/a/b')).toEqual({ state: 'red', reason: '42', action: '' });
    expect(engine.evaluate('/var/tmpx')).toBeUndefined();
    expect(engine.evaluate('D:\\')?.reason).toBe('drive root'); // "D:\" is the component pattern "D:"
    expect(engine.evaluate('D:\\data')).toBeUndefined();
    expect(engine.evaluate('C:\\x\\Temp')?.reason).toBe('rule.reason.tempFiles');
  });

  it('a state other than green passes through unchanged (the renderer tints it red)', () => {
    const engine = new RuleEngine([{ pattern: 'keep', reason: 'r', action: 'a' }, { pattern: 'odd', state: 'blue' }]);
    expect(engine.evaluate('/x/keep')?.state).toBe('');
    expect(engine.evaluate('/x/odd')?.state).toBe('blue');
  });

  it('patterns that lower-case alike but differ in length: the longer scores more and wins', () => {
    // "İ" lower-cases to "i̇" (i and a combining dot): one UTF-16 unit against two.
    const short = { pattern: 'İ', state: 'red', reason: 'short', action: '' };
    const long = { pattern: 'i\u0307', state: 'green', reason: 'long', action: '' };
    for (const user of [[short, long], [long, short]]) {
      const engine = new RuleEngine(user);
      for (const p of ['C:\\x\\İ', 'C:\\x\\i\u0307', '/x/İ']) expect(engine.evaluate(p)?.reason, p).toBe('long');
    }
    // Same length: the earlier rule keeps a tie.
    const engine = new RuleEngine([{ pattern: 'TEMP', state: 'red', reason: 'first', action: '' }, { pattern: 'temp', state: 'green', reason: 'second', action: '' }]);
    expect(engine.evaluate('/x/Temp')?.reason).toBe('first');
  });

  it('case folding is Unicode and the any-drive prefix only replaces a drive letter', () => {
    const engine = new RuleEngine([
      { pattern: 'Über', state: 'green', reason: 'u', action: '' },
      { pattern: '?:\\Σοφία', state: 'green', reason: 's', action: '' },
    ]);
    expect(engine.evaluate('/x/über')?.reason).toBe('u');
    expect(engine.evaluate('Q:\\ΣΟΦΊΑ\\x')?.reason).toBe('s');
    expect(engine.evaluate('\\\\n\\ΣΟΦΊΑ')).toBeUndefined();
  });
});

describe('engine equals the direct transcription on random cases', () => {
  // Small alphabets so that matches, ties and near-misses are frequent.
  let seed = 0x2545f491;
  const rnd = () => {
    seed ^= seed << 13;
    seed ^= seed >>> 17;
    seed ^= seed << 5;
    return (seed >>> 0) / 0x100000000;
  };
  const pick = <T,>(xs: readonly T[]): T => xs[Math.floor(rnd() * xs.length)];
  const names = ['Temp', 'temp', 'cache', 'Cache', 'Windows', 'Users', 'a', 'ab', 'Über', 'ΣΑΣ', 'x.tmp', 'thumbcache_9', 'AppData', 'Local', 'Microsoft', 'İx', '', '?:b', 'a:b', 'C:', 'İ', 'i\u0307', 'I', 'i', 'i\u0307x', '\u212a', 'k'];
  const roots = ['C:', 'c:', 'D:', '\\\\srv\\share', '', '/home', 'Z:'];
  const randomPath = () => {
    const parts = [pick(roots)];
    const depth = Math.floor(rnd() * 6);
    for (let i = 0; i < depth; i++) parts.push(pick(names));
    let p = parts.join(pick(['\\', '\\', '/']));
    if (rnd() < 0.1) p += '\\';
    if (rnd() < 0.05) p = ' ' + p + ' ';
    return p;
  };
  const patternParts = [...names, '*', '?', 'T*', '*e', 'a?', 'ΣΑ?', '?:*', '?:b'];
  const randomPattern = () => {
    const parts: string[] = [];
    if (rnd() < 0.5) parts.push(pick(['?:', 'C:', '\\\\srv', '']));
    const n = 1 + Math.floor(rnd() * 4);
    for (let i = 0; i < n; i++) parts.push(pick(patternParts));
    return parts.join('\\');
  };

  // A text made from the pattern: wildcards filled in (sometimes with a "\\"), case flipped.
  const instantiate = (p: string) =>
    Array.from(p, (ch) => {
      if (ch === '*') return pick(['', 'x', 'ab', 'Σ', '\\', 'q\\r']);
      if (ch === '?') return pick(['y', 'Ü', '\\', '']);
      return rnd() < 0.3 ? ch.toUpperCase() : ch;
    }).join('');

  it('wildcardMatch', () => {
    let hits = 0;
    for (let i = 0; i < 5000; i++) {
      const p = randomPattern();
      const t = rnd() < 0.5 ? randomPath() : instantiate(p);
      const want = referenceWildcard(p, t);
      expect(wildcardMatch(p, t), `${p} vs ${t}`).toBe(want);
      if (want) hits++;
    }
    expect(hits).toBeGreaterThan(500); // the cases do reach matches
  });

  it('evaluate with built-in and random user rules', () => {
    const matched = new Set<string>();
    for (let round = 0; round < 40; round++) {
      const user = Array.from({ length: Math.floor(rnd() * 12) }, (_, k) => ({
        pattern: randomPattern(),
        state: rnd() < 0.5 ? 'green' : 'red',
        reason: `u${round}.${k}`,
        action: '',
      }));
      const engine = new RuleEngine(user);
      for (let i = 0; i < 250; i++) {
        const p = randomPath();
        const want = referenceEvaluate(user, p);
        expect(engine.evaluate(p), p).toEqual(want);
        if (want) matched.add(want.reason);
      }
    }
    expect(matched.size).toBeGreaterThan(40); // built-in and user rules both won many times
  });

  it('evaluate with user names made of letters whose lower case differs in length or form', () => {
    // "İ" becomes two units, the Kelvin sign becomes "k", final and other sigma meet.
    const letters = ['İ', 'i\u0307', 'I', 'i', '\u212a', 'k', 'ẞ', 'ß', 'Σ', 'σ', 'ς'];
    const word = () => Array.from({ length: 1 + Math.floor(rnd() * 2) }, () => pick(letters)).join('');
    let userWins = 0;
    for (let round = 0; round < 300; round++) {
      const user = Array.from({ length: 1 + Math.floor(rnd() * 8) }, (_, k) => ({
        pattern: rnd() < 0.2 ? word() + '*' : word(),
        state: 'green',
        reason: `u${round}.${k}`,
        action: '',
      }));
      const engine = new RuleEngine(user);
      for (let i = 0; i < 30; i++) {
        const p = pick(['C:\\x\\', '/x/', '']) + word();
        const want = referenceEvaluate(user, p);
        expect(engine.evaluate(p), `${JSON.stringify(user.map((u) => u.pattern))} ${p}`).toEqual(want);
        if (want) userWins++;
      }
    }
    expect(userWins).toBeGreaterThan(2000);
  });
});
