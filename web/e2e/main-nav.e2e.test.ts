// The main page's navigation around the treemap: breadcrumb and drill history buttons, the name
// filter, the selection in the status bar and what Enter opens.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { artifactPath } from './artifacts';
import { launchBrowser, type BrowserSession } from './browser';
import { fakeCalls, fakeCtl, fakeTree } from './fake-host';
import { expectClean, hostConfig, openMain, scanToEnd, statusText, tileMap } from './main-fixture';

let session: BrowserSession;
beforeAll(async () => {
  session = await launchBrowser();
});
afterAll(async () => {
  await session?.close();
});

async function crumbs(page: Page): Promise<string[]> {
  return page.$$eval('#breadcrumb > *', (els) => els.map((e) => `${e.className}:${e.textContent}`));
}

async function clickTile(page: Page, name: string): Promise<void> {
  const tiles = await tileMap(page);
  const at = tiles[name];
  expect(at, `tile ${name} among ${Object.keys(tiles).join(', ')}`).toBeDefined();
  await page.mouse.click(at.x, at.y);
}

/**
 * Whether, as drawn, all of `first` lies left of all of `second`, in the element's first text
 * node that holds `first` and then `second`.
 */
async function drawnLeftOf(page: Page, selector: string, first: string, second: string): Promise<boolean> {
  return page.$eval(
    selector,
    (el, [a, b]) => {
      const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (let node = walk.nextNode(); node; node = walk.nextNode()) {
        const text = node.textContent!;
        const at = text.indexOf(a);
        const bt = at < 0 ? -1 : text.indexOf(b, at + a.length);
        if (bt < 0) continue;
        const span = (from: number, length: number) => {
          const range = document.createRange();
          range.setStart(node!, from);
          range.setEnd(node!, from + length);
          const rects = [...range.getClientRects()].filter((r) => r.width > 0);
          return { left: Math.min(...rects.map((r) => r.left)), right: Math.max(...rects.map((r) => r.right)) };
        };
        return span(at, a.length).right <= span(bt, b.length).left + 0.5;
      }
      throw new Error(`"${a}" then "${b}" are not in ${el.id || el.className}: ${el.textContent}`);
    },
    [first, second],
  );
}

async function enabled(page: Page, ids: string[]): Promise<boolean[]> {
  return Promise.all(ids.map((id) => page.isEnabled(`#${id}`)));
}

