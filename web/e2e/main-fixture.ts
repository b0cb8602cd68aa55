// The main page's browser tests share this fixture: a fake disk under "/" and "/data", two drives
// in mount-point form, one user rule, and helpers to open the page and read what it sent.
import { expect } from 'vitest';
import type { Page } from 'playwright-core';
import { openPage, type BrowserSession, type OpenedPage } from './browser';
import { fakeCalls, fakeHostScript, fakeTree, type FakeDir, type FakeHostConfig } from './fake-host';

function manyFiles(n: number): Record<string, number> {
  const out: Record<string, number> = {};
  for (let i = 0; i < n; i++) out[`f${String(i).padStart(4, '0')}.log`] = 1000 + i;
  return out;
}

/** /data: a cache folder (green), Temp, pagefile.sys (red), 6,000 files, denied and timed-out folders,
 *  names with "&" and "<", a three-level chain, and a folder that the user rule marks. */
export function dataTree(): FakeDir {
  const root = fakeTree('data', {
    cache: { 'blob.bin': 40_000_000, 'idx.db': 9_000_000 },
    Temp: { 'setup.tmp': 20_000_000, 'old.log': 6_000_000 },
    projects: {
      alpha: { src: { 'main.c': 3_000_000, 'util.c': 2_000_000 }, 'build.log': 8_000_000 },
      beta: { 'notes.txt': 4_000_000 },
    },
    bulk: manyFiles(6000),
    keep: { 'precious.bin': 15_000_000 },
    'a&b<c.txt': 12_000_000,
    'pagefile.sys': 30_000_000,
    'movie.mkv': 60_000_000,
  });
  root.dirs!.push({ name: 'locked', files: [['secret.bin', 5_000_000]], denied: true });
  root.dirs!.push({ name: 'slow', files: [['remote.dat', 7_000_000]], timedOut: true });
  return root;
}

export const DRIVES = [
  { letter: '/', kind: '本地磁盘', label: 'system', total: 500e9, free: 200e9 },
  { letter: '/data', kind: '本地磁盘', label: 'a very long label for the data disk that does not fit on one card line', total: 2e9, free: 1.5e9 },
];

export const USER_RULES = [{ pattern: '/data/keep', state: 'red', reason: 'Keep my things', action: 'Hands off' }];

export function hostConfig(extra: FakeHostConfig = {}): FakeHostConfig {
  return {
    trees: { '/data': dataTree(), '/': fakeTree('', { data: { x: 1 } }) },
    drives: DRIVES,
    userRules: USER_RULES,
    scan: { manual: true, steps: 3 },
    ...extra,
  };
}

export interface MainPage extends OpenedPage {
  /** Every debug_log message so far. */
  logs(): Promise<string[]>;
}

export async function openMain(session: BrowserSession, cfg: FakeHostConfig | null = hostConfig(), opts: { clock?: boolean } = {}): Promise<MainPage> {
  const opened = await openPage(session, 'index.html', {
    viewport: { width: 1100, height: 750 },
    ...(cfg ? { initScript: fakeHostScript(cfg) } : {}),
    ...(opts.clock ? { beforeGoto: async (p: Page) => p.clock.install() } : {}),
  });
  await opened.page.waitForSelector('#toolbar');
  return {
    ...opened,
    async logs() {
      return (await fakeCalls(opened.page, 'debug_log')).map((c) => (c.args as { msg: string }).msg);
    },
  };
}

/** No "ERR:"/"REJ:" line went to the log and the page reported no error. */
export async function expectClean(m: MainPage): Promise<void> {
  const bad = (await m.logs()).filter((l) => l.startsWith('ERR:') || l.startsWith('REJ:'));
  expect(bad).toEqual([]);
  expect(m.errors).toEqual([]);
}

export async function statusText(page: Page): Promise<string> {
  return (await page.textContent('#st-stats')) ?? '';
}

/**
 * Where the tiles are: hovers a grid of canvas points (the page's own pointer handling fills the
 * tooltip) and returns, per tile name shown in bold, the first point found in client coordinates.
 */
export async function tileMap(page: Page, cell = 24): Promise<Record<string, { x: number; y: number }>> {
  return page.evaluate((step) => {
    const canvas = document.getElementById('treemap') as HTMLCanvasElement;
    const tip = document.getElementById('tooltip') as HTMLElement;
    const box = canvas.getBoundingClientRect();
    const out: Record<string, { x: number; y: number }> = {};
    for (let y = box.top + step / 2; y < box.bottom; y += step) {
      for (let x = box.left + step / 2; x < box.right; x += step) {
        canvas.dispatchEvent(new MouseEvent('mousemove', { clientX: x, clientY: y, bubbles: true }));
        if (tip.style.display === 'none') continue;
        const name = tip.querySelector('b')?.textContent;
        if (name && !(name in out)) out[name] = { x, y };
      }
    }
    canvas.dispatchEvent(new MouseEvent('mouseleave', { bubbles: false }));
    return out;
  }, cell);
}

/** Runs a scan of `path` to its end (the fake host's manual scan) and waits for "Scan complete". */
export async function scanToEnd(page: Page, path = '/data'): Promise<void> {
  await page.fill('#addr', path);
  await page.press('#addr', 'Enter');
  await page.waitForFunction(() => document.getElementById('st-stats')?.textContent?.startsWith('Scanning'));
  await endScan(page);
}

/** Ends the running scan of the fake host and waits until its map is laid out. */
export async function endScan(page: Page): Promise<void> {
  await page.evaluate(() => (window as unknown as { __ORV_FAKE__: { finishScan(): boolean } }).__ORV_FAKE__.finishScan());
  await page.waitForFunction(() => document.getElementById('st-stats')?.textContent === 'Scan complete');
  // The final refresh has attached the root page and the renderer has laid it out once a tile
  // answers the pointer.
  await page.waitForFunction(() => {
    const canvas = document.getElementById('treemap') as HTMLCanvasElement;
    const tip = document.getElementById('tooltip') as HTMLElement;
    const box = canvas.getBoundingClientRect();
    canvas.dispatchEvent(new MouseEvent('mousemove', { clientX: box.left + 10, clientY: box.top + 10, bubbles: true }));
    const found = tip.style.display !== 'none';
    canvas.dispatchEvent(new MouseEvent('mouseleave'));
    return found;
  });
}
