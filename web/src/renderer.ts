// The treemap renderer: lays the node store out as a squarified treemap, drills the expanded
// folders as nested frame bands, colours tiles by kind, size, depth and cleanup rule, labels the
// large ones, keeps a zoom/pan view, answers hit tests and throttles redraws while data streams in.
//
// It is imperative and lives outside React: the page creates one per canvas and tells it what
// changed (`dataChanged`, `setFilter`, `expandDir`, ...). Two spaces: world = CSS px of the canvas's
// container at zoom 1; screen = world × zoom + pan.
//
// Drawing is layered for speed without changing a pixel: bands and every tile are painted into an
// offscreen canvas that is repainted only when the layout, the view, the theme, the size or the
// pixel ratio change; every render copies it and paints the hovered and selected tiles on top
// (their fill is opaque and covers the tile, so the result is the same as painting them in place).
// While a drag pans (`beginPan` … `endPan`), the layer is copied moved by the pan instead of being
// repainted, as long as it holds everything of the map that is on screen; the drag's end repaints
// it at the final view, so the picture after a drag is the one a repaint gives.
import { RuleEngine, wildcardMatch, type RuleMatch } from './rules';
import { squarifyWeights, type Rect } from './squarify';
import { dirId, fileId, foldedId, idxOfId, isFoldedEntry, REPLACEMENT_CHAR, type StoreNode, TreeStore } from './store';
import { trimTrailingSep, type Sep } from './paths';
import { formatBytes as defaultFormatBytes, t as defaultT } from './texts';

export type { Rect };

export const HIT_CELL = 64;
export const MIN_FILE_AREA = 0.5;
export const MAX_TILES = 50_000;
export const RENDER_INTERVAL_MS = 500;
export const ZOOM_MIN = 0.05;
export const ZOOM_MAX = 20;

export type Theme = 'dark' | 'light';

export interface TileItem {
  id: string;
  name: string;
  path: string;
  isDir: boolean;
  size: number;
  files: number;
  dirs: number;
  denied?: boolean;
  timedOut?: boolean;
  done?: boolean;
  /** The folded remaining-files entry of a page (see `isFoldedEntry`). */
  agg?: boolean;
  special?: 'free' | 'unscanned';
  rule?: RuleMatch;
  /** The node index of the folder whose page listed the item. */
  folderIdx?: number;
  /** A file name's bytes in hex, when the name is not UTF-8 (see `ChildEntry.raw`). */
  raw?: string;
}

export interface Tile {
  item: TileItem;
  /** World rectangle, already inset. */
  rect: Rect;
  /** 1 for the root's children, one more per drilled level. */
  depth: number;
}

export interface Band {
  id: string;
  name: string;
  size: number;
  /** Depth of the level that holds the folder (0 for a child of the root). */
  depth: number;
  /** The folder's full layout rectangle (not inset). */
  rect: Rect;
  /** Band width in world px. */
  band: number;
}

export interface View {
  zoom: number;
  panX: number;
  panY: number;
}

/** The parts of a 2D context the renderer uses (a recording fake serves in unit tests). */
export type Ctx2D = Pick<
  CanvasRenderingContext2D,
  | 'setTransform' | 'fillRect' | 'clearRect' | 'strokeRect' | 'fillText' | 'measureText' | 'save' | 'restore'
  | 'beginPath' | 'rect' | 'clip' | 'drawImage' | 'stroke'
> & {
  fillStyle: string | CanvasGradient | CanvasPattern;
  strokeStyle: string | CanvasGradient | CanvasPattern;
  lineWidth: number;
  font: string;
  textBaseline: CanvasTextBaseline;
};

/** The parts of a canvas the renderer uses. */
export interface CanvasLike {
  width: number;
  height: number;
  getContext(kind: '2d'): unknown;
  parentElement?: { clientWidth: number; clientHeight: number } | null;
  style?: { width: string; height: string };
}

export interface RendererOptions {
  t?: (key: string, params?: Record<string, unknown>) => string;
  formatBytes?: (n: number) => string;
  /** Monotonic clock in ms. */
  now?: () => number;
  /** Device pixel ratio (1 when the web view reports none). */
  dpr?: () => number;
  /** Makes the offscreen canvas. */
  createCanvas?: (w: number, h: number) => CanvasLike;
  setTimeout?: (fn: () => void, ms: number) => unknown;
  clearTimeout?: (handle: unknown) => void;
  store?: TreeStore;
}

// Colours ---------------------------------------------------------------------------------------

export interface Palette {
  bg: string;
  denied: string;
  ruleGreen: string;
  ruleRed: string;
  more: string;
  free: string;
  unscanned: string;
  stroke: string;
  bandOutline: string;
  bandLabel: string;
}

export const PALETTES: Readonly<Record<Theme, Palette>> = Object.freeze({
  dark: {
    bg: '#14181d', denied: '#3a2f33', ruleGreen: '#3d7a3f', ruleRed: '#7a3f42', more: '#3a4149',
    free: '#7d8aa0', unscanned: '#545d6b', stroke: 'rgba(0,0,0,0.45)',
    bandOutline: 'rgba(255,255,255,0.14)', bandLabel: 'rgba(255,255,255,0.65)',
  },
  light: {
    bg: '#f2f4f7', denied: '#e8d8db', ruleGreen: '#3f8f47', ruleRed: '#b05558', more: '#c6cdd6',
    free: '#a9b6c8', unscanned: '#8b96a4', stroke: 'rgba(0,0,0,0.18)',
    bandOutline: 'rgba(0,0,0,0.15)', bandLabel: 'rgba(20,40,70,0.75)',
  },
});

