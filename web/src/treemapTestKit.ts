// Test helpers for the treemap: a recording 2D context, a stub canvas inside a sized container,
// and a renderer wired to them with fake texts. Used by the unit tests only.
import { TreemapRenderer, type CanvasLike, type Ctx2D, type RendererOptions } from './renderer';
import type { ChildrenPage, PageItem } from './store';

export interface Op {
  op: string;
  args: unknown[];
  fillStyle: string;
  strokeStyle: string;
  lineWidth: number;
  font: string;
}

export interface RecordingCtx extends Ctx2D {
  ops: Op[];
  /** Ops of one kind. */
  of(op: string): Op[];
  clear(): void;
}

/** A 2D context that records every call with the style in force; text is 6 px per character. */
export function recordingCtx(charWidth = 6): RecordingCtx {
  const ops: Op[] = [];
  const ctx = {
    fillStyle: '#000000' as string,
    strokeStyle: '#000000' as string,
    lineWidth: 1,
    font: '10px sans-serif',
    textBaseline: 'alphabetic' as CanvasTextBaseline,
    ops,
    of: (op: string) => ops.filter((o) => o.op === op),
    clear: () => {
      ops.length = 0;
    },
    measureText: (s: string) => ({ width: Array.from(s).length * charWidth }) as TextMetrics,
  } as unknown as RecordingCtx;
  for (const name of ['setTransform', 'fillRect', 'clearRect', 'strokeRect', 'fillText', 'save', 'restore', 'beginPath', 'rect', 'clip', 'drawImage', 'stroke']) {
    (ctx as unknown as Record<string, unknown>)[name] = (...args: unknown[]) => {
      ops.push({ op: name, args, fillStyle: String(ctx.fillStyle), strokeStyle: String(ctx.strokeStyle), lineWidth: ctx.lineWidth, font: ctx.font });
    };
  }
  return ctx;
}

export interface StubCanvas extends CanvasLike {
  ctx: RecordingCtx;
  parentElement: { clientWidth: number; clientHeight: number };
  style: { width: string; height: string };
}

export function stubCanvas(w = 0, h = 0, cw = 800, ch = 600): StubCanvas {
  const ctx = recordingCtx();
  return {
    width: w,
    height: h,
    ctx,
    getContext: () => ctx,
    parentElement: { clientWidth: cw, clientHeight: ch },
    style: { width: '', height: '' },
  };
}

export interface Rig {
  r: TreemapRenderer;
  canvas: StubCanvas;
  /** Offscreen canvases made so far. */
  layers: StubCanvas[];
  clock: { now: number };
}

/** A renderer on a stub canvas of cw × ch CSS px; texts are "key{json}", sizes "<n>B". */
export function rig(cw = 800, ch = 600, opts: RendererOptions = {}): Rig {
  const canvas = stubCanvas(0, 0, cw, ch);
  const layers: StubCanvas[] = [];
  const clock = { now: 0 };
  const r = new TreemapRenderer(canvas, {
    t: (key, params) => (params ? `${key}${JSON.stringify(params)}` : key),
    formatBytes: (n) => `${n}B`,
    now: () => clock.now,
    dpr: () => 1,
    createCanvas: (w, h) => {
      const c = stubCanvas(w, h);
      layers.push(c);
      return c;
    },
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    ...opts,
  });
  return { r, canvas, layers, clock };
}

/** A children page with defaults filled in. */
export function page(idx: number, path: string, items: PageItem[], extra: Partial<ChildrenPage> = {}): ChildrenPage {
  const s = items.reduce((a, i) => a + i.s, 0);
  return {
    epoch: 1, idx, path, s, files: items.length, dirs: items.filter((i) => i.d).length,
    done: true, denied: false, timed_out: false, items, files_total: items.length, ...extra,
  };
}

/** A folder entry of a page. */
export function dir(n: string, idx: number, s: number, extra: Partial<PageItem> = {}): PageItem {
  return { n, d: true, s, idx, files: 1, dirs: 0, done: true, ...extra };
}

/** A file entry of a page. */
export function file(n: string, s: number): PageItem {
  return { n, d: false, s };
}