describe('main page: navigation', () => {
  it('breadcrumb follows the drill chain; a middle crumb collapses that folder; back, forward, up and root', async () => {
    const m = await openMain(session);
    const { page } = m;
    await scanToEnd(page);
    expect(await crumbs(page)).toEqual(['crumb current:/data']);
    expect(await enabled(page, ['btn-back', 'btn-fwd', 'btn-up', 'btn-root'])).toEqual([false, false, false, false]);

    await clickTile(page, 'projects');
    await page.waitForFunction(() => document.querySelectorAll('#breadcrumb .crumb').length === 2);
    expect(await crumbs(page)).toEqual(['crumb:/data', 'crumb-sep:›', 'crumb current:projects']);
    expect(await enabled(page, ['btn-back', 'btn-fwd', 'btn-up', 'btn-root'])).toEqual([true, false, true, true]);

    await clickTile(page, 'alpha');
    await page.waitForFunction(() => document.querySelectorAll('#breadcrumb .crumb').length === 3);
    expect(await crumbs(page)).toEqual(['crumb:/data', 'crumb-sep:›', 'crumb:projects', 'crumb-sep:›', 'crumb current:alpha']);

    // The last crumb does nothing; the middle one collapses "projects" and all below it.
    await page.click('#breadcrumb .crumb.current');
    expect(await crumbs(page)).toHaveLength(5);
    await page.click('#breadcrumb .crumb >> nth=1');
    expect(await crumbs(page)).toEqual(['crumb current:/data']);

    await page.click('#btn-back');
    await page.waitForFunction(() => document.querySelectorAll('#breadcrumb .crumb').length === 2);
    expect(await crumbs(page)).toEqual(['crumb:/data', 'crumb-sep:›', 'crumb current:projects']);
    expect(await page.isEnabled('#btn-fwd')).toBe(true);
    await page.click('#btn-fwd');
    expect(await crumbs(page)).toEqual(['crumb current:/data']);
    await page.click('#btn-back');
    await page.waitForFunction(() => document.querySelectorAll('#breadcrumb .crumb').length === 2);

    // Up collapses the last expanded folder (recorded); root empties the chain without a record.
    await page.click('#btn-up');
    expect(await crumbs(page)).toEqual(['crumb current:/data']);
    await page.click('#btn-back');
    await page.waitForFunction(() => document.querySelectorAll('#breadcrumb .crumb').length === 2);
    const undoBefore = await page.isEnabled('#btn-back');
    await page.click('#btn-root');
    expect(await crumbs(page)).toEqual(['crumb current:/data']);
    expect(await page.isEnabled('#btn-back')).toBe(undoBefore);
    expect(await enabled(page, ['btn-up', 'btn-root'])).toEqual([false, false]);
    await expectClean(m);
    await m.context.close();
  });

  it('filter: applied 250 ms after typing stops; Escape clears it at once', async () => {
    const m = await openMain(session, undefined, { clock: true });
    const { page } = m;
    await scanToEnd(page);
    await page.clock.runFor(1000);
    const all = Object.keys(await tileMap(page));
    expect(all).toEqual(expect.arrayContaining(['movie.mkv', 'cache', 'pagefile.sys']));

    await page.fill('#filter', '*.sys');
    await page.clock.runFor(200);
    expect(Object.keys(await tileMap(page))).toEqual(expect.arrayContaining(['movie.mkv']));
    await page.clock.runFor(100);
    await page.clock.runFor(600); // the renderer's throttle
    const filtered = Object.keys(await tileMap(page));
    expect(filtered).toContain('pagefile.sys');
    expect(filtered).not.toContain('movie.mkv');

    await page.press('#filter', 'Escape');
    expect(await page.inputValue('#filter')).toBe('');
    expect(await page.evaluate(() => document.activeElement?.id ?? '')).not.toBe('filter');
    await page.clock.runFor(600);
    expect(Object.keys(await tileMap(page))).toContain('movie.mkv');
    await expectClean(m);
    await m.context.close();
  });

  it('a new scan starts at the whole map, whatever zoom and pan the last one was left at', async () => {
    const m = await openMain(session);
    const { page } = m;
    await scanToEnd(page);
    const whole = await tileMap(page);
    expect(Object.keys(whole).length).toBeGreaterThan(5);
    // Zoomed far into one corner and dragged on: a few blocks fill the canvas.
    const box = (await page.$eval('#treemap', (c) => c.getBoundingClientRect().toJSON())) as DOMRect;
    await page.mouse.move(box.left + 40, box.top + 40);
    await page.keyboard.down('Control');
    for (let i = 0; i < 12; i++) await page.mouse.wheel(0, -100);
    await page.keyboard.up('Control');
    await page.mouse.move(box.left + 300, box.top + 300);
    await page.mouse.down();
    await page.mouse.move(box.left + 200, box.top + 250, { steps: 5 });
    await page.mouse.up();
    expect(Object.keys(await tileMap(page)).length).toBeLessThan(Object.keys(whole).length);

    await scanToEnd(page);
    expect(await tileMap(page)).toEqual(whole);
    await expectClean(m);
    await m.context.close();
  });

  it('a name with a direction override or right-to-left letters reorders only itself', async () => {
    const RLO = '\u202e';
    const root = `/${RLO}bidi/data`;
    const tree = fakeTree('data', { [`${RLO}rid`]: { 'x.txt': 5_000_000 }, [`${RLO}gnp.exe`]: 12_000_000, 'שלום': 9_000_000 });
    const m = await openMain(session, hostConfig({ trees: { ...hostConfig().trees, [root]: tree } }));
    const { page } = m;
    await scanToEnd(page, root);
    expect(await drawnLeftOf(page, '#breadcrumb .crumb', 'bidi', 'data')).toBe(true);

    const tiles = await tileMap(page);
    const exe = Object.entries(tiles).find(([name]) => name.includes('gnp.exe'))!;
    expect(exe, Object.keys(tiles).join(', ')).toBeDefined();
    await page.mouse.move(exe[1].x, exe[1].y);
    await page.waitForSelector('#tooltip b');
    expect(await drawnLeftOf(page, '#tooltip', 'bidi', 'data')).toBe(true);
    expect(await drawnLeftOf(page, '#tooltip', 'data', 'gnp.exe')).toBe(true);
    await page.mouse.click(exe[1].x, exe[1].y);
    await page.waitForSelector('#st-sel');
    expect(await drawnLeftOf(page, '#st-sel', 'gnp.exe', '11.4 MB')).toBe(true);
    expect(await drawnLeftOf(page, '#st-stats', 'gnp.exe', '11.4 MB · 1 file')).toBe(true);
    expect(await drawnLeftOf(page, '#st-stats', 'data', 'gnp.exe')).toBe(true);
    await page.mouse.click(exe[1].x, exe[1].y, { button: 'right' });
    await page.waitForSelector('#ctxmenu .mi.disabled');
    expect(await drawnLeftOf(page, '#ctxmenu .mi.disabled', 'gnp.exe', '11.4 MB')).toBe(true);
    await page.click('#ctxmenu .mi[data-act="copy-path"]');
    expect(await drawnLeftOf(page, '#st-stats', 'bidi', 'gnp.exe')).toBe(true);

    // A right-to-left name would take the digits after it into its own direction.
    const hebrew = Object.entries(tiles).find(([name]) => name.includes('שלום'))!;
    await page.mouse.click(hebrew[1].x, hebrew[1].y);
    expect(await drawnLeftOf(page, '#st-stats', 'שלום', '8.6 MB')).toBe(true);
    // What is sent and copied is the path itself, without the marks that isolate it on screen.
    expect((await fakeCalls(page, 'start_scan')).map((c) => c.args)).toEqual([{ path: root }]);
    await expectClean(m);
    await m.context.close();
  });

  it('the address box shows a path with an override name in order, and scans exactly the text it holds', async () => {
    const RLO = '\u202e';
    const evil = `/big/${RLO}evil-مجلد-root`;
    const inside = `${evil}/folder_12`;
    const trees = {
      ...hostConfig().trees,
      [evil]: fakeTree('evil', { folder_12: { 'a.bin': 9_000_000 }, 'b.bin': 3_000_000 }),
      [inside]: fakeTree('folder_12', { 'a.bin': 9_000_000 }),
    };
    const m = await openMain(session, hostConfig({ trees }));
    const { page } = m;
    // What the box shows while it has no focus, and whether its own text is hidden under it.
    const look = () =>
      page.evaluate(() => {
        const box = document.getElementById('addr') as HTMLInputElement;
        const shown = document.querySelector('.addr-shown');
        const hidden = getComputedStyle(box).color === 'rgba(0, 0, 0, 0)';
        return { value: box.value, focused: document.activeElement === box, hidden, shown: shown?.textContent ?? null };
      });

    // Typed, then Enter: the box hands the focus back and shows the path name by name.
    await scanToEnd(page, evil);
    expect(await look()).toMatchObject({ value: evil, focused: false, hidden: true });
    expect(await drawnLeftOf(page, '.addr-shown', 'big', 'evil')).toBe(true);
    await page.screenshot({ path: artifactPath('main-address-override.png'), clip: { x: 540, y: 36, width: 560, height: 40 } });

    // "Rescan this folder" below it: the box reads …/big/<the name reversed in itself>/folder_12.
    const tiles = await tileMap(page);
    expect(tiles.folder_12, Object.keys(tiles).join(', ')).toBeDefined();
    await page.mouse.click(tiles.folder_12.x, tiles.folder_12.y, { button: 'right' });
    await page.click('#ctxmenu [data-act="rescan"]');
    await page.waitForFunction((p) => (document.getElementById('addr') as HTMLInputElement).value === p, inside);
    expect(await look()).toMatchObject({ value: inside, focused: false, hidden: true });
    expect(await drawnLeftOf(page, '.addr-shown', 'big', 'evil')).toBe(true);
    expect(await drawnLeftOf(page, '.addr-shown', 'evil', 'folder_12')).toBe(true);
    expect(await drawnLeftOf(page, '.addr-shown', 'folder', '_12')).toBe(true);

    // Focused, the box shows its own text to edit; Enter scans exactly that text.
    await page.focus('#addr');
    expect(await look()).toMatchObject({ value: inside, focused: true, hidden: false, shown: null });
    await fakeCtl(page, (ctl) => ctl.clearCalls(), null);
    await page.press('#addr', 'Enter');
    expect((await fakeCalls(page, 'start_scan')).map((c) => (c.args as { path: string }).path)).toEqual([inside]);
    expect(await look()).toMatchObject({ value: inside, focused: false, hidden: true });
    // The names drawn over the box sit where the box draws its own text: a path whose override
    // reorders nothing looks the same focused and not.
    await page.addStyleTag({ content: '#addr { caret-color: transparent; }' });
    await page.fill('#addr', `/data/${RLO}`);
    // The text inside the box's border (which takes the brand colour with the focus).
    const r = (await page.$eval('#addr', (e) => e.getBoundingClientRect().toJSON())) as DOMRect;
    const clip = { x: r.x + 4, y: r.y + 4, width: r.width - 8, height: r.height - 8 };
    const own = await page.screenshot({ clip });
    await page.evaluate(() => (document.activeElement as HTMLElement).blur());
    expect(await look()).toMatchObject({ hidden: true, shown: `/data/\u2068${RLO}\u2069` });
    expect(Buffer.compare(await page.screenshot({ clip }), own)).toBe(0);
    // A plain path needs nothing drawn over it.
    await page.fill('#addr', '/data');
    await page.press('#addr', 'Enter');
    expect(await look()).toMatchObject({ value: '/data', focused: false, hidden: false, shown: null });
    await expectClean(m);
    await m.context.close();
  });

  it('selection: status bar slot and line; Enter opens it only from the page body or canvas', async () => {
    const m = await openMain(session);
    const { page } = m;
    await scanToEnd(page);
    const slot = async () => page.$eval('#status', (s) => (s.children[2] as HTMLElement).getBoundingClientRect().width);
    expect(await slot()).toBe(165);

    await clickTile(page, 'a&b<c.txt');
    await page.waitForSelector('#st-sel');
    expect(await page.textContent('#st-sel')).toBe('Selected: a&b<c.txt (11.4 MB)');
    expect(await page.getAttribute('#st-sel', 'title')).toBe('Open in Explorer (Enter)');
    expect(await statusText(page)).toBe('/data/a&b<c.txt · 11.4 MB · 1 file');
    expect(await slot()).toBe(165);

    await fakeCtl(page, (ctl) => ctl.clearCalls(), null);
    await page.keyboard.press('Enter');
    expect((await fakeCalls(page, 'open_explorer')).map((c) => c.args)).toEqual([{ path: '/data/a&b<c.txt', epoch: 1, idx: 0 }]);

    // A focused button or the address box keeps Enter for itself.
    await fakeCtl(page, (ctl) => ctl.clearCalls(), null);
    await page.focus('#btn-free');
    await page.keyboard.press('Enter');
    await page.focus('#filter');
    await page.keyboard.press('Enter');
    expect(await fakeCalls(page, 'open_explorer')).toEqual([]);
    await page.fill('#addr', '/data');
    await page.press('#addr', 'Enter');
    await page.waitForFunction(() => document.getElementById('st-stats')?.textContent?.startsWith('Scanning'));
    expect(await fakeCalls(page, 'open_explorer')).toEqual([]);
    // The box holds the text the scan on screen put there: that scan's root again.
    expect((await fakeCalls(page, 'start_scan')).map((c) => c.args)).toEqual([{ path: '/data', epoch: 1, idx: 0 }]);

    // With the drive picker open Enter does not reach the selection either.
    await fakeCtl(page, (ctl) => ctl.finishScan(), null);
    await page.waitForFunction(() => document.getElementById('st-stats')?.textContent === 'Scan complete');
    await page.click('#btn-scan');
    await page.waitForSelector('#dlg-scan[open]');
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.keyboard.press('Enter');
    expect(await fakeCalls(page, 'open_explorer')).toEqual([]);
    await page.click('#dlg-scan .btn-ghost');
    expect(await page.$('#dlg-scan[open]')).toBeNull();
    await expectClean(m);
    await m.context.close();
  });
});
