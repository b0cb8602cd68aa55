// The treemap in a real browser, driven through the page's own pointer handling: hover, pixel
// colours at tile centres (pixel ratio 1 and 2, both themes' rule tints), drilling into bands,
// back and forward, Ctrl+wheel zoom about the pointer, drag to pan, double-click reset and the
// context menu.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { launchBrowser, openPage, type BrowserSession } from './browser';
import { fakeCalls, fakeCtl, fakeHostScript, fakeTree, type FakeHostConfig } from './fake-host';
import { PALETTES, bandColorRGB, fileColor, folderColor, mixColor, parseHex, type RGB } from '../src/renderer';

let session: BrowserSession;
beforeAll(async () => {
  session = await launchBrowser();
});
afterAll(async () => {
  await session?.close();
});

const tree = () =>
  fakeTree('t', {
    big: { 'a.bin': 300_000, 'b.bin': 200_000, deep: { 'z.bin': 100_000 } },
    cache: { 'x.bin': 150_000 },
    'pagefile.sys': 150_000,
    'plain.dat': 120_000,
    'a&<b>.txt': 80_000,
  });

const config = (extra: FakeHostConfig = {}): FakeHostConfig => ({
  trees: { '/t': tree(), '/t/big': tree().dirs![0] },
  drives: [],
  scan: { manual: true, steps: 1 },
  ...extra,
});

async function openTreemap(opts: { dpr?: number; cfg?: FakeHostConfig; scheme?: 'dark' | 'light' } = {}) {
  const opened = await openPage(session, 'index.html', {
    viewport: { width: 1100, height: 750 },
    deviceScaleFactor: opts.dpr ?? 1,
    colorScheme: opts.scheme ?? 'dark',
    initScript: fakeHostScript(opts.cfg ?? config()),
  });
  const { page } = opened;
  await page.waitForSelector('#addr');
  await page.fill('#addr', '/t');
  await page.press('#addr', 'Enter');
  await page.waitForFunction(() => document.getElementById('st-stats')?.textContent?.startsWith('Scanning'));
  await fakeCtl(page, (ctl) => ctl.finishScan(), null);
  await page.waitForFunction(() => document.getElementById('st-stats')?.textContent === 'Scan complete');
  await page.waitForFunction(() => {
    const canvas = document.getElementById('treemap') as HTMLCanvasElement;
    const box = canvas.getBoundingClientRect();
    canvas.dispatchEvent(new MouseEvent('mousemove', { clientX: box.left + 6, clientY: box.top + 6, bubbles: true }));
    const shown = (document.getElementById('tooltip') as HTMLElement).style.display !== 'none';
    canvas.dispatchEvent(new MouseEvent('mouseleave'));
    return shown;
  });
  return opened;
}

interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** Name (bold line of the tooltip) at a client point, through the page's own hover; "" for none. */
async function nameAt(page: Page, x: number, y: number): Promise<string> {
  return page.evaluate(([cx, cy]) => {
    const canvas = document.getElementById('treemap') as HTMLCanvasElement;
    const tip = document.getElementById('tooltip') as HTMLElement;
    canvas.dispatchEvent(new MouseEvent('mousemove', { clientX: cx, clientY: cy, bubbles: true }));
    const name = tip.style.display === 'none' ? '' : (tip.querySelector('b')?.textContent ?? '');
    canvas.dispatchEvent(new MouseEvent('mouseleave'));
    return name;
  }, [x, y]);
}

/**
 * Every tile (and band) name with the client box where hovering shows it: a 20 px grid finds a
 * point inside, then bisection finds the edges.
 */
