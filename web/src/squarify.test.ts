import { describe, expect, it } from 'vitest';
import { squarifyLayout, squarifyRects, type LayoutItem, type Rect } from './squarify';

// The layout steps transcribed directly (row extremes rescanned at every step).
function referenceLayout(items: readonly LayoutItem[], rect: Rect): Map<string, Rect> {
  const out = new Map<string, Rect>();
  if (rect.w <= 0 || rect.h <= 0) return out;
  const sorted = items.map((it, i) => ({ it, i })).sort((a, b) => b.it.v - a.it.v || a.i - b.i).map((e) => e.it);
  const total = sorted.reduce((s, it) => s + it.v, 0);
  if (total <= 0) return out;
  const scale = (rect.w * rect.h) / total;
  const withArea = sorted.map((it) => ({ key: it.key, a: Math.max(it.v * scale, 0.5) }));
  const free = { ...rect };
  const worst = (row: { a: number }[], s: number) => {
    if (row.length === 0 || s <= 0) return Infinity;
    const l = Math.max(free.w, free.h);
    const aMax = Math.max(...row.map((r) => r.a));
    const aMin = Math.min(...row.map((r) => r.a));
    return Math.max((aMax * l * l) / (s * s), (s * s) / (aMin * l * l));
  };
  const place = (row: { key: string; a: number }[], s: number) => {
    if (s <= 0 || free.w <= 0 || free.h <= 0) return;
    if (free.w >= free.h) {
      const t = Math.min(s / free.w, free.h);
      let x = free.x;
      for (const r of row) {
        const w = (r.a / s) * free.w;
        out.set(r.key, { x, y: free.y, w, h: t });
        x += w;
      }
      free.y += t;
      free.h -= t;
    } else {
      const t = Math.min(s / free.h, free.w);
      let y = free.y;
      for (const r of row) {
        const h = (r.a / s) * free.h;
        out.set(r.key, { x: free.x, y, w: t, h });
        y += h;
      }
      free.x += t;
      free.w -= t;
    }
  };
  let row: { key: string; a: number }[] = [];
  let sum = 0;
  for (const item of withArea) {
    const before = sum;
    row.push(item);
    sum += item.a;
    const wWith = worst(row, sum);
    const wWithout = row.length === 1 ? Infinity : worst(row.slice(0, -1), before);
    if (wWith > wWithout) {
      row.pop();
      place(row, before);
      row = [item];
      sum = item.a;
    }
  }
  if (row.length) place(row, sum);
  return out;
}

const items = (...vs: number[]) => vs.map((v, i) => ({ key: String.fromCharCode(97 + i), v }));
const rounded = (m: Map<string, Rect>) =>
  Object.fromEntries([...m].map(([k, r]) => [k, [r.x, r.y, r.w, r.h].map((n) => Math.round(n * 100) / 100)]));

describe('squarifyLayout', () => {
  it('lays out the worked examples', () => {
    expect(rounded(squarifyLayout(items(4, 2, 1, 1), { x: 0, y: 0, w: 400, h: 200 }))).toEqual({
      a: [0, 0, 266.67, 150], b: [266.67, 0, 133.33, 150], c: [0, 150, 200, 50], d: [200, 150, 200, 50],
    });
    expect(rounded(squarifyLayout(items(6, 6, 4, 3, 2, 2, 1), { x: 0, y: 0, w: 600, h: 400 }))).toEqual({
      a: [0, 0, 300, 200], b: [300, 0, 300, 200],
      c: [0, 200, 218.18, 183.33], d: [218.18, 200, 163.64, 183.33], e: [381.82, 200, 109.09, 183.33], f: [490.91, 200, 109.09, 183.33],
      g: [0, 383.33, 600, 16.67],
    });
    expect(rounded(squarifyLayout(items(1, 1), { x: 0, y: 0, w: 100, h: 100 }))).toEqual({ a: [0, 0, 50, 100], b: [50, 0, 50, 100] });
  });

  it('sorts stably by weight and leaves the input alone', () => {
    const input = [{ key: 'small', v: 1 }, { key: 'big', v: 3 }, { key: 'tie1', v: 1 }];
    const copy = JSON.parse(JSON.stringify(input));
    const m = squarifyLayout(input, { x: 10, y: 20, w: 300, h: 100 });
    expect(input).toEqual(copy);
    expect(m.get('big')!.x).toBe(10);
    expect(m.get('small')!.y).toBeLessThan(m.get('tie1')!.y + 1e-9); // equal weights keep input order
    expect([...m.keys()]).toEqual(['big', 'small', 'tie1']);
  });

  it.each<[string, LayoutItem[], Rect]>([
    ['no items', [], { x: 0, y: 0, w: 100, h: 100 }],
    ['all weights 0', items(0, 0), { x: 0, y: 0, w: 100, h: 100 }],
    ['zero width', items(1, 2), { x: 0, y: 0, w: 0, h: 100 }],
    ['negative height', items(1, 2), { x: 0, y: 0, w: 100, h: -5 }],
  ])('gives an empty map for %s', (_name, list, rect) => {
    expect(squarifyLayout(list, rect).size).toBe(0);
  });

  it('gives a weight of 0 at most its half square pixel, and clamps strips to what is left', () => {
    const many = squarifyLayout([...items(0, 0, 0), { key: 'x', v: 1 }], { x: 0, y: 0, w: 10, h: 10 });
    for (const k of ['a', 'b', 'c']) {
      const r = many.get(k);
      if (r) expect(r.w * r.h).toBeLessThanOrEqual(0.5 + 1e-9);
    }
    const huge = squarifyLayout([{ key: 'big', v: 1e12 }, ...items(1, 1, 1)], { x: 0, y: 0, w: 200, h: 100 });
    const big = huge.get('big')!;
    expect(big.w * big.h).toBeGreaterThan(200 * 100 - 2);
    for (const k of ['a', 'b', 'c']) {
      const r = huge.get(k);
      if (r) expect(r.y + r.h).toBeLessThanOrEqual(100 + 1e-9);
    }
  });

  it('equals the direct transcription on random inputs', () => {
    let seed = 12345;
    const rnd = () => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      return seed / 0x7fffffff;
    };
    for (let c = 0; c < 2500; c++) {
      const n = Math.floor(rnd() * 40);
      const kind = c % 5;
      // Whole weights (ties, a spread, all equal), fractional ones, and whole ones too large to
      // be packed with their index for the sort (tied, so the order among equals shows).
      const list = Array.from({ length: n }, (_, i) => ({
        key: `k${i}`,
        v: kind === 0 ? Math.floor(rnd() * 10) : kind === 1 ? Math.floor(1e9 / (i + 1) ** 1.5) : kind === 2 ? 7 : kind === 4 ? Math.floor(rnd() * 4) * 2 ** 50 : rnd() < 0.1 ? 0 : Math.exp(rnd() * 20),
      }));
      const rect = { x: rnd() * 50, y: rnd() * 50, w: rnd() < 0.05 ? 0 : 1 + rnd() * 1200, h: 1 + rnd() * 700 };
      const want = referenceLayout(list, rect);
      expect(squarifyLayout(list, rect)).toEqual(want);
      const { rects } = squarifyRects(list, rect);
      list.forEach((it, i) => {
        const r = want.get(it.key);
        expect(r ? [r.x, r.y, r.w, r.h] : [NaN, NaN, NaN, NaN]).toEqual(Array.from(rects.subarray(4 * i, 4 * i + 4)));
      });
    }
  });
});
