// The layered paint gives the same pixels as drawing every tile in order: the offscreen layer
// (fills grouped by colour when no pixel is shared, else strictly in order) is compared with a
// reference canvas on which each tile is drawn with drawItem, one after the other. Runs on the
// preview page, which publishes its renderer as __rd.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, openPage, type BrowserSession } from './browser';

let session: BrowserSession;
beforeAll(async () => {
  session = await launchBrowser();
});
afterAll(async () => {
  await session?.close();
});

interface Outcome {
  tiles: number;
  /** Layer pixels that differ from the reference drawing. */
  differing: number;
  /** Visible pixels that differ from the layer (nothing highlighted). */
  copied: number;
}

describe('treemap paint', () => {
  // "mixed": many tiny files (some tiles keep the 0.5 px minimum, so pixels can be shared: drawn in
  // order); "even": similar sizes (2 px gaps: grouped at zoom 1 and above, in order when zoomed out).
  it.each([
    [1, 'mixed'],
    [2, 'mixed'],
    [1, 'even'],
    [2, 'even'],
  ])('the offscreen layer equals the tiles drawn one by one (pixel ratio %d, %s sizes)', async (dpr, kind) => {
    const { page, context, errors } = await openPage(session, 'index.html', { viewport: { width: 900, height: 600 }, deviceScaleFactor: dpr });
    await page.waitForFunction(() => !!(window as unknown as { __rd?: unknown }).__rd);
    const outcomes = await page.evaluate((even): Outcome[] => {
      // eslint-disable-next-line @typescript-eslint/no-explicit-any
      const r = (window as any).__rd;
      let seed = 12345;
      const rnd = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
      const items = [];
      for (let i = 0; i < 40; i++) items.push({ n: `dir${i}`, d: true, s: Math.floor(1e6 + rnd() * 5e7), idx: i + 1, files: 2, dirs: 0, done: true });
      items.push({ n: 'Temp', d: true, s: 3e7, idx: 99, files: 2, dirs: 0, done: true });
      items.push({ n: 'locked', d: true, s: 2e7, idx: 98, files: 0, dirs: 0, done: true, denied: true });
      for (let i = 0; i < (even ? 300 : 3000); i++) {
        items.push({ n: `f${i}.log`, d: false, s: even ? Math.floor(2e7 + rnd() * 2e7) : Math.floor(Math.exp(6 + rnd() * 12)) });
      }
      items.push({ n: 'pagefile.sys', d: false, s: 6e7 });
      items.push({ n: '__more__', d: false, s: 1e7, files: 40 });
      r.store.reset('C:\\');
      r.store.attach({ epoch: 1, idx: 0, path: 'C:\\', s: 1, files: 1, dirs: 1, done: true, denied: false, timed_out: false, items, files_total: 1 });
      r.hoverId = undefined;
      r.selectedId = undefined;
      const views = [
        { zoom: 1, panX: 0, panY: 0 },
        { zoom: 0.3, panX: 40, panY: 25 },
        { zoom: 3.7, panX: -611.3, panY: -287.6 },
        { zoom: 13, panX: -5000.25, panY: -3000.75 },
      ];
      const out: Outcome[] = [];
      for (const v of views) {
        r.view = v;
        r.invalidateLayout();
        const bg = r.bg as HTMLCanvasElement;
        const ref = document.createElement('canvas');
        ref.width = bg.width;
        ref.height = bg.height;
        const ctx = ref.getContext('2d') as CanvasRenderingContext2D;
        const dpr = window.devicePixelRatio;
        const canvas = document.getElementById('treemap') as HTMLCanvasElement;
        const W = canvas.parentElement!.clientWidth;
        const H = canvas.parentElement!.clientHeight;
        ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
        ctx.fillStyle = r.bgColor();
        ctx.fillRect(0, 0, W, H);
        let tiles = 0;
        for (const tile of r.items) {
          const s = r.toScreen(tile.rect);
          if (s.x + s.w < 0 || s.y + s.h < 0 || s.x > W || s.y > H) continue;
          r.drawItem(ctx, tile, false, s);
          tiles++;
        }
        const a = (bg.getContext('2d') as CanvasRenderingContext2D).getImageData(0, 0, bg.width, bg.height).data;
        const b = ctx.getImageData(0, 0, ref.width, ref.height).data;
        let differing = 0;
        for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) differing++;
        // A hover elsewhere and back: the visible canvas is the layer again, pixel for pixel.
        r.hoverId = r.items[0]?.item.id;
        r.schedule(true);
        r.hoverId = undefined;
        r.schedule(true);
        const shown = (canvas.getContext('2d') as CanvasRenderingContext2D).getImageData(0, 0, canvas.width, canvas.height).data;
        let copied = shown.length === a.length ? 0 : -1;
        for (let i = 0; i < a.length && copied >= 0; i++) if (a[i] !== shown[i]) copied++;
        out.push({ tiles, differing, copied });
      }
      r.view = { zoom: 1, panX: 0, panY: 0 };
      r.invalidateLayout();
      return out;
    }, kind === 'even');
    expect(outcomes.map((o) => o.tiles > 3)).toEqual([true, true, true, true]);
    expect(outcomes).toEqual(outcomes.map((o) => ({ ...o, differing: 0, copied: 0 })));
    expect(errors).toEqual([]);
    await context.close();
  });

  it.each([
    [1, 1],
    [2, 1],
    [1, 2.5],
    [2, 2.5],
  ])('a drag moves the picture as it is and ends on the same pixels as a full repaint (pixel ratio %d, zoom %d)', async (dpr, zoom) => {
    const { page, context, errors } = await openPage(session, 'index.html', { viewport: { width: 900, height: 600 }, deviceScaleFactor: dpr });
    await page.waitForFunction(() => !!(window as unknown as { __rd?: unknown }).__rd);
    const box = (await page.evaluate((z) => {
      // eslint-disable-next-line @typescript-eslint/no-explicit-any
      const r = (window as any).__rd;
      const items = [];
      for (let i = 0; i < 2000; i++) items.push({ n: `f${i}.bin`, d: false, s: 1000 + ((i * 7919) % 3000) });
      r.store.reset('C:\\');
      r.store.attach({ epoch: 1, idx: 0, path: 'C:\\', s: 1, files: 1, dirs: 0, done: true, denied: false, timed_out: false, items, files_total: 1 });
      r.invalidateLayout();
      const box = document.getElementById('treemap')!.getBoundingClientRect();
      // Zoomed in about a point, the map reaches past the canvas: the drag needs its larger layer.
      if (z !== 1) r.zoomAt(z, 250, 170);
      return box.toJSON();
    }, zoom)) as { x: number; y: number; width: number; height: number };
    // Canvas pixels are kept and compared inside the page.
    const snap = (name: string) =>
      page.evaluate((n) => {
        const c = document.getElementById('treemap') as HTMLCanvasElement;
        const shots = ((window as unknown as { __shots?: Record<string, ImageData> }).__shots ??= {});
        shots[n] = c.getContext('2d')!.getImageData(0, 0, c.width, c.height);
      }, name);
    const x0 = box.x + 300;
    const y0 = box.y + 200;
    await page.mouse.move(x0, y0);
    await page.evaluate(() => {
      // Nothing highlighted: the picture is the layer alone.
      const r = (window as unknown as { __rd: { hoverId?: string; schedule(i: boolean): void } }).__rd;
      r.hoverId = undefined;
      r.schedule(true);
    });
    await snap('before');
    await page.mouse.down();
    for (let i = 1; i <= 10; i++) await page.mouse.move(x0 + Math.round(3.7 * i), y0 + Math.round(2.3 * i));
    await snap('during');
    // While pressed: the picture from before, moved by the drag (37, 23); the uncovered strips
    // are background.
    const during = await page.evaluate((d) => {
      const { before, during: now } = (window as unknown as { __shots: Record<string, ImageData> }).__shots;
      const [dx, dy] = [37 * d, 23 * d];
      const w = before.width;
      let moved = 0;
      let strip = 0;
      for (let y = 0; y < before.height; y++) {
        for (let x = 0; x < w; x++) {
          const i = 4 * (y * w + x);
          if (x >= dx && y >= dy) {
            const j = 4 * ((y - dy) * w + (x - dx));
            if (now.data[i] !== before.data[j] || now.data[i + 1] !== before.data[j + 1] || now.data[i + 2] !== before.data[j + 2]) moved++;
          } else if (now.data[i] !== 20 || now.data[i + 1] !== 24 || now.data[i + 2] !== 29) strip++;
        }
      }
      return { moved, strip };
    }, dpr);
    if (zoom === 1) expect(during).toEqual({ moved: 0, strip: 0 });
    // Whichever layer was moved, the picture is the one a repaint at this view gives, but for
    // the odd edge pixel of a label (the rasteriser is not exactly the same at every offset).
    await page.evaluate(() => {
      const r = (window as unknown as { __rd: { endPan(): void; beginPan(): void } }).__rd;
      r.endPan();
      r.beginPan();
    });
    await snap('at view');
    expect(await page.evaluate(() => {
      const { during: a, 'at view': b } = (window as unknown as { __shots: Record<string, ImageData> }).__shots;
      let n = 0;
      for (let i = 0; i < a.data.length; i++) if (a.data[i] !== b.data[i]) n++;
      return n / a.data.length;
    })).toBeLessThan(2e-4);
    await page.mouse.up();
    await snap('after');
    // A full repaint at the same view (a new layout and a new layer) gives the same pixels.
    await page.evaluate(() => (window as unknown as { __rd: { invalidateLayout(): void } }).__rd.invalidateLayout());
    await snap('repainted');
    const differing = await page.evaluate(() => {
      const { before, after, repainted } = (window as unknown as { __shots: Record<string, ImageData> }).__shots;
      let n = 0;
      for (let i = 0; i < after.data.length; i++) if (after.data[i] !== repainted.data[i]) n++;
      let moved = 0; // and the view did move
      for (let i = 0; i < after.data.length; i++) if (after.data[i] !== before.data[i]) moved++;
      return { n, moved: moved > 0 };
    });
    expect(differing).toEqual({ n: 0, moved: true });
    expect(errors).toEqual([]);
    await context.close();
  });
});
