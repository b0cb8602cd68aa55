// Names that are not UTF-8 reach the page as text with U+FFFD in place of their bad bytes, so two
// entries of one folder can share their text: the files dup\xff.txt and dup\xfe.txt, the folders
// same\xff and same\xfe with their own files. Worked through the page as a user would: Enter and
// "Open location" on every tile, drilling into each folder, "Rescan this folder" on each; every
// tile reaches its own entry (what the fake back end finds is reported with the bytes as \xHH).
// The address box a rescan filled shows such a folder as its lossy text, or a name that ends in a
// blank (trail  beside trail); Enter on it scans that very folder again.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { launchBrowser, type BrowserSession } from './browser';
import { fakeCtl, type FakeDir, type FakeHostConfig } from './fake-host';
import { endScan, expectClean, openMain, scanToEnd, statusText } from './main-fixture';

let session: BrowserSession;
beforeAll(async () => {
  session = await launchBrowser();
});
afterAll(async () => {
  await session?.close();
});

const L = '\uFFFD';

const tree = (): FakeDir => ({
  name: 't',
  files: [[`dup${L}.txt`, 700_000, '647570ff2e747874'], [`dup${L}.txt`, 400_000, '647570fe2e747874']],
  dirs: [
    { name: `same${L}`, raw: '73616d65fe', files: [['inner.txt', 200_000], [`x${L}`, 20_000, '78ff']] },
    { name: `same${L}`, raw: '73616d65ff', files: [['inner.txt', 300_000], [`x${L}`, 30_000, '78ff']] },
  ],
});

const trail = (): FakeDir => ({
  name: 'u',
  dirs: [
    { name: 'trail ', files: [['a.bin', 700]] },
    { name: 'trail', files: [['b.bin', 300]] },
  ],
});

const config = (): FakeHostConfig => ({ trees: { '/t': tree(), '/u': trail() }, drives: [], scan: { manual: true, steps: 1 } });

/** Every tile as "name size" (its tooltip's bold line and size line) with a point inside it. */
async function tiles(page: Page): Promise<Record<string, { x: number; y: number }>> {
  return page.evaluate(() => {
    const canvas = document.getElementById('treemap') as HTMLCanvasElement;
    const tip = document.getElementById('tooltip') as HTMLElement;
    const box = canvas.getBoundingClientRect();
    const out: Record<string, { x: number; y: number }> = {};
    for (let y = box.top + 6; y < box.bottom; y += 12) {
      for (let x = box.left + 6; x < box.right; x += 12) {
        canvas.dispatchEvent(new MouseEvent('mousemove', { clientX: x, clientY: y, bubbles: true }));
        if (tip.style.display === 'none') continue;
        const lines = tip.innerHTML.split('<br>').map((l) => l.replace(/<[^>]*>/g, ''));
        const key = `${lines[0]} ${lines[2].split(' · ')[0]}`;
        if (!(key in out)) out[key] = { x, y };
      }
    }
    canvas.dispatchEvent(new MouseEvent('mouseleave'));
    return out;
  });
}

type Points = Record<string, { x: number; y: number }>;

async function tile(page: Page, key: string, all?: Points): Promise<{ x: number; y: number }> {
  const map = all ?? (await tiles(page));
  expect(map[key], `tile ${key} among ${Object.keys(map).join(', ')}`).toBeDefined();
  return map[key];
}

async function opened(page: Page): Promise<string[]> {
  return fakeCtl(page, (ctl) => ctl.opened.slice(), null);
}

/** Enter on the selected tile, then "Open location" from its context menu: what each revealed. */
async function openBothWays(page: Page, key: string, all: Points): Promise<string[]> {
  const before = (await opened(page)).length;
  const at = await tile(page, key, all);
  await page.mouse.click(at.x, at.y);
  await page.waitForSelector('#st-sel');
  await page.keyboard.press('Enter');
  await page.mouse.click(at.x, at.y, { button: 'right' });
  await page.click('#ctxmenu [data-act="open"]');
  await page.waitForFunction((n) => (window as unknown as { __ORV_FAKE__: { opened: string[] } }).__ORV_FAKE__.opened.length >= n, before + 2);
  return (await opened(page)).slice(before);
}

