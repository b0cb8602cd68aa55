// Benchmarks of the page logic. Prints figures; asserts nothing. Run: npm run bench
import { RuleEngine } from '../src/rules';
import { squarifyLayout, squarifyRects, type LayoutItem } from '../src/squarify';
import { TreeStore, type PageItem } from '../src/store';

let seed = 0x9e3779b9;
function rnd(): number {
  seed ^= seed << 13;
  seed ^= seed >>> 17;
  seed ^= seed << 5;
  return (seed >>> 0) / 0x100000000;
}

function timeIt(runs: number, fn: () => void): { median: number; best: number } {
  fn(); // warm-up
  const ms: number[] = [];
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    fn();
    ms.push(performance.now() - t0);
  }
  ms.sort((a, b) => a - b);
  return { median: ms[Math.floor(ms.length / 2)], best: ms[0] };
}
const fmt = (x: number) => x.toFixed(2).padStart(8);

function weights(kind: string, n: number): LayoutItem[] {
  return Array.from({ length: n }, (_, i) => ({
    key: `d0:f:${i}`,
    v: kind === 'zipf' ? Math.floor(1e10 / (i + 1)) : kind === 'equal' ? 4096 : Math.floor(Math.exp(8 + 3 * Math.sqrt(-2 * Math.log(rnd() + 1e-12)) * Math.cos(2 * Math.PI * rnd()))),
  }));
}

console.log('squarify layout (1100 x 650), ms per call: squarifyLayout (a Map of rectangles) | squarifyRects (flat array)');
console.log('   items   kind        median     best |   median     best');
for (const n of [1_000, 5_000, 50_000]) {
  for (const kind of ['zipf', 'equal', 'lognormal']) {
    const items = weights(kind, n);
    const runs = n >= 50_000 ? 15 : 25;
    const r = timeIt(runs, () => squarifyLayout(items, { x: 0, y: 0, w: 1100, h: 650 }));
    const p = timeIt(runs, () => squarifyRects(items, { x: 0, y: 0, w: 1100, h: 650 }));
    console.log(`${String(n).padStart(8)}   ${kind.padEnd(9)} ${fmt(r.median)} ${fmt(r.best)} | ${fmt(p.median)} ${fmt(p.best)}`);
  }
}

const names = ['Temp', 'cache', 'src', 'node_modules', 'AppData', 'Local', 'Microsoft', 'Windows', 'Users', 'docs', 'x.tmp', 'thumbcache_96.db', 'build', 'Übung', '.git'];
function randomPath(): string {
  const root = rnd() < 0.5 ? 'C:' : rnd() < 0.5 ? '/home/u' : 'D:';
  const sep = root.startsWith('/') ? '/' : '\\';
  const parts = [root];
  const depth = 1 + Math.floor(rnd() * 8);
  for (let i = 0; i < depth; i++) parts.push(names[Math.floor(rnd() * names.length)] + (rnd() < 0.3 ? String(i) : ''));
  return parts.join(sep);
}
function userRules(n: number) {
  return Array.from({ length: n }, (_, i) => {
    const k = i % 4;
    const pattern = k === 0 ? `/home/*/proj${i}/cache` : k === 1 ? `?:\\Data\\set${i}` : k === 2 ? `*.bak${i}` : `build${i}`;
    return { pattern, state: i % 2 ? 'green' : 'red', reason: `user ${i}`, action: '' };
  });
}
const paths = Array.from({ length: 10_000 }, randomPath);
console.log('\nRuleEngine.evaluate of 10,000 paths (37 built-in rules + user rules), ms');
console.log('   user rules   median     best');
for (const n of [0, 10, 50, 100]) {
  const engine = new RuleEngine(userRules(n));
  let hits = 0;
  const r = timeIt(15, () => {
    hits = 0;
    for (const p of paths) if (engine.evaluate(p)) hits++;
  });
  console.log(`${String(n).padStart(13)} ${fmt(r.median)} ${fmt(r.best)}   (${hits} marked)`);
}

console.log('\nTreeStore, ms');
{
  const items: PageItem[] = [];
  for (let i = 0; i < 2_000; i++) items.push({ n: `dir${i}`, d: true, s: 1000 + i, idx: 10 + i, files: 3, dirs: 1, done: true });
  for (let i = 0; i < 5_000; i++) items.push({ n: `file${i}.bin`, d: false, s: 500 + i });
  const page = { idx: 0, path: 'C:\\', s: 1e9, files: 5000, dirs: 2000, done: true, denied: false, timed_out: false, items };
  const r = timeIt(25, () => {
    const store = new TreeStore();
    store.reset('C:\\');
    store.attach(page);
  });
  console.log(`   attach of a 7,000-item page (2,000 folders + 5,000 files): ${fmt(r.median)}`);

  const big: PageItem[] = Array.from({ length: 100_001 }, (_, i) => ({ n: `d${i}`, d: true, s: 1, idx: 1 + i, files: 0, dirs: 0, done: true }));
  const r2 = timeIt(5, () => {
    const store = new TreeStore();
    store.reset('/');
    store.attach({ idx: 0, path: '/', s: 1, files: 0, dirs: 100_001, done: true, denied: false, timed_out: false, items: big });
  });
  console.log(`   attach of 100,001 subfolders, with the eviction it triggers: ${fmt(r2.median)}`);
}