export const HIGHLIGHT = '#ffd700';
export const LABEL_COLOR = '#ffffff';
export const SIZE_LABEL_COLOR = 'rgba(255,255,255,0.75)';
const FAMILIES = '"Segoe UI", "Microsoft YaHei", "Noto Sans", "Noto Sans CJK SC", "DejaVu Sans", sans-serif';
export const TILE_FONT = `11px ${FAMILIES}`;
export const BAND_FONT = `9px ${FAMILIES}`;

export type RGB = readonly [number, number, number];

/** Halves rounded up, as Math.round does for positives. */
const rnd = (v: number): number => Math.floor(v + 0.5);

const hexCache = new Map<string, RGB>();

export function parseHex(hex: string): RGB {
  let c = hexCache.get(hex);
  if (!c) {
    const n = parseInt(hex.slice(1), 16);
    c = Object.freeze([(n >> 16) & 255, (n >> 8) & 255, n & 255] as const);
    hexCache.set(hex, c);
  }
  return c;
}

const rgbCache = new Map<number, string>();

export function rgbText(c: RGB): string {
  const key = (c[0] << 16) | (c[1] << 8) | c[2];
  let text = rgbCache.get(key);
  if (text === undefined) {
    text = `rgb(${c[0]},${c[1]},${c[2]})`;
    rgbCache.set(key, text);
  }
  return text;
}

/** Each channel moved `weight` of the way from base to target. */
export function mixColor(base: RGB, target: RGB, weight: number): RGB {
  return [
    rnd(base[0] + (target[0] - base[0]) * weight),
    rnd(base[1] + (target[1] - base[1]) * weight),
    rnd(base[2] + (target[2] - base[2]) * weight),
  ];
}

export function folderColor(depth: number): RGB {
  const k = Math.min(depth, 5) / 6;
  return [rnd(46 + 18 * k), rnd(109 + 18 * k), rnd(180 + 60 * k)];
}

export function fileColor(size: number, theme: Theme): RGB {
  const a = Math.min(Math.log10(size + 1) / 12, 1);
  if (theme === 'dark') {
    const v = rnd(140 + 75 * a);
    return [v, v, Math.min(v + 8, 235)];
  }
  const v = rnd(215 - 85 * a);
  return [v, v, Math.max(v - 8, 40)];
}

export function bandColorRGB(depth: number, theme: Theme): RGB {
  const k = Math.min(depth, 6) / 9;
  return theme === 'dark'
    ? [rnd(30 + 16 * k), rnd(66 + 16 * k), rnd(102 + 40 * k)]
    : [rnd(208 - 22 * k), rnd(221 - 22 * k), rnd(236 - 40 * k)];
}

/** The base colour of a tile (no rule, not denied). */
export function baseColorRGB(tile: Tile, theme: Theme): RGB {
  const it = tile.item;
  const p = PALETTES[theme];
  if (it.agg) return parseHex(p.more);
  if (it.special === 'free') return parseHex(p.free);
  if (it.special === 'unscanned') return parseHex(p.unscanned);
  if (it.isDir) return folderColor(tile.depth);
  return fileColor(it.size, theme);
}

/** The fill of a tile: denied first, then a rule tint (not on the folded tile), else the base. */
export function colorOfRGB(tile: Tile, theme: Theme): RGB {
  const it = tile.item;
  const p = PALETTES[theme];
  if (it.denied || it.timedOut) return parseHex(p.denied);
  const base = baseColorRGB(tile, theme);
  if (it.rule && !it.agg) {
    return it.rule.state === 'green' ? mixColor(base, parseHex(p.ruleGreen), 0.55) : mixColor(base, parseHex(p.ruleRed), 0.5);
  }
  return base;
}

// Geometry --------------------------------------------------------------------------------------

export function bandWidth(r: Rect): number {
  return Math.min(12, Math.max(3, 0.06 * Math.min(r.w, r.h)));
}

export function insetTile(r: Rect): Rect {
  return { x: r.x + 1, y: r.y + 1, w: Math.max(r.w - 2, 0.5), h: Math.max(r.h - 2, 0.5) };
}

/** Left and top edges inside, right and bottom outside. */
function holds(r: Rect, x: number, y: number): boolean {
  return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h;
}

function offCanvas(x: number, y: number, w: number, h: number, W: number, H: number): boolean {
  return x + w < 0 || y + h < 0 || x > W || y > H;
}

export function matchesFilter(filter: string, name: string): boolean {
  if (filter.includes('*') || filter.includes('?')) return wildcardMatch(filter, name);
  return name.toLowerCase().includes(filter.toLowerCase());
}

const ELLIPSIS = '\u2026';

/**
 * The text when it fits `width`, else the longest prefix (at least one character) that fits with
 * "…" after it. The width of prefix + "…" grows with the prefix, so a binary search finds the same
 * cut as dropping one character at a time. Characters are code points (a pair is never split).
 */
