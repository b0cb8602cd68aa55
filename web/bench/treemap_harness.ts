// Browser side of the treemap benchmark (bundled by scripts/bench-treemap.mjs): a renderer on a
// full-window canvas with the real pointer binding, synthetic stores, and timing loops that run
// inside the page. Every timing ends by reading one pixel back, so the canvas work is really done
// (the 2D context otherwise defers its drawing to the next paint).
import { TreemapController, bindPointer, type InteractionFlow } from '../src/interaction';
import { TreemapRenderer } from '../src/renderer';
import type { PageItem } from '../src/store';

let seed = 0x2545f491;
function rnd(): number {
  seed ^= seed << 13;
  seed ^= seed >>> 17;
  seed ^= seed << 5;
  return (seed >>> 0) / 0x100000000;
}

const canvas = document.getElementById('treemap') as HTMLCanvasElement;
const tooltip = document.getElementById('tooltip') as HTMLElement;
const renderer = new TreemapRenderer(canvas);
const flow: InteractionFlow = {
  selected: null, suppressNextClick: false, dragState: null, curEpoch: 1, opUndo: [], opRedo: [],
  setStatus() {}, startScan() {},
};
const controller = new TreemapController({ renderer, flow, invoke: () => Promise.reject('bench'), hasHost: false, texts: { t: (k) => k, formatBytes: (n) => `${n} B`, translateIfKey: (s) => s } });
bindPointer({ canvas, tooltip, controller, texts: () => ({ t: (k) => k, formatBytes: (n) => `${n} B`, translateIfKey: (s) => s }), setMenu() {} });

const flush = () => renderer.ctx && (canvas.getContext('2d') as CanvasRenderingContext2D).getImageData(0, 0, 1, 1);

function stats(ms: number[]): { median: number; p95: number } {
  const s = [...ms].sort((a, b) => a - b);
  return { median: s[Math.floor(s.length / 2)], p95: s[Math.min(s.length - 1, Math.ceil(s.length * 0.95) - 1)] };
}

/** A root of n files (and a tenth as many folders) with sizes spread so that nearly all are drawn. */
function load(n: number): void {
  const store = renderer.store;
  store.reset('C:\\');
  const items: PageItem[] = [];
  const dirs = Math.floor(n / 10);
  for (let i = 0; i < dirs; i++) items.push({ n: `dir${i}`, d: true, s: Math.floor(2000 + rnd() * 4000), idx: i + 1, files: 3, dirs: 0, done: true });
  for (let i = dirs; i < n; i++) items.push({ n: `file${i}.bin`, d: false, s: Math.floor(1000 + rnd() * 3000) });
  const s = items.reduce((a, it) => a + it.s, 0);
  store.attach({ epoch: 1, idx: 0, path: 'C:\\', s, files: n, dirs, done: true, denied: false, timed_out: false, items, files_total: n - dirs });
  renderer.resetView();
  renderer.hoverId = undefined;
  renderer.selectedId = undefined;
  renderer.invalidateLayout();
  flush();
}

function layoutRender(runs: number): { median: number; p95: number; tiles: number } {
  const ms: number[] = [];
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    renderer.layoutDirty = true;
    renderer.schedule(true);
    flush();
    ms.push(performance.now() - t0);
  }
  return { ...stats(ms), tiles: renderer.items.length };
}

/** The two halves of layout+render: the layout alone, then a full repaint without a layout. */
function split(runs: number): { layout: { median: number; p95: number }; paint: { median: number; p95: number } } {
  const lay: number[] = [];
  const paint: number[] = [];
  for (let i = 0; i < runs; i++) {
    let t0 = performance.now();
    renderer.layout();
    lay.push(performance.now() - t0);
    renderer.layoutDirty = false;
    t0 = performance.now();
    renderer.bg = undefined;
    renderer.schedule(true);
    flush();
    paint.push(performance.now() - t0);
  }
  return { layout: stats(lay), paint: stats(paint) };
}

type Case = { name: string; cold: number; median: number; p95: number; tiles: number; bands: number };