async function tileBoxes(page: Page): Promise<Record<string, Box>> {
  return page.evaluate(() => {
    const canvas = document.getElementById('treemap') as HTMLCanvasElement;
    const tip = document.getElementById('tooltip') as HTMLElement;
    const box = canvas.getBoundingClientRect();
    const at = (x: number, y: number) => {
      canvas.dispatchEvent(new MouseEvent('mousemove', { clientX: x, clientY: y, bubbles: true }));
      return tip.style.display === 'none' ? '' : (tip.querySelector('b')?.textContent ?? '');
    };
    const seeds: Record<string, [number, number]> = {};
    const left = Math.ceil(box.left);
    const top = Math.ceil(box.top);
    for (let y = top + 4; y < box.bottom; y += 20) {
      for (let x = left + 4; x < box.right; x += 20) {
        const n = at(x, y);
        if (n && !(n in seeds)) seeds[n] = [x, y];
      }
    }
    // Tiles and band rings are rectangles: from a point inside, the last pixel with the same
    // name on each side is found by bisection.
    const edge = (inside: number, outside: number, same: (v: number) => boolean) => {
      while (Math.abs(outside - inside) > 1) {
        const mid = Math.floor((inside + outside) / 2); // integers: always strictly between
        if (same(mid)) inside = mid;
        else outside = mid;
      }
      return inside;
    };
    const out: Record<string, { x: number; y: number; w: number; h: number }> = {};
    for (const [name, [sx, sy]] of Object.entries(seeds)) {
      const l = edge(sx, left - 1, (x) => at(x, sy) === name);
      const r = edge(sx, Math.floor(box.right), (x) => at(x, sy) === name);
      const mx = Math.floor((l + r) / 2);
      const t = edge(sy, top - 1, (y) => at(mx, y) === name);
      const b = edge(sy, Math.floor(box.bottom), (y) => at(mx, y) === name);
      out[name] = { x: l, y: t, w: r - l + 1, h: b - t + 1 };
    }
    canvas.dispatchEvent(new MouseEvent('mouseleave'));
    return out;
  });
}

const centre = (b: Box) => ({ x: Math.round(b.x + b.w / 2), y: Math.round(b.y + b.h * 0.7) });

/** The canvas pixel under a client point. */
async function pixel(page: Page, x: number, y: number): Promise<RGB> {
  return page.evaluate(([cx, cy]) => {
    const canvas = document.getElementById('treemap') as HTMLCanvasElement;
    const box = canvas.getBoundingClientRect();
    const k = canvas.width / box.width;
    const d = (canvas.getContext('2d') as CanvasRenderingContext2D).getImageData(Math.floor((cx - box.left) * k), Math.floor((cy - box.top) * k), 1, 1).data;
    return [d[0], d[1], d[2]] as [number, number, number];
  }, [x, y]);
}

const tint = (base: RGB, rule: 'red' | 'green', theme: 'dark' | 'light' = 'dark'): RGB =>
  rule === 'green' ? mixColor(base, parseHex(PALETTES[theme].ruleGreen), 0.55) : mixColor(base, parseHex(PALETTES[theme].ruleRed), 0.5);