describe('tiles that share a lossy name', () => {
  it('Enter and "Open location" reveal each tile\'s own entry, also inside either folder', async () => {
    const m = await openMain(session, config());
    const { page } = m;
    await scanToEnd(page, '/t');
    const top: Array<[string, string]> = [
      [`dup${L}.txt 684 KB`, '/t/dup\\xff.txt'],
      [`dup${L}.txt 391 KB`, '/t/dup\\xfe.txt'],
    ];
    const shown = await tiles(page);
    for (const [key, real] of top) expect(await openBothWays(page, key, shown), key).toEqual([`reveal ${real}`, `reveal ${real}`]);

    // Each folder's own children page, and its files.
    const inside: Array<[string, Array<[string, string]>]> = [
      [`same${L} 322 KB`, [[`inner.txt 293 KB`, '/t/same\\xff/inner.txt'], [`x${L} 29.3 KB`, '/t/same\\xff/x\\xff']]],
      [`same${L} 215 KB`, [[`inner.txt 195 KB`, '/t/same\\xfe/inner.txt'], [`x${L} 19.5 KB`, '/t/same\\xfe/x\\xff']]],
    ];
    for (const [folder, files] of inside) {
      const at = await tile(page, folder, shown);
      await page.mouse.click(at.x, at.y, { button: 'right' });
      await page.click('#ctxmenu [data-act="open"]');
      const real = files[0][1].replace('/inner.txt', '');
      await page.waitForFunction((r) => (window as unknown as { __ORV_FAKE__: { opened: string[] } }).__ORV_FAKE__.opened.at(-1) === `reveal ${r}`, real);
      // A click on the folder drills into it: its page shows its own files.
      await page.mouse.click(at.x, at.y);
      await page.waitForFunction((k) => document.querySelector('#breadcrumb .crumb.current')?.textContent === k, `same${L}`);
      const drilled = await tiles(page);
      for (const [key, file] of files) expect(await openBothWays(page, key, drilled), key).toEqual([`reveal ${file}`, `reveal ${file}`]);
      await page.click('#btn-root');
    }
    await expectClean(m);
    await m.context.close();
  });

  it('"Rescan this folder" scans each folder of the shared name itself', async () => {
    const m = await openMain(session, config());
    const { page } = m;
    const rows: Array<[string, string, string]> = [
      [`same${L} 322 KB`, '/t/same\\xff', `inner.txt 293 KB`],
      [`same${L} 215 KB`, '/t/same\\xfe', `inner.txt 195 KB`],
    ];
    for (const [folder, real, file] of rows) {
      await scanToEnd(page, '/t');
      const at = await tile(page, folder);
      await page.mouse.click(at.x, at.y, { button: 'right' });
      await page.click('#ctxmenu [data-act="rescan"]');
      await page.waitForFunction((p) => document.getElementById('st-stats')?.textContent === `Scanning: ${p}`, `/t/same${L}`);
      expect((await fakeCtl(page, (ctl) => ctl.roots.slice(), null)).at(-1), folder).toBe(real);
      await endScan(page);
      await tile(page, file);
      expect(await statusText(page)).toBe('Scan complete');
    }
    await expectClean(m);
    await m.context.close();
  });

  it('Enter on the address box a rescan filled scans that same folder again', async () => {
    const m = await openMain(session, config());
    const { page } = m;
    const roots = () => fakeCtl(page, (ctl) => ctl.roots.slice(), null);
    // [scan, folder tile, its path text, its real path, the namesake a text would find]
    const rows: Array<[string, string, string, string, string]> = [
      ['/t', `same${L} 322 KB`, `/t/same${L}`, '/t/same\\xff', '/t/same\\xfe'],
      ['/u', 'trail  700 B', '/u/trail ', '/u/trail ', '/u/trail'],
    ];
    for (const [root, folder, text, real, namesake] of rows) {
      await scanToEnd(page, root);
      const at = await tile(page, folder);
      await page.mouse.click(at.x, at.y, { button: 'right' });
      await page.click('#ctxmenu [data-act="rescan"]');
      await page.waitForFunction((p) => (document.getElementById('addr') as HTMLInputElement).value === p, text);
      await endScan(page);
      await page.click('#addr');
      await page.press('#addr', 'Enter');
      await page.waitForFunction(() => document.getElementById('st-stats')?.textContent?.startsWith('Scanning'));
      expect((await roots()).slice(-2), `${folder}: rescan, then Enter (not ${namesake})`).toEqual([real, real]);
      await endScan(page);
      // An edited text is a typed path again: trimmed, the first folder of its text.
      await page.fill('#addr', `${text} `);
      await page.press('#addr', 'Enter');
      await page.waitForFunction(() => document.getElementById('st-stats')?.textContent?.startsWith('Scanning'));
      expect((await roots()).at(-1), `${folder}: edited`).toBe(namesake);
      await endScan(page);
    }
    await expectClean(m);
    await m.context.close();
  });
});