/** Layout alone on the stores that stress it; "cold" is the first layout (empty rule cache). */
function layoutCases(runs: number): Case[] {
  const store = renderer.store;
  const page = (idx: number, path: string, items: PageItem[]) =>
    store.attach({ epoch: 1, idx, path, s: items.reduce((a, it) => a + it.s, 0), files: items.length, dirs: 0, done: true, denied: false, timed_out: false, items, files_total: items.length });
  const time = (name: string, setup: () => void): Case => {
    renderer.setUserRules([]); // a fresh rule engine and cache
    renderer.resetExpansion();
    setup();
    let t0 = performance.now();
    renderer.layout();
    const cold = performance.now() - t0;
    const ms: number[] = [];
    for (let i = 0; i < runs; i++) {
      t0 = performance.now();
      renderer.layout();
      ms.push(performance.now() - t0);
    }
    return { name, cold, ...stats(ms), tiles: renderer.items.length, bands: renderer.bands.length };
  };
  const out: Case[] = [];
  out.push(time('5,000 files + 2,000 folders', () => {
    store.reset('C:\\');
    const items: PageItem[] = [];
    for (let i = 0; i < 2000; i++) items.push({ n: `folder${i}`, d: true, s: Math.floor(1e6 + rnd() * 1e8), idx: i + 1, files: 10, dirs: 1, done: true });
    for (let i = 0; i < 5000; i++) items.push({ n: `file${i}.dat`, d: false, s: Math.floor(Math.exp(6 + rnd() * 12)) });
    page(0, 'C:\\', items);
  }));
  out.push(time('5-deep drill chain, 2,000 entries a level', () => {
    store.reset('C:\\');
    let path = 'C:\\';
    for (let level = 0; level < 6; level++) {
      const items: PageItem[] = [{ n: `level${level + 1}`, d: true, s: 5e9, idx: level + 1, files: 2000, dirs: 1, done: true }];
      for (let i = 0; i < 2000; i++) items.push({ n: `f${level}_${i}.bin`, d: false, s: Math.floor(1e6 + rnd() * 1e7) });
      page(level, path, items);
      path = `${path.replace(/\\$/, '')}\\level${level + 1}`;
    }
    for (let level = 1; level <= 5; level++) renderer.expandDir(`d${level}`);
  }));
  out.push(time('one folder with 100,000 subfolders', () => {
    store.reset('C:\\');
    const items: PageItem[] = [];
    for (let i = 0; i < 100000; i++) items.push({ n: `sub${i}`, d: true, s: Math.floor(1000 + rnd() * 3000), idx: i + 1, files: 1, dirs: 0, done: true });
    page(0, 'C:\\', items);
  }));
  renderer.resetExpansion();
  return out;
}

function hoverRender(runs: number): { median: number; p95: number } {
  const ms: number[] = [];
  const items = renderer.items;
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    renderer.hoverId = items[Math.floor(rnd() * items.length)].item.id;
    renderer.schedule(true);
    flush();
    ms.push(performance.now() - t0);
  }
  renderer.hoverId = undefined;
  return stats(ms);
}

function pickLatency(runs: number): { median: number; p95: number } {
  const W = canvas.clientWidth;
  const H = canvas.clientHeight;
  const us: number[] = [];
  for (let i = 0; i < runs; i++) {
    const pts = Array.from({ length: 1000 }, () => [rnd() * W, rnd() * H]);
    const t0 = performance.now();
    for (const [x, y] of pts) renderer.pick(x, y);
    us.push(((performance.now() - t0) / 1000) * 1000);
  }
  return stats(us);
}

/**
 * A one-second drag: a mouse move every 8 ms through the real pointer handling. The frame rate is
 * the animation frames the page got during the drag per second between the first and the last;
 * `endMs` is the release with its repaint at the final view.
 */
function pan(zoom = 1): Promise<{ frames: number; fps: number; longestFrame: number; moves: number; longestTask: number; endMs: number }> {
  return new Promise((resolve) => {
    const box = canvas.getBoundingClientRect();
    // Zoomed in about the centre, most of the map is off the canvas and a moved layer soon leaves
    // some of it out: then the drag repaints.
    if (zoom !== 1) renderer.zoomAt(zoom, box.width / 2, box.height / 2);
    flush();
    let x = box.left + box.width / 2;
    let y = box.top + box.height / 2;
    const ev = (type: string) => new MouseEvent(type, { clientX: x, clientY: y, button: 0, bubbles: true });
    let longestTask = 0;
    let observer: PerformanceObserver | undefined;
    try {
      observer = new PerformanceObserver((list) => {
        for (const e of list.getEntries()) longestTask = Math.max(longestTask, e.duration);
      });
      observer.observe({ type: 'longtask', buffered: false });
    } catch {
      observer = undefined;
    }
    canvas.dispatchEvent(ev('mousedown'));
    let frames = 0;
    let last = performance.now();
    let first = 0;
    let longestFrame = 0;
    let moves = 0;
    const start = performance.now();
    const tick = () => {
      const now = performance.now();
      if (frames === 0) first = now;
      frames++;
      longestFrame = Math.max(longestFrame, now - last);
      last = now;
      if (now - start < 1000) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    const mover = setInterval(() => {
      if (performance.now() - start >= 1000) {
        clearInterval(mover);
        const t0 = performance.now();
        window.dispatchEvent(ev('mouseup'));
        flush();
        const endMs = performance.now() - t0;
        setTimeout(() => {
          observer?.disconnect();
          renderer.resetView();
          const fps = frames > 1 ? ((frames - 1) * 1000) / (last - first) : 0;
          resolve({ frames, fps, longestFrame, moves, longestTask, endMs });
        }, 50);
        return;
      }
      x += 3;
      y += 1;
      moves++;
      canvas.dispatchEvent(ev('mousemove'));
    }, 8);
  });
}

(window as unknown as Record<string, unknown>).__tmBench = { load, layoutRender, split, layoutCases, hoverRender, pickLatency, pan, renderer };