describe('treemap in the browser', () => {
  it.each([
    [1, 'dark'],
    [2, 'dark'],
    [1, 'light'],
  ] as const)('hover finds every tile; tile centres carry their colours and rule tints (pixel ratio %d, %s)', async (dpr, theme) => {
    const { page, context, errors } = await openTreemap({ dpr, scheme: theme });
    const boxes = await tileBoxes(page);
    expect(Object.keys(boxes).sort()).toEqual(['a&<b>.txt', 'big', 'cache', 'pagefile.sys', 'plain.dat']);
    const canvasPx = await page.$eval('#treemap', (c) => [(c as HTMLCanvasElement).width, (c as HTMLCanvasElement).height, c.getBoundingClientRect().width]);
    expect(canvasPx[0]).toBe(Math.round(canvasPx[2] * dpr));

    const expectColour = async (name: string, rgb: RGB) => {
      const c = centre(boxes[name]);
      expect([name, await pixel(page, c.x, c.y)]).toEqual([name, [...rgb]]);
    };
    await expectColour('big', folderColor(1));
    await expectColour('cache', tint(folderColor(1), 'green', theme));
    await expectColour('pagefile.sys', tint(fileColor(150_000, theme), 'red', theme));
    await expectColour('plain.dat', fileColor(120_000, theme));

    // The hovered tile is outlined in gold on top of the cached layer; leaving clears it.
    const b = boxes['plain.dat'];
    await page.mouse.move(b.x + b.w / 2, b.y + b.h / 2);
    expect(await page.isVisible('#tooltip')).toBe(true);
    expect(await page.$eval('#tooltip', (t) => t.innerHTML)).toContain('<b>plain.dat</b><br>/t/plain.dat<br>117 KB · 1 file');
    // The 2 px outline fully covers one of the pixels around the tile's left edge.
    const gold = async () => {
      const near = await Promise.all([-1, 0, 1].map((d) => pixel(page, b.x + d, b.y + b.h / 2)));
      return near.some((c) => c[0] === 255 && c[1] === 215 && c[2] === 0);
    };
    expect(await gold()).toBe(true);
    await page.mouse.move(5, 5); // leaves the canvas (title bar)
    expect(await page.isVisible('#tooltip')).toBe(false);
    expect(await gold()).toBe(false);
    expect(errors).toEqual([]);
    await context.close();
  });

  it('a click drills into a folder band; the band ring collapses it; back and forward restore', async () => {
    const { page, context, errors } = await openTreemap();
    const before = await tileBoxes(page);
    const big = before.big;
    await page.mouse.click(big.x + big.w / 2, big.y + big.h / 2);
    await page.waitForFunction(() => document.querySelectorAll('#breadcrumb .crumb').length === 2);
    expect(await page.$$eval('#breadcrumb .crumb', (els) => els.map((e) => e.textContent))).toEqual(['/t', 'big']);
    const inside = await tileBoxes(page);
    expect(Object.keys(inside)).toEqual(expect.arrayContaining(['a.bin', 'b.bin', 'deep', 'big']));
    // The band: its ring answers with the collapse hint and is painted in the band colour.
    await page.mouse.move(big.x + big.w / 2, big.y + big.h - 2);
    expect(await page.$eval('#tooltip', (t) => t.textContent)).toContain('Click to collapse this folder');
    expect(await pixel(page, big.x + big.w / 2, big.y + big.h - 3)).toEqual([...bandColorRGB(0, 'dark')]);
    // The files inside are drawn at depth 2 inside the band.
    const a = inside['a.bin'];
    expect(a.x).toBeGreaterThan(big.x + 3);
    expect(await pixel(page, centre(a).x, centre(a).y)).toEqual([...fileColor(300_000, 'dark')]);

    await page.mouse.click(big.x + big.w / 2, big.y + big.h - 2); // the ring: collapse, recorded
    await page.waitForFunction(() => document.querySelectorAll('#breadcrumb .crumb').length === 1);
    expect(Object.keys(await tileBoxes(page))).not.toContain('a.bin');

    await page.click('#btn-back'); // undo the collapse
    await page.waitForFunction(() => document.querySelectorAll('#breadcrumb .crumb').length === 2);
    await page.click('#btn-back'); // undo the expand
    await page.waitForFunction(() => document.querySelectorAll('#breadcrumb .crumb').length === 1);
    expect(await tileBoxes(page)).toEqual(before);
    await page.click('#btn-fwd');
    await page.waitForFunction(() => document.querySelectorAll('#breadcrumb .crumb').length === 2);
    expect(await tileBoxes(page)).toEqual(inside);
    // Folders already listed drill without asking the back end again.
    const fetched = (await fakeCalls(page, 'list_children')).map((c) => (c.args as { idx: number }).idx);
    expect(fetched.filter((i) => i !== 0)).toEqual([1]);
    expect(errors).toEqual([]);
    await context.close();
  });

  it('Ctrl+wheel zooms about the pointer; a plain wheel does not; a double click on empty space resets', async () => {
    const { page, context, errors } = await openTreemap();
    const before = await tileBoxes(page);
    const p = before['plain.dat'];
    const px = p.x + p.w / 2;
    const py = p.y + p.h / 2;
    await page.mouse.move(px, py);
    await page.mouse.wheel(0, -100);
    expect(await tileBoxes(page)).toEqual(before);

    await page.keyboard.down('Control');
    for (let i = 0; i < 3; i++) await page.mouse.wheel(0, -100);
    await page.keyboard.up('Control');
    const k = 1.15 ** 3;
    const after = await tileBoxes(page);
    const z = after['plain.dat'];
    // The point under the pointer stays; the tile grows by 1.15³ about it.
    expect(await nameAt(page, px, py)).toBe('plain.dat');
    expect(z.x).toBeCloseTo(px - (px - p.x) * k, -0.5);
    expect(z.y).toBeCloseTo(py - (py - p.y) * k, -0.5);
    expect(z.w / p.w).toBeCloseTo(k, 1);

    // Zoomed out far enough, empty space shows around the map; a double click there resets.
    await page.keyboard.down('Control');
    for (let i = 0; i < 8; i++) await page.mouse.wheel(0, 100);
    await page.keyboard.up('Control');
    const box = (await page.$eval('#treemap', (c) => c.getBoundingClientRect().toJSON())) as { x: number; y: number; width: number; height: number };
    const ex = box.x + box.width - 5;
    const ey = box.y + box.height - 5;
    expect(await nameAt(page, ex, ey)).toBe('');
    await page.mouse.dblclick(ex, ey);
    expect(await tileBoxes(page)).toEqual(before);
    expect(errors).toEqual([]);
    await context.close();
  });

  it('a drag pans and swallows its click; a press that moves 4 px or less is a click', async () => {
    const { page, context, errors } = await openTreemap();
    const before = await tileBoxes(page);
    const p = before['plain.dat'];
    const x0 = p.x + 10;
    const y0 = p.y + 10;
    await page.mouse.move(x0, y0);
    await page.mouse.down();
    for (let i = 1; i <= 10; i++) await page.mouse.move(x0 + 6 * i, y0 + 3 * i);
    await page.mouse.up();
    expect(await page.$('#st-sel')).toBeNull(); // no selection from the click that ended the drag
    expect(await nameAt(page, x0 + 60, y0 + 30)).toBe('plain.dat');
    const moved = await tileBoxes(page);
    expect(moved['plain.dat'].x).toBe(p.x + 60);
    expect(moved['plain.dat'].y).toBe(p.y + 30);

    // 2 + 2 = 4 px: still a click, which selects.
    const q = moved['plain.dat'];
    await page.mouse.move(q.x + 20, q.y + 20);
    await page.mouse.down();
    await page.mouse.move(q.x + 22, q.y + 22);
    await page.mouse.up();
    await page.waitForSelector('#st-sel');
    expect(await page.textContent('#st-sel')).toContain('plain.dat');
    expect(await tileBoxes(page)).toEqual(moved);
    // Enter opens the selection in the file manager.
    await page.keyboard.press('Enter');
    expect((await fakeCalls(page, 'open_explorer')).map((c) => c.args)).toEqual([{ path: '/t/plain.dat', epoch: 1, idx: 0 }]);

    // A drag released outside the canvas is followed by no click there: the next click still acts.
    const odd = moved['a&<b>.txt'];
    await page.mouse.move(odd.x + 10, odd.y + 10);
    await page.mouse.down();
    for (let i = 1; i <= 10; i++) await page.mouse.move(odd.x + 10, odd.y + 10 - 80 * i);
    await page.mouse.up();
    const shifted = await tileBoxes(page);
    const o = shifted['a&<b>.txt'];
    await page.mouse.click(o.x + o.w / 2, o.y + o.h / 2);
    await page.waitForFunction(() => document.getElementById('st-sel')?.textContent?.includes('a&<b>.txt'));
    expect(errors).toEqual([]);
    await context.close();
  });

  it('the context menu stays inside the canvas and its entries act', async () => {
    const { page, context, errors } = await openTreemap();
    const boxes = await tileBoxes(page);
    const canvas = (await page.$eval('#treemap', (c) => c.getBoundingClientRect().toJSON())) as { x: number; y: number; width: number; height: number };
    const menuBox = async () => (await page.$eval('#ctxmenu', (m) => m.getBoundingClientRect().toJSON())) as { x: number; y: number; width: number; height: number };

    // On the file nearest the bottom-right corner: three entries, the separator, the info line.
    const corner = Object.entries(boxes).sort((a, b) => b[1].x + b[1].w + b[1].y + b[1].h - (a[1].x + a[1].w + a[1].y + a[1].h))[0];
    const [cornerName, cb] = corner;
    await page.mouse.click(cb.x + cb.w - 3, cb.y + cb.h - 3, { button: 'right' });
    await page.waitForSelector('#ctxmenu');
    const m = await menuBox();
    expect(m.x + m.width).toBeLessThanOrEqual(canvas.x + canvas.width - 4 + 0.5);
    expect(m.y + m.height).toBeLessThanOrEqual(canvas.y + canvas.height - 4 + 0.5);
    const acts = await page.$$eval('#ctxmenu > *', (els) => els.map((e) => `${e.className}|${e.getAttribute('data-act') ?? ''}`));
    const folder = cornerName === 'big' || cornerName === 'cache';
    expect(acts).toEqual([
      'mi|open', 'mi|copy-path', 'mi|copy-name', ...(folder ? ['mi|rescan'] : []), 'mi-sep|', 'mi disabled|',
    ]);
    // A click anywhere closes it.
    await page.mouse.click(canvas.x + 2, canvas.y + 2);
    expect(await page.$('#ctxmenu')).toBeNull();

    // Entries on the file with "&" and "<" in its name.
    const odd = boxes['a&<b>.txt'];
    const openMenu = async () => {
      await page.mouse.click(odd.x + odd.w / 2, odd.y + odd.h / 2, { button: 'right' });
      await page.waitForSelector('#ctxmenu');
    };
    await openMenu();
    expect(await page.textContent('#ctxmenu .mi.disabled')).toBe('a&<b>.txt · 78.1 KB');
    await page.click('#ctxmenu .mi.disabled'); // the information line does nothing itself
    await openMenu();
    await page.click('#ctxmenu [data-act="copy-path"]');
    expect(await page.$('#ctxmenu')).toBeNull();
    await openMenu();
    await page.click('#ctxmenu [data-act="copy-name"]');
    await openMenu();
    await page.click('#ctxmenu [data-act="open"]');
    expect(await fakeCtl(page, (ctl) => ctl.clipboard.slice(), null)).toEqual(['/t/a&<b>.txt', 'a&<b>.txt']);
    expect(await page.textContent('#st-stats')).toBe('Copied: a&<b>.txt');
    expect((await fakeCalls(page, 'open_explorer')).map((c) => c.args)).toEqual([{ path: '/t/a&<b>.txt', epoch: 1, idx: 0 }]);

    // A folder offers rescan, which starts a scan of its path; empty space closes the menu.
    const big = boxes.big;
    await page.mouse.click(big.x + big.w / 2, big.y + big.h / 2, { button: 'right' });
    await page.click('#ctxmenu [data-act="rescan"]');
    await page.waitForFunction(() => document.getElementById('st-stats')?.textContent === 'Scanning: /t/big');
    expect((await fakeCalls(page, 'start_scan')).map((c) => c.args)).toEqual([{ path: '/t' }, { path: '/t/big', epoch: 1, idx: 1 }]);
    expect(errors).toEqual([]);
    await context.close();
  });

  it('follows a window resize: the canvas takes the new size of its area and lays out again', async () => {
    const { page, context, errors } = await openTreemap({ dpr: 2 });
    const size = () =>
      page.$eval('#treemap', (c) => {
        const cv = c as HTMLCanvasElement;
        const wrap = cv.parentElement as HTMLElement;
        return { css: [cv.style.width, cv.style.height], px: [cv.width, cv.height], area: [wrap.clientWidth, wrap.clientHeight] };
      });
    const [w0, h0] = (await size()).area;
    const before = await tileBoxes(page);
    await page.setViewportSize({ width: 800, height: 560 });
    await page.waitForFunction((w) => (document.getElementById('treemap') as HTMLCanvasElement).style.width !== `${w}px`, w0);
    const now = await size();
    const [w1, h1] = now.area;
    expect([...now.css, ...now.px]).toEqual([`${w1}px`, `${h1}px`, w1 * 2, h1 * 2]);
    expect(w1).toBeLessThan(w0);
    expect(h1).toBeLessThan(h0);
    const after = await tileBoxes(page);
    expect(Object.keys(after).sort()).toEqual(Object.keys(before).sort());
    expect(after.big.w).toBeLessThan(before.big.w);
    expect(errors).toEqual([]);
    await context.close();
  });

  it('the tooltip stays inside the canvas at all four edges, hides for a drag and the menu, and breaks only long names', async () => {
    const german = 'Wiederherstellungsprotokoll der Sicherungsverwaltung und Datenbankeinstellungen.txt';
    const long = `${'abcdefghij_'.repeat(9)}end.bin`;
    const cfg = config({
      trees: {
        '/t': fakeTree('t', { [german]: 400_000, [long]: 380_000, [`${long}2`]: 390_000, [`${german}2`]: 370_000 }),
      },
    });
    const { page, context, errors } = await openTreemap({ cfg });
    const canvas = (await page.$eval('#treemap', (c) => c.getBoundingClientRect().toJSON())) as { x: number; y: number; width: number; height: number };
    const tipBox = () => page.$eval('#tooltip', (t) => t.getBoundingClientRect().toJSON()) as Promise<{ x: number; y: number; width: number; height: number }>;
    const inset = 4;
    for (const [fx, fy] of [[0, 0], [1, 0], [0, 1], [1, 1], [0.5, 0], [0.5, 1], [0, 0.5], [1, 0.5]]) {
      const px = canvas.x + inset + fx * (canvas.width - 2 * inset);
      const py = canvas.y + inset + fy * (canvas.height - 2 * inset);
      await page.mouse.move(px, py);
      expect(await page.isVisible('#tooltip')).toBe(true);
      const t = await tipBox();
      const where = `pointer at (${fx}, ${fy}): tooltip ${JSON.stringify(t)}`;
      expect(t.height, where).toBeGreaterThan(100); // taller than the old fixed guess
      expect(t.width, where).toBeGreaterThan(280); // and wider
      expect(t.width, where).toBeLessThanOrEqual(320);
      expect(t.x, where).toBeGreaterThanOrEqual(canvas.x);
      expect(t.y, where).toBeGreaterThanOrEqual(canvas.y);
      expect(t.x + t.width, where).toBeLessThanOrEqual(canvas.x + canvas.width + 0.01);
      expect(t.y + t.height, where).toBeLessThanOrEqual(canvas.y + canvas.height + 0.01);
    }

    const boxes = await tileBoxes(page);
    // Ordinary words wrap whole; a name without spaces breaks where it must.
    const lines = async (name: string) => {
      const b = boxes[name];
      await page.mouse.move(b.x + b.w / 2, b.y + b.h / 2);
      return page.$eval('#tooltip b', (el) => {
        const text = el.firstChild as Text;
        const split: string[] = [];
        let at = 0;
        for (const word of text.data.split(' ')) {
          const r = document.createRange();
          r.setStart(text, at);
          r.setEnd(text, at + word.length);
          if (r.getClientRects().length > 1) split.push(word);
          at += word.length + 1;
        }
        const all = document.createRange();
        all.selectNodeContents(el);
        return { split, rows: new Set([...all.getClientRects()].map((q) => Math.round(q.top))).size };
      });
    };
    const g = await lines(german);
    expect(g.split).toEqual([]);
    expect(g.rows).toBeGreaterThan(1);
    expect((await lines(long)).rows).toBeGreaterThan(1);

    // A drag hides the tooltip as soon as it pans.
    const b = boxes[german];
    await page.mouse.move(b.x + 20, b.y + 20);
    expect(await page.isVisible('#tooltip')).toBe(true);
    await page.mouse.down();
    await page.mouse.move(b.x + 30, b.y + 24);
    expect(await page.isVisible('#tooltip')).toBe(false);
    await page.mouse.up();
    // Opening the context menu hides it too.
    await page.mouse.move(b.x + 40, b.y + 30);
    expect(await page.isVisible('#tooltip')).toBe(true);
    await page.mouse.click(b.x + 40, b.y + 30, { button: 'right' });
    await page.waitForSelector('#ctxmenu');
    expect(await page.isVisible('#tooltip')).toBe(false);
    expect(errors).toEqual([]);
    await context.close();
  });

  it('a file that is really named __more__ shows as that file', async () => {
    const cfg = config({ trees: { '/t': fakeTree('t', { __more__: 500_000, 'plain.dat': 100_000 }) } });
    const { page, context, errors } = await openTreemap({ cfg });
    const boxes = await tileBoxes(page);
    expect(Object.keys(boxes).sort()).toEqual(['__more__', 'plain.dat']);
    const m = boxes.__more__;
    await page.mouse.move(m.x + m.w / 2, m.y + m.h / 2);
    expect(await page.$eval('#tooltip', (t) => t.innerHTML)).toContain('<b>__more__</b><br>/t/__more__<br>488 KB · 1 file<br>');
    expect(await pixel(page, centre(m).x, centre(m).y)).toEqual([...fileColor(500_000, 'dark')]);
    expect(errors).toEqual([]);
    await context.close();
  });

  it('lays out again when the canvas area changes size without a window resize', async () => {
    const { page, context, errors } = await openTreemap();
    const size = () =>
      page.$eval('#treemap', (c) => {
        const cv = c as HTMLCanvasElement;
        const wrap = cv.parentElement as HTMLElement;
        return { css: [cv.style.width, cv.style.height], area: [wrap.clientWidth, wrap.clientHeight] };
      });
    const before = await size();
    // The maximised class pads the page by 8 px a side; the window itself keeps its size.
    await page.evaluate(() => document.documentElement.classList.add('maximized'));
    await page.waitForFunction(() => {
      const cv = document.getElementById('treemap') as HTMLCanvasElement;
      return cv.style.width === `${(cv.parentElement as HTMLElement).clientWidth}px`;
    }, null, { timeout: 5000 });
    const after = await size();
    expect(after.area[0]).toBe(before.area[0] - 16);
    expect(after.css).toEqual([`${after.area[0]}px`, `${after.area[1]}px`]);
    // Every tile lies inside the smaller area and answers the pointer there.
    const canvas = (await page.$eval('#canvas-wrap', (c) => c.getBoundingClientRect().toJSON())) as { x: number; y: number; width: number; height: number };
    const boxes = await tileBoxes(page);
    expect(Object.keys(boxes).sort()).toEqual(['a&<b>.txt', 'big', 'cache', 'pagefile.sys', 'plain.dat']);
    const right = Math.max(...Object.values(boxes).map((b) => b.x + b.w));
    const bottom = Math.max(...Object.values(boxes).map((b) => b.y + b.h));
    expect(right).toBeLessThanOrEqual(canvas.x + canvas.width);
    expect(right).toBeGreaterThan(canvas.x + canvas.width - 4); // and fill it: no blank strip
    expect(bottom).toBeLessThanOrEqual(canvas.y + canvas.height);
    expect(bottom).toBeGreaterThan(canvas.y + canvas.height - 4);
    // Back to the old size: the old layout again.
    await page.evaluate(() => document.documentElement.classList.remove('maximized'));
    await page.waitForFunction((w) => (document.getElementById('treemap') as HTMLCanvasElement).style.width === w, before.css[0]);
    expect(await size()).toEqual(before);
    expect(errors).toEqual([]);
    await context.close();
  });

  it('copies through the copy command when the async clipboard is missing', async () => {
    const { page, context, errors } = await openTreemap({ cfg: config({ clipboard: 'fallback' }) });
    const boxes = await tileBoxes(page);
    const f = boxes['pagefile.sys'];
    await page.mouse.click(f.x + f.w / 2, f.y + f.h / 2, { button: 'right' });
    await page.click('#ctxmenu [data-act="copy-path"]');
    expect(await fakeCtl(page, (ctl) => ctl.clipboard.slice(), null)).toEqual(['/t/pagefile.sys']);
    expect(await page.textContent('#st-stats')).toBe('Copied: /t/pagefile.sys');
    expect(await page.$('textarea')).toBeNull();
    expect(errors).toEqual([]);
    await context.close();
  });
});
