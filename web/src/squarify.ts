// Squarified treemap layout. Each row is laid as a strip along the LONGER side of the free
// rectangle, and the aspect ratios that close a row are measured against that side.

export interface LayoutItem {
  readonly key: string;
  /** Weight (bytes); never negative. */
  readonly v: number;
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** No item gets less than this many square pixels. */
const MIN_AREA = 0.5;

/**
 * Indices of the items by weight, largest first, equal weights in input order (a stable sort).
 * No comparator runs in script: when every weight is a whole number small enough that
 * weight·n + n stays exact, weight and index are packed into one number and sorted natively;
 * otherwise the weights are sorted natively and each item takes the next free slot of its
 * weight's run, found by binary search.
 */
function sortedOrder(weights: Float64Array): Int32Array {
  const n = weights.length;
  const order = new Int32Array(n);
  let max = 0;
  let whole = true;
  for (let i = 0; i < n; i++) {
    const v = weights[i];
    if (v > max) max = v;
    if (!Number.isInteger(v) || v < 0) whole = false;
  }
  if (whole && max * n + n <= Number.MAX_SAFE_INTEGER) {
    // key = v·n + (n−1−i): ascending keys, read backwards, give larger weights first and, for
    // equal weights, the smaller index first. Every key is a distinct exact integer.
    const keys = new Float64Array(n);
    for (let i = 0; i < n; i++) keys[i] = weights[i] * n + (n - 1 - i);
    keys.sort();
    for (let k = 0; k < n; k++) order[k] = n - 1 - (keys[n - 1 - k] % n);
    return order;
  }
  const asc = weights.slice().sort();
  const used = new Int32Array(n);
  for (let i = 0; i < n; i++) {
    const v = weights[i];
    // upper bound of v in the ascending array: items above it come first in descending order
    let lo = 0;
    let hi = n;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (asc[mid] <= v) lo = mid + 1;
      else hi = mid;
    }
    const first = n - lo; // first slot of v's run in descending order
    order[first + used[first]++] = i;
  }
  return order;
}

/** Result of `squarifyRects`: rectangles by input index, and the placement order. */
export interface PackedLayout {
  /** x, y, w, h of item i at 4i .. 4i+3; NaN for an item that received no space. */
  rects: Float64Array;
  /** Input indices in the order the pieces were placed (largest first). */
  order: Int32Array;
  /** How many of `order` were placed. */
  placed: number;
}

/**
 * Divides `rect` among the items so that each area is proportional to its weight and the pieces
 * stay close to square. Items that receive no space have no entry. The input is not changed.
 */
export function squarifyLayout(items: readonly LayoutItem[], rect: Rect): Map<string, Rect> {
  const out = new Map<string, Rect>();
  const { rects, order, placed } = squarifyRects(items, rect);
  for (let k = 0; k < placed; k++) {
    const i = order[k];
    out.set(items[i].key, { x: rects[4 * i], y: rects[4 * i + 1], w: rects[4 * i + 2], h: rects[4 * i + 3] });
  }
  return out;
}

/**
 * The same layout as `squarifyLayout`, as a flat array by input index: no map and no rectangle
 * objects, for callers that walk their items in order anyway.
 *
 * Items are sorted largest first, so within a row the first item has the largest area and the one
 * just added the smallest, and the row's previous "worst with" is its "worst without": every step
 * costs constant work.
 */
export function squarifyRects(items: readonly LayoutItem[], rect: Rect): PackedLayout {
  const n = items.length;
  const weights = new Float64Array(n);
  for (let i = 0; i < n; i++) weights[i] = items[i].v;
  return squarifyWeights(weights, rect);
}

/** `squarifyRects` on the weights alone (item i weighs weights[i]); the array is not changed. */
export function squarifyWeights(weights: Float64Array, rect: Rect): PackedLayout {
  const n = weights.length;
  const rects = new Float64Array(4 * n).fill(NaN);
  const none = { rects, order: new Int32Array(0), placed: 0 };
  if (!(rect.w > 0) || !(rect.h > 0)) return none;
  const order = sortedOrder(weights);
  let total = 0;
  for (let k = 0; k < n; k++) total += weights[order[k]]; // in sorted order, as the steps say
  if (!(total > 0)) return none;

  const scale = (rect.w * rect.h) / total;
  const area = new Float64Array(n);
  for (let k = 0; k < n; k++) area[k] = Math.max(weights[order[k]] * scale, MIN_AREA);

  const free: Rect = { x: rect.x, y: rect.y, w: rect.w, h: rect.h };
  const state = { rects, order, area, free, placed: 0 };
  // The current row is order[rowStart .. rowEnd).
  let rowStart = 0;
  let rowEnd = 0;
  let rowSum = 0;
  let rowWorst = Infinity;

  for (let k = 0; k < n; k++) {
    const a = area[k];
    const sumWith = rowSum + a;
    const wWith = worstRatio(area[rowStart], a, sumWith, free);
    const wWithout = rowEnd > rowStart ? rowWorst : Infinity;
    if (wWith <= wWithout) {
      rowEnd = k + 1;
      rowSum = sumWith;
      rowWorst = wWith;
    } else {
      placeRow(state, rowStart, rowEnd, rowSum);
      rowStart = k;
      rowEnd = k + 1;
      rowSum = a;
      rowWorst = worstRatio(a, a, a, free); // the one-item row, on the rectangle that is left
    }
  }
  if (rowEnd > rowStart) placeRow(state, rowStart, rowEnd, rowSum);
  return { rects, order, placed: state.placed };
}

/** Worst aspect ratio of a row with area sum s, largest area aMax and smallest aMin, laid along the longer side. */
function worstRatio(aMax: number, aMin: number, s: number, free: Rect): number {
  if (!(s > 0)) return Infinity;
  const l = Math.max(free.w, free.h);
  return Math.max((aMax * l * l) / (s * s), (s * s) / (aMin * l * l));
}

interface PlaceState {
  rects: Float64Array;
  order: Int32Array;
  area: Float64Array;
  free: Rect;
  placed: number;
}

/** Lays order[start .. end) as one strip along the longer side of the free rectangle, which then shrinks. */
function placeRow(st: PlaceState, start: number, end: number, s: number): void {
  const { rects, order, area, free } = st;
  if (!(s > 0) || !(free.w > 0) || !(free.h > 0)) return;
  // Rows are placed in sorted order, so the placed items are exactly order[0 .. end).
  st.placed = end;
  if (free.w >= free.h) {
    const t = Math.min(s / free.w, free.h);
    let x = free.x;
    for (let k = start; k < end; k++) {
      const w = (area[k] / s) * free.w;
      const i = 4 * order[k];
      rects[i] = x;
      rects[i + 1] = free.y;
      rects[i + 2] = w;
      rects[i + 3] = t;
      x += w;
    }
    free.y += t;
    free.h -= t;
  } else {
    const t = Math.min(s / free.h, free.w);
    let y = free.y;
    for (let k = start; k < end; k++) {
      const h = (area[k] / s) * free.h;
      const i = 4 * order[k];
      rects[i] = free.x;
      rects[i + 1] = y;
      rects[i + 2] = t;
      rects[i + 3] = h;
      y += h;
    }
    free.x += t;
    free.w -= t;
  }
}
