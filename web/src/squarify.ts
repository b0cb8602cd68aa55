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
 * Divides `rect` among the items so that each area is proportional to its weight and the pieces
 * stay close to square. Items that receive no space have no entry. The input is not changed.
 *
 * Items are sorted largest first, so within a row the first item has the largest area and the one
 * just added the smallest, and the row's previous "worst with" is its "worst without": every step
 * costs constant work.
 */
export function squarifyLayout(items: readonly LayoutItem[], rect: Rect): Map<string, Rect> {
  const out = new Map<string, Rect>();
  if (!(rect.w > 0) || !(rect.h > 0)) return out;
  const n = items.length;
  // Stable sort of indices by weight, largest first.
  const order = new Array<number>(n);
  for (let i = 0; i < n; i++) order[i] = i;
  order.sort((a, b) => items[b].v - items[a].v || a - b);
  let total = 0;
  for (let k = 0; k < n; k++) total += items[order[k]].v; // in sorted order, as the steps say
  if (!(total > 0)) return out;

  const scale = (rect.w * rect.h) / total;
  const area = new Float64Array(n);
  for (let k = 0; k < n; k++) area[k] = Math.max(items[order[k]].v * scale, MIN_AREA);

  let fx = rect.x;
  let fy = rect.y;
  let fw = rect.w;
  let fh = rect.h;

  // The current row is order[rowStart .. rowEnd).
  let rowStart = 0;
  let rowEnd = 0;
  let rowSum = 0;
  let rowWorst = Infinity;

  const worst = (aMax: number, aMin: number, s: number): number => {
    if (!(s > 0)) return Infinity;
    const l = Math.max(fw, fh);
    return Math.max((aMax * l * l) / (s * s), (s * s) / (aMin * l * l));
  };

  const place = (start: number, end: number, s: number): void => {
    if (!(s > 0) || !(fw > 0) || !(fh > 0)) return;
    if (fw >= fh) {
      const t = Math.min(s / fw, fh);
      let x = fx;
      for (let k = start; k < end; k++) {
        const w = (area[k] / s) * fw;
        out.set(items[order[k]].key, { x, y: fy, w, h: t });
        x += w;
      }
      fy += t;
      fh -= t;
    } else {
      const t = Math.min(s / fh, fw);
      let y = fy;
      for (let k = start; k < end; k++) {
        const h = (area[k] / s) * fh;
        out.set(items[order[k]].key, { x: fx, y, w: t, h });
        y += h;
      }
      fx += t;
      fw -= t;
    }
  };

  for (let k = 0; k < n; k++) {
    const a = area[k];
    const sumWith = rowSum + a;
    const wWith = worst(area[rowStart], a, sumWith);
    const wWithout = rowEnd > rowStart ? rowWorst : Infinity;
    if (wWith <= wWithout) {
      rowEnd = k + 1;
      rowSum = sumWith;
      rowWorst = wWith;
    } else {
      place(rowStart, rowEnd, rowSum);
      rowStart = k;
      rowEnd = k + 1;
      rowSum = a;
      rowWorst = worst(a, a, a); // the one-item row, on the rectangle that is left
    }
  }
  if (rowEnd > rowStart) place(rowStart, rowEnd, rowSum);
  return out;
}