export function ellipsize(measure: (s: string) => number, text: string, width: number): string {
  if (measure(text) <= width) return text;
  const chars = Array.from(text);
  let lo = 1;
  let hi = chars.length - 1; // the first candidate drops one character
  if (hi < 1) return chars.slice(0, 1).join('') + ELLIPSIS;
  // Largest n in [1, hi] whose prefix fits; 1 when none does.
  let best = 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (measure(chars.slice(0, mid).join('') + ELLIPSIS) <= width) {
      best = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return chars.slice(0, best).join('') + ELLIPSIS;
}

/**
 * Writes a label cut to `width` ("…" after the cut). The name and the ellipsis are texts of their
 * own, so a name's direction marks or right-to-left letters reorder the name only: written as
 * one text, "\u202Egnp.exe" cut short would carry the ellipsis to its left end.
 */
function fillLabel(ctx: Ctx2D, measure: (s: string) => number, text: string, width: number, x: number, y: number): void {
  const shown = ellipsize(measure, text, width);
  if (shown === text) {
    ctx.fillText(text, x, y);
    return;
  }
  const head = shown.slice(0, -ELLIPSIS.length);
  ctx.fillText(head, x, y);
  ctx.fillText(ELLIPSIS, x + measure(head), y);
}

// The renderer ----------------------------------------------------------------------------------

/** Rule matches by folder path and name, kept across layouts (paths are stable while a scan
 *  grows, so nearly every lookup hits); dropped whole when it holds this many names. */
const RULE_CACHE_MAX = 200_000;

/** The layer a drag paints when the canvas-sized one falls short: the canvas plus margins. */
interface PanLayer {
  canvas: CanvasLike;
  /** What it shows but its pan (as the canvas-sized layer's key), and that pan. */
  base: string;
  panX: number;
  panY: number;
  /** Margins in device px on the left and right, top and bottom. */
  mx: number;
  my: number;
}

interface PaintScratch {
  /** Screen boxes of the drawn tiles, x, y, w, h at 4k .. 4k+3. */
  box: Float64Array;
  /** Index in `items` of drawn tile k. */
  drawn: Int32Array;
  colors: string[];
  /** 1 when drawn tile k may share a device pixel with another. */
  shared: Uint8Array;
  /** Next drawn tile of the same colour (-1 at the end). */
  next: Int32Array;
  /** Per device pixel, 1 + the last drawn tile that touches it. */
  owner: Int32Array;
}

export class TreemapRenderer {
  store: TreeStore;
  theme: Theme = 'dark';
  lastExpandedId: string | undefined = undefined;
  expanded = new Set<string>();
  expandOrder: string[] = [];
  filterText = '';
  ruleEngine = new RuleEngine();
  readonly canvas: CanvasLike;
  readonly ctx: Ctx2D;
  items: Tile[] = [];
  bands: Band[] = [];
  hoverBandId: string | undefined = undefined;
  showFreeSpace = false;
  showUnscanned = false;
  driveFree = 0;
  driveUsed = 0;
  grid = new Map<number, Tile[]>();
  layoutDirty = true;
  timer: unknown = undefined;
  lastRender = 0;
  bg: CanvasLike | undefined = undefined;
  view: View = { zoom: 1, panX: 0, panY: 0 };
  hoverId: string | undefined = undefined;
  selectedId: string | undefined = undefined;

  /** What the offscreen canvas currently shows; it is repainted when this changes. */
  private bgKey = '';
  /** What the layer shows but its pan (see render), and the pan it was painted at. */
  private bgBase = '';
  private bgPanX = 0;
  private bgPanY = 0;
  /** A drag is panning (beginPan … endPan). */
  private panning = false;
  /** The drag's larger layer, kept for the next drag. */
  private panLayer: PanLayer | undefined = undefined;
  /** Container size (CSS px) of the last layout. */
  private layoutW = 0;
  private layoutH = 0;
  private layoutGen = 0;
  private readonly ruleCache = new Map<string, Map<string, RuleMatch | null>>();
  private ruleCacheSize = 0;
  private readonly t: NonNullable<RendererOptions['t']>;
  private readonly formatBytes: (n: number) => string;
  private readonly now: () => number;
  private readonly dpr: () => number;
  private readonly createCanvas: (w: number, h: number) => CanvasLike;
  private readonly setTimer: (fn: () => void, ms: number) => unknown;
  private readonly clearTimer: (handle: unknown) => void;

  // Theme and view ------------------------------------------------------------------------------

  setTheme(theme: Theme): void {
    if (theme === this.theme) return;
    this.theme = theme;
    this.layoutDirty = true;
    this.schedule(true);
  }

  bgColor(): string {
    return PALETTES[this.theme].bg;
  }

  strokeColor(highlighted: boolean): string {
    return highlighted ? HIGHLIGHT : PALETTES[this.theme].stroke;
  }

  ruleColors(): [string, string] {
    const p = PALETTES[this.theme];
    return [p.ruleGreen, p.ruleRed];
  }

  setDriveInfo(used: number, free: number): void {
    if (used === this.driveUsed && free === this.driveFree) return;
    this.driveUsed = used;
    this.driveFree = free;
    this.layoutDirty = true;
    this.schedule();
  }

  resetView(): void {
    const v = this.view;
    if (v.zoom === 1 && v.panX === 0 && v.panY === 0) return;
    this.view = { zoom: 1, panX: 0, panY: 0 };
    this.schedule(true);
  }

  zoomAt(factor: number, sx: number, sy: number): void {
    const v = this.view;
    const zoom = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, v.zoom * factor));
    // At a bound the view stays exactly where it is (no rounding drift of the pan).
    if (zoom !== v.zoom) {
      const ratio = zoom / v.zoom;
      this.view = { zoom, panX: sx - (sx - v.panX) * ratio, panY: sy - (sy - v.panY) * ratio };
    }
    this.schedule(true);
  }

  panBy(dx: number, dy: number): void {
    this.view = { zoom: this.view.zoom, panX: this.view.panX + dx, panY: this.view.panY + dy };
    this.schedule(true);
  }

  /**
   * A drag pans from now on: until `endPan`, a pan moves the cached layer instead of repainting
   * it (it is repainted only when the moved layer would leave part of the map out).
   */
  beginPan(): void {
    this.panning = true;
  }

  /** The drag is over: the layer is painted at the final view, as any other render paints it. */
  endPan(): void {
    if (!this.panning) return;
    this.panning = false;
    this.schedule(true);
  }

  toScreen(r: Rect): Rect {
    const v = this.view;
    return { x: r.x * v.zoom + v.panX, y: r.y * v.zoom + v.panY, w: r.w * v.zoom, h: r.h * v.zoom };
  }

  toWorld(sx: number, sy: number): { x: number; y: number } {
    const v = this.view;
    return { x: (sx - v.panX) / v.zoom, y: (sy - v.panY) / v.zoom };
  }

  constructor(canvas: CanvasLike, options: RendererOptions = {}) {
    this.canvas = canvas;
    this.ctx = canvas.getContext('2d') as Ctx2D;
    this.store = options.store ?? new TreeStore();
    this.t = options.t ?? ((key, params) => defaultT(key, params));
    this.formatBytes = options.formatBytes ?? defaultFormatBytes;
    this.now = options.now ?? (() => performance.now());
    this.dpr = options.dpr ?? (() => (typeof window !== 'undefined' && window.devicePixelRatio) || 1);
    this.createCanvas = options.createCanvas ?? defaultCreateCanvas;
    this.setTimer = options.setTimeout ?? ((fn, ms) => setTimeout(fn, ms));
    this.clearTimer = options.clearTimeout ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));
  }

  // Expansion -----------------------------------------------------------------------------------

  resetExpansion(): void {
    this.expanded.clear();
    this.expandOrder = [];
    this.syncKeep();
    this.lastExpandedId = undefined;
    this.bands = [];
    this.layoutDirty = true;
    this.schedule(true);
  }

  expandDir(id: string): void {
    if (this.expanded.has(id)) return;
    const idx = idxOfId(id);
    if (this.store.get(idx)) {
      for (const other of [...this.expanded]) {
        const o = idxOfId(other);
        if (!this.store.isAncestorOrSelf(o, idx) && !this.store.isAncestorOrSelf(idx, o)) this.expanded.delete(other);
      }
    }
    this.expandOrder = this.expandOrder.filter((e) => this.expanded.has(e));
    this.expanded.add(id);
    if (!this.expandOrder.includes(id)) this.expandOrder.push(id);
    this.lastExpandedId = id;
    if (idx >= 0) this.store.keepIdx.add(idx);
    this.layoutDirty = true;
    this.schedule(true);
  }

  collapseDir(id: string): void {
    if (!this.expanded.has(id)) return;
    const idx = idxOfId(id);
    this.expanded.delete(id);
    for (const other of [...this.expanded]) {
      const o = idxOfId(other);
      if (o !== idx && this.store.isAncestorOrSelf(idx, o)) this.expanded.delete(other);
    }
    this.expandOrder = this.expandOrder.filter((e) => this.expanded.has(e));
    this.lastExpandedId = this.expandOrder.length ? this.expandOrder[this.expandOrder.length - 1] : undefined;
    this.syncKeep();
    this.layoutDirty = true;
    this.schedule(true);
  }

  syncKeep(): void {
    const keep = new Set<number>([0]);
    for (const id of this.expanded) {
      const idx = idxOfId(id);
      if (idx >= 0) keep.add(idx);
    }
    this.store.keepIdx = keep;
  }

  collapseLast(): void {
    if (this.expandOrder.length) this.collapseDir(this.expandOrder[this.expandOrder.length - 1]);
  }

  collapseAll(): void {
    if (this.expanded.size === 0) return;
    this.expanded.clear();
    this.expandOrder = [];
    this.lastExpandedId = undefined;
    this.syncKeep();
    this.layoutDirty = true;
    this.schedule(true);
  }

  // Data ----------------------------------------------------------------------------------------

  setUserRules(rules: readonly unknown[]): void {
    this.ruleEngine = new RuleEngine(rules);
    this.ruleCache.clear();
    this.ruleCacheSize = 0;
    this.layoutDirty = true;
    this.schedule();
  }

  setFilter(text: string): void {
    const f = String(text ?? '').trim();
    if (f === this.filterText) return;
    this.filterText = f;
    this.layoutDirty = true;
    this.schedule();
  }

  dataChanged(): void {
    this.layoutDirty = true;
    this.schedule();
  }

  invalidateLayout(): void {
    this.layoutDirty = true;
    this.bg = undefined;
    this.panLayer = undefined;
    this.schedule(true);
  }

  /**
   * The container may have changed size (a box observer saw it): lays out again and renders at
   * once when its size is not the one of the last layout. The container changes without the
   * window (the maximised padding, a bar that appears), so the window's resize alone misses it.
   */
  fitContainer(): void {
    const { W, H } = this.size();
    if (W !== this.layoutW || H !== this.layoutH) this.invalidateLayout();
  }

  // Layout --------------------------------------------------------------------------------------

  private size(): { W: number; H: number } {
    const box = this.canvas.parentElement;
    return { W: Math.max(box?.clientWidth ?? 0, 1), H: Math.max(box?.clientHeight ?? 0, 1) };
  }

  layout(): void {
    this.items = [];
    this.bands = [];
    this.grid = new Map();
    this.layoutGen++; // the offscreen layer is kept and repainted (its key names the layout)
    const { W, H } = this.size();
    this.layoutW = W;
    this.layoutH = H;
    const root = this.store.get(this.store.rootIdx);
    if (!root) return;
    const extras: TileItem[] = [];
    if (this.showFreeSpace && this.driveFree > 0) {
      extras.push({
        id: '__free__', name: this.t('spec.free', { s: this.formatBytes(this.driveFree) }), path: '',
        isDir: false, size: this.driveFree, files: 0, dirs: 0, special: 'free',
      });
    }
    if (this.showUnscanned && this.driveUsed > 0) {
      const r = this.driveUsed - root.size;
      if (r > 0) {
        extras.push({
          id: '__unscanned__', name: this.t('spec.unscanned', { s: this.formatBytes(r) }), path: '',
          isDir: false, size: r, files: 0, dirs: 0, special: 'unscanned',
        });
      }
    }
    const out: Tile[] = [];
    this.layoutNode(root, { x: 0, y: 0, w: W, h: H }, 0, out, this.store.pathOf(root), extras);
    this.items = out;

    const grid = this.grid;
    for (const tile of out) {
      const r = tile.rect;
      const c0 = Math.floor(r.x / HIT_CELL);
      const c1 = Math.floor((r.x + r.w) / HIT_CELL);
      const r0 = Math.floor(r.y / HIT_CELL);
      const r1 = Math.floor((r.y + r.h) / HIT_CELL);
      for (let c = c0; c <= c1; c++) {
        for (let row = r0; row <= r1; row++) {
          const key = c * 100000 + row;
          const cell = grid.get(key);
          if (cell) cell.push(tile);
          else grid.set(key, [tile]);
        }
      }
    }
  }

  bandWidth(r: Rect): number {
    return bandWidth(r);
  }

  layoutNode(node: StoreNode, rect: Rect, depth: number, out: Tile[], path: string, extras: TileItem[] = []): void {
    if (!node.loaded || node.children.length === 0) return;
    const inner: Rect = { x: rect.x + 1, y: rect.y + 1, w: Math.max(rect.w - 2, 1), h: Math.max(rect.h - 2, 1) };
    const built = this.buildItems(node, path);
    const items: TileItem[] = [];
    for (const it of built) if (it.size > 0) items.push(it);
    for (const e of extras) items.push(e);
    const n = items.length;
    if (n === 0) return;
    // By index, so that two items with the same id (say, two folders without an index) each get
    // their own piece.
    const weights = new Float64Array(n);
    for (let i = 0; i < n; i++) weights[i] = items[i].size;
    const packed = squarifyWeights(weights, inner).rects;
    const tileDepth = depth + 1;
    for (let i = 0; i < n; i++) {
      const it = items[i];
      const x = packed[4 * i];
      if (Number.isNaN(x)) continue;
      const y = packed[4 * i + 1];
      const w = packed[4 * i + 2];
      const h = packed[4 * i + 3];
      if (!it.isDir) {
        if (w * h < MIN_FILE_AREA || out.length >= MAX_TILES) continue;
        // insetTile, written out: one rectangle per tile and no intermediate one
        out.push({ item: it, rect: { x: x + 1, y: y + 1, w: Math.max(w - 2, 0.5), h: Math.max(h - 2, 0.5) }, depth: tileDepth });
        continue;
      }
      const sub = it.done === true && it.files + it.dirs > 0 && this.expanded.has(it.id) ? this.store.get(idxOfId(it.id)) : undefined;
      if (sub) {
        const r: Rect = { x, y, w, h };
        const b = bandWidth(r);
        this.bands.push({ id: it.id, name: sub.name, size: sub.size, depth, rect: r, band: b });
        this.layoutNode(sub, { x: r.x + b, y: r.y + b, w: r.w - 2 * b, h: r.h - 2 * b }, tileDepth, out, it.path);
      } else {
        out.push({ item: it, rect: { x: x + 1, y: y + 1, w: Math.max(w - 2, 0.5), h: Math.max(h - 2, 0.5) }, depth: tileDepth });
      }
    }
  }

  /** The rules' match for base + name, through the cache of this folder's names. */
  private evaluate(base: string, folder: Map<string, RuleMatch | null>, name: string): RuleMatch | undefined {
    const hit = folder.get(name);
    if (hit !== undefined) return hit ?? undefined;
    const m = this.ruleEngine.evaluate(base + name);
    if (this.ruleCacheSize >= RULE_CACHE_MAX) {
      this.ruleCache.clear();
      this.ruleCacheSize = 0;
      this.ruleCache.set(base, folder);
      folder.clear();
    }
    folder.set(name, m ?? null);
    this.ruleCacheSize++;
    return m;
  }

  buildItems(node: StoreNode, path: string): TileItem[] {
    const sep: Sep = this.store.sep();
    const folderId = dirId(node.idx);
    const filter = this.filterText;
    const base = trimTrailingSep(path, sep) + sep;
    let rules = this.ruleCache.get(base);
    if (!rules) this.ruleCache.set(base, (rules = new Map()));
    const out: TileItem[] = [];
    // Only names with U+FFFD can come twice in one folder; how often each was seen so far.
    let lossy: Map<string, number> | undefined;
    for (const e of node.children) {
      if (filter !== '' && !matchesFilter(filter, e.n)) continue;
      const p = base + e.n;
      let item: TileItem;
      if (e.d) {
        item = {
          id: e.idx === undefined ? 'd-1' : dirId(e.idx), name: e.n, path: p, isDir: true, size: e.s,
          files: e.files ?? 0, dirs: e.dirs ?? 0,
          denied: e.denied ?? false, timedOut: e.timedOut ?? false, done: e.done ?? false,
        };
      } else if (isFoldedEntry(e)) {
        const n = e.files ?? 0;
        item = { id: foldedId(folderId), name: this.t('item.moreFiles', { n }), path: p, isDir: false, size: e.s, files: n, dirs: 0, agg: true };
      } else {
        let nth = 1;
        if (e.n.includes(REPLACEMENT_CHAR)) {
          lossy ??= new Map();
          nth = (lossy.get(e.n) ?? 0) + 1;
          lossy.set(e.n, nth);
        }
        item = { id: fileId(folderId, e.n, nth), name: e.n, path: p, isDir: false, size: e.s, files: 1, dirs: 0 };
      }
      item.folderIdx = node.idx;
      if (e.raw !== undefined && !(e.d && e.idx !== undefined)) item.raw = e.raw;
      const rule = this.evaluate(base, rules, e.n);
      if (rule) item.rule = rule;
      out.push(item);
    }
    return out;
  }

  // Scheduling and drawing ----------------------------------------------------------------------

  schedule(immediate = false): void {
    if (immediate) {
      if (this.timer !== undefined) {
        this.clearTimer(this.timer);
        this.timer = undefined;
      }
      this.render();
      return;
    }
    if (this.timer !== undefined) return;
    const wait = Math.max(0, RENDER_INTERVAL_MS - (this.now() - this.lastRender));
    this.timer = this.setTimer(() => {
      this.timer = undefined;
      this.render();
    }, wait);
  }

  /** Stops a pending throttled render (the page is going away). */
  dispose(): void {
    if (this.timer !== undefined) this.clearTimer(this.timer);
    this.timer = undefined;
  }

  render(): void {
    const { W, H } = this.size();
    // A layout made for another container size would run past the canvas or leave a strip blank.
    if (this.layoutDirty || W !== this.layoutW || H !== this.layoutH) {
      this.layout();
      this.layoutDirty = false;
    }
    this.lastRender = this.now();
    const dpr = this.dpr() || 1;
    const pw = Math.round(W * dpr);
    const ph = Math.round(H * dpr);
    const canvas = this.canvas;
    if (canvas.width !== pw || canvas.height !== ph) {
      canvas.width = pw;
      canvas.height = ph;
    }
    if (canvas.style) {
      canvas.style.width = `${W}px`;
      canvas.style.height = `${H}px`;
    }
    const ctx = this.ctx;

    // The layer is made once per size and reused across layouts; a repaint clears it first, so it
    // starts from the same transparent pixels as a new canvas (the background fill may leave a
    // fractional edge pixel partly uncovered).
    let fresh = false;
    if (!this.bg || this.bg.width !== pw || this.bg.height !== ph) {
      this.bg = this.createCanvas(pw, ph);
      this.bgKey = '';
      fresh = true;
    }
    const v = this.view;
    // The layer shows one layout at one zoom, theme, size and pixel ratio (`base`) from one pan.
    const base = `${this.layoutGen}|${v.zoom}|${this.theme}|${W}|${H}|${dpr}`;
    const key = `${base}|${v.panX}|${v.panY}`;
    // What is copied onto the canvas, and where its top-left corner goes (device px).
    let shown: CanvasLike = this.bg;
    let ox = 0;
    let oy = 0;
    if (key !== this.bgKey) {
      if (!this.panning) {
        const bctx = this.bg.getContext('2d') as Ctx2D;
        if (!fresh) {
          bctx.setTransform(1, 0, 0, 1, 0, 0);
          bctx.clearRect(0, 0, pw, ph);
        }
        this.paintLayer(bctx, dpr, W, H);
        this.bgKey = key;
        this.bgBase = base;
        this.bgPanX = v.panX;
        this.bgPanY = v.panY;
      } else if (base === this.bgBase && this.layerCovers(v.panX - this.bgPanX, v.panY - this.bgPanY, 0, 0, W, H)) {
        // A drag pans: the layer moves with it while it holds everything of the map on screen.
        ox = (v.panX - this.bgPanX) * dpr;
        oy = (v.panY - this.bgPanY) * dpr;
      } else {
        // Not any more: a larger layer, a quarter of the canvas more on every side, painted at
        // this view, serves the moves that follow until it too falls short. The drag's end
        // repaints the canvas-sized layer at the final view.
        let pl = this.panLayer;
        if (!pl || pl.base !== base || !this.layerCovers(v.panX - pl.panX, v.panY - pl.panY, pl.mx / dpr, pl.my / dpr, W, H)) {
          pl = this.paintPanLayer(pw, ph, dpr, W, H, base);
        }
        shown = pl.canvas;
        ox = (v.panX - pl.panX) * dpr - pl.mx;
        oy = (v.panY - pl.panY) * dpr - pl.my;
      }
    }

    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    // The layer is opaque wherever the background fill covers whole pixels, and the copy below
    // replaces those pixels exactly: only a fractional edge, or the strip a moved layer uncovers,
    // needs the fill underneath.
    if (ox !== 0 || oy !== 0 || !Number.isInteger(W * dpr) || !Number.isInteger(H * dpr)) {
      ctx.fillStyle = this.bgColor();
      ctx.fillRect(0, 0, W, H);
    }
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.drawImage(shown as unknown as CanvasImageSource, ox, oy);
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);

    if (this.hoverId === undefined && this.selectedId === undefined) return;
    for (const tile of this.items) {
      const id = tile.item.id;
      if (id !== this.hoverId && id !== this.selectedId) continue;
      const s = this.toScreen(tile.rect);
      if (offCanvas(s.x, s.y, s.w, s.h, W, H)) continue;
      this.drawItem(ctx, tile, true, s);
    }
  }

  /**
   * Whether a layer painted with margins (mX, mY) around the canvas (CSS px), moved by (dx, dy)
   * screen px, holds everything the current view shows: the laid-out area (world 0,0 – W,H) on
   * screen, cut to the canvas, lies inside the moved layer. What it uncovers otherwise is
   * background only.
   */
  private layerCovers(dx: number, dy: number, mX: number, mY: number, W: number, H: number): boolean {
    const { zoom, panX, panY } = this.view;
    const x0 = Math.max(panX, 0);
    const y0 = Math.max(panY, 0);
    const x1 = Math.min(panX + W * zoom, W);
    const y1 = Math.min(panY + H * zoom, H);
    if (x0 >= x1 || y0 >= y1) return true; // nothing of the map on the canvas
    return x0 >= dx - mX && y0 >= dy - mY && x1 <= dx + W + mX && y1 <= dy + H + mY;
  }

  /** Paints the drag's larger layer at the current view (made or reused). */
  private paintPanLayer(pw: number, ph: number, dpr: number, W: number, H: number, base: string): PanLayer {
    const mx = Math.round(pw / 4);
    const my = Math.round(ph / 4);
    let pl = this.panLayer;
    let bctx: Ctx2D;
    if (!pl || pl.canvas.width !== pw + 2 * mx || pl.canvas.height !== ph + 2 * my) {
      pl = { canvas: this.createCanvas(pw + 2 * mx, ph + 2 * my), base: '', panX: 0, panY: 0, mx, my };
      this.panLayer = pl;
      bctx = pl.canvas.getContext('2d') as Ctx2D;
    } else {
      bctx = pl.canvas.getContext('2d') as Ctx2D;
      bctx.setTransform(1, 0, 0, 1, 0, 0);
      bctx.clearRect(0, 0, pl.canvas.width, pl.canvas.height);
    }
    this.paintLayer(bctx, dpr, W, H, mx, my);
    pl.base = base;
    pl.panX = this.view.panX;
    pl.panY = this.view.panY;
    return pl;
  }

  /**
   * Background, bands and every tile (none highlighted) into an offscreen layer: the canvas's
   * area, widened by mx, my device px on each side (the drag's larger layer; 0 otherwise).
   */
  private paintLayer(bctx: Ctx2D, dpr: number, W: number, H: number, mx = 0, my = 0): void {
    // The layer's own area in screen CSS px: from (-mX, -mY), LW × LH.
    const mX = mx / dpr;
    const mY = my / dpr;
    const LW = W + 2 * mX;
    const LH = H + 2 * mY;
    bctx.setTransform(dpr, 0, 0, dpr, mx, my);
    bctx.fillStyle = this.bgColor();
    bctx.fillRect(mx === 0 ? 0 : -mX, my === 0 ? 0 : -mY, LW, LH);
    const p = PALETTES[this.theme];
    const measure = (s: string) => bctx.measureText(s).width;
    for (const b of this.bands) {
      const s = this.toScreen(b.rect);
      if (offCanvas(s.x + mX, s.y + mY, s.w, s.h, LW, LH)) continue;
      bctx.fillStyle = this.bandColor(b.depth);
      bctx.fillRect(s.x, s.y, s.w, s.h);
      bctx.strokeStyle = p.bandOutline;
      bctx.lineWidth = 1;
      bctx.strokeRect(s.x + 0.5, s.y + 0.5, s.w - 1, s.h - 1);
      if (b.band >= 10 && s.w > 70) {
        bctx.font = BAND_FONT;
        bctx.textBaseline = 'top';
        bctx.fillStyle = p.bandLabel;
        fillLabel(bctx, measure, b.name, Math.min(s.w - 2 * b.band - 6, 220), s.x + b.band + 3, s.y + 1);
      }
    }
    // The tiles, as drawItem draws them one after the other. A tile whose drawing touches no
    // device pixel that another tile's drawing touches can be drawn at any point without changing
    // a pixel, so such tiles go grouped: fills by colour, then outlines, then labels, with far
    // fewer style changes. Tiles that share a pixel with another are drawn strictly in order.
    // A tile is its piece shrunk by 1 px a side, so neighbours are 2 px apart, unless the piece
    // was under 2.5 px and the tile kept 0.5 px: then the gap is narrower, or none. So when no
    // drawn tile kept 0.5 px and 2 world px are at least one device pixel, no tile shares a pixel;
    // otherwise the pixels each drawn tile touches are marked to find the ones that do.
    const { zoom, panX, panY } = this.view;
    const items = this.items;
    const n = items.length;
    const sc = this.scratch(n);
    const { box, drawn, colors } = sc;
    let count = 0;
    let narrow = false;
    for (let i = 0; i < n; i++) {
      const tile = items[i];
      const r = tile.rect;
      const x = r.x * zoom + panX;
      const y = r.y * zoom + panY;
      const w = r.w * zoom;
      const h = r.h * zoom;
      if (offCanvas(x + mX, y + mY, w, h, LW, LH) || w < 1 || h < 1) continue;
      box[4 * count] = x;
      box[4 * count + 1] = y;
      box[4 * count + 2] = w;
      box[4 * count + 3] = h;
      drawn[count] = i;
      colors[count] = this.colorOf(tile);
      if (r.w === 0.5 || r.h === 0.5) narrow = true;
      count++;
    }
    const shared = sc.shared;
    shared.fill(0, 0, count);
    let anyShared = false;
    if (narrow || 2 * zoom * dpr < 1) anyShared = this.markShared(sc, count, dpr, LW, LH, mX, mY);

    const stroke = this.strokeColor(false);
    bctx.strokeStyle = stroke;
    bctx.lineWidth = 1;
    // Grouped: the fills of the tiles that share no pixel, colour by colour.
    const byColor = new Map<string, number>(); // colour -> last index of the chain
    const next = sc.next;
    for (let k = count - 1; k >= 0; k--) {
      if (shared[k]) continue;
      const c = colors[k];
      const head = byColor.get(c);
      next[k] = head === undefined ? -1 : head;
      byColor.set(c, k);
    }
    // A Map walks its keys in insertion order; inserted from the back, so list them from the front.
    const firsts: number[] = [];
    for (let k = 0; k < count; k++) {
      if (!shared[k] && byColor.get(colors[k]) === k) firsts.push(k);
    }
    for (const first of firsts) {
      bctx.fillStyle = colors[first];
      for (let k = first; k !== -1; k = next[k]) bctx.fillRect(box[4 * k], box[4 * k + 1], box[4 * k + 2], box[4 * k + 3]);
    }
    for (let k = 0; k < count; k++) {
      if (!shared[k]) bctx.strokeRect(box[4 * k] + 0.5, box[4 * k + 1] + 0.5, box[4 * k + 2] - 1, box[4 * k + 3] - 1);
    }
    for (let k = 0; k < count; k++) {
      const w = box[4 * k + 2];
      const h = box[4 * k + 3];
      if (!shared[k] && w >= 42 && h >= 13) this.drawLabel(bctx, items[drawn[k]], { x: box[4 * k], y: box[4 * k + 1], w, h });
    }
    if (!anyShared) return;
    // In order: the tiles that share a pixel with another.
    let lastFill = '';
    for (let k = 0; k < count; k++) {
      if (!shared[k]) continue;
      const x = box[4 * k];
      const y = box[4 * k + 1];
      const w = box[4 * k + 2];
      const h = box[4 * k + 3];
      if (colors[k] !== lastFill) {
        bctx.fillStyle = colors[k];
        lastFill = colors[k];
      }
      bctx.fillRect(x, y, w, h);
      bctx.strokeRect(x + 0.5, y + 0.5, w - 1, h - 1);
      if (w >= 42 && h >= 13) this.drawLabel(bctx, items[drawn[k]], { x, y, w, h }); // restores the styles it changes
    }
  }

  /** Working arrays of paintLayer, grown as needed and kept. */
  private scratchArrays: PaintScratch | undefined;

  private scratch(n: number): PaintScratch {
    let sc = this.scratchArrays;
    if (!sc || sc.drawn.length < n) {
      const cap = Math.max(n, 64);
      sc = { box: new Float64Array(4 * cap), drawn: new Int32Array(cap), colors: new Array<string>(cap).fill(''), shared: new Uint8Array(cap), next: new Int32Array(cap), owner: sc?.owner ?? new Int32Array(0) };
      this.scratchArrays = sc;
    }
    return sc;
  }

  /**
   * Marks in `shared` the drawn tiles (box 0 .. count) whose drawing may touch a device pixel
   * that another's touches; true when there is any. A tile's fill, outline and clipped label
   * stay inside its box, so it touches at most the device pixels its box reaches into; the box is
   * widened by a sixteenth of a pixel a side against rounding in the rasteriser.
   */
  private markShared(sc: PaintScratch, count: number, dpr: number, W: number, H: number, oX = 0, oY = 0): boolean {
    const pw = Math.max(1, Math.ceil(W * dpr));
    const ph = Math.max(1, Math.ceil(H * dpr));
    if (sc.owner.length < pw * ph) sc.owner = new Int32Array(pw * ph);
    const owner = sc.owner;
    owner.fill(0, 0, pw * ph);
    const { box, shared } = sc;
    const slack = 1 / 16;
    let any = false;
    for (let k = 0; k < count; k++) {
      const x0 = Math.max(0, Math.floor((box[4 * k] + oX) * dpr - slack));
      const y0 = Math.max(0, Math.floor((box[4 * k + 1] + oY) * dpr - slack));
      const x1 = Math.min(pw, Math.ceil((box[4 * k] + oX + box[4 * k + 2]) * dpr + slack));
      const y1 = Math.min(ph, Math.ceil((box[4 * k + 1] + oY + box[4 * k + 3]) * dpr + slack));
      const me = k + 1;
      for (let py = y0; py < y1; py++) {
        const row = py * pw;
        for (let p = row + x0; p < row + x1; p++) {
          const o = owner[p];
          if (o === 0) owner[p] = me;
          else if (o !== me) {
            shared[o - 1] = 1;
            shared[k] = 1;
            any = true;
            owner[p] = me;
          }
        }
      }
    }
    return any;
  }

  drawItem(ctx: Ctx2D, tile: Tile, highlighted: boolean, s: Rect): void {
    const { x, y, w, h } = s;
    if (w < 1 || h < 1) return;
    ctx.fillStyle = this.colorOf(tile);
    ctx.fillRect(x, y, w, h);
    ctx.strokeStyle = this.strokeColor(highlighted);
    ctx.lineWidth = highlighted ? 2 : 1;
    ctx.strokeRect(x + 0.5, y + 0.5, w - 1, h - 1);
    this.drawLabel(ctx, tile, s);
  }

  /** Name (and size above 90 px) clipped to the tile, when it is at least 42 × 13 px. */
  private drawLabel(ctx: Ctx2D, tile: Tile, s: Rect): void {
    const { x, y, w, h } = s;
    if (w < 42 || h < 13) return;
    ctx.save();
    ctx.beginPath();
    ctx.rect(x, y, w, h);
    ctx.clip();
    ctx.font = TILE_FONT;
    ctx.textBaseline = 'top';
    ctx.fillStyle = LABEL_COLOR;
    const measure = (text: string) => ctx.measureText(text).width;
    fillLabel(ctx, measure, tile.item.name, w - 6, x + 3, y + 3);
    if (w > 90) {
      ctx.fillStyle = SIZE_LABEL_COLOR;
      ctx.fillText(this.formatBytes(tile.item.size), x + 3, y + 16);
    }
    ctx.restore();
  }

  colorOf(tile: Tile): string {
    return rgbText(colorOfRGB(tile, this.theme));
  }

  bandColor(depth: number): string {
    return rgbText(bandColorRGB(depth, this.theme));
  }

  baseColorOf(tile: Tile): string {
    return rgbText(baseColorRGB(tile, this.theme));
  }

  // Hit tests -----------------------------------------------------------------------------------

  bandAt(sx: number, sy: number): Band | undefined {
    const { x, y } = this.toWorld(sx, sy);
    for (let i = this.bands.length - 1; i >= 0; i--) {
      const b = this.bands[i];
      const r = b.rect;
      const inner: Rect = { x: r.x + b.band, y: r.y + b.band, w: r.w - 2 * b.band, h: r.h - 2 * b.band };
      if (holds(r, x, y) && !holds(inner, x, y)) return b;
    }
    return undefined;
  }

  pick(sx: number, sy: number): Tile | undefined {
    const { x, y } = this.toWorld(sx, sy);
    const cell = this.grid.get(Math.floor(x / HIT_CELL) * 100000 + Math.floor(y / HIT_CELL));
    if (!cell) return undefined;
    let best: Tile | undefined;
    for (const tile of cell) {
      if (holds(tile.rect, x, y) && (!best || tile.depth > best.depth)) best = tile;
    }
    return best;
  }

  itemById(id: string | undefined | null): Tile | undefined {
    if (id === undefined || id === null) return undefined;
    return this.items.find((tile) => tile.item.id === id);
  }
}

function defaultCreateCanvas(w: number, h: number): CanvasLike {
  if (typeof document !== 'undefined') {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    return c;
  }
  return new OffscreenCanvas(w, h) as unknown as CanvasLike;
}
