// The unscanned-space tile of a whole drive: the drive list gives a total and a free figure, and
// the page takes total − free as the drive's used space. A scan that found everything the files
// take shows no unscanned tile; a scan that found less shows the rest, and only the rest.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { launchBrowser, type BrowserSession } from './browser';
import { fakeTree } from './fake-host';
import { endScan, expectClean, openMain } from './main-fixture';

let session: BrowserSession;
beforeAll(async () => {
  session = await launchBrowser();
});
afterAll(async () => {
  await session?.close();
});

/** The first tooltip line of every tile on the map. */
async function tileNames(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const canvas = document.getElementById('treemap') as HTMLCanvasElement;
    const tip = document.getElementById('tooltip') as HTMLElement;
    const box = canvas.getBoundingClientRect();
    const out = new Set<string>();
    for (let y = box.top + 4; y < box.bottom; y += 16) {
      for (let x = box.left + 4; x < box.right; x += 16) {
        canvas.dispatchEvent(new MouseEvent('mousemove', { clientX: x, clientY: y, bubbles: true }));
        if (tip.style.display !== 'none') out.add(tip.innerHTML.split('<br>')[0].replace(/<[^>]*>/g, ''));
      }
    }
    canvas.dispatchEvent(new MouseEvent('mouseleave'));
    return [...out].sort();
  });
}

describe('a whole drive scanned', () => {
  // The scanned files hold 40,000 bytes; the drive has 10,000 bytes free for the user.
  it.each([
    ['used space all found', 40_000 + 10_000, ['a.bin', 'b.bin']],
    ['30,000 bytes used beyond what was found', 70_000 + 10_000, ['Unscanned space 29.3 KB', 'a.bin', 'b.bin']],
  ])('%s', async (_label, total, shown) => {
    const m = await openMain(session, {
      trees: { '/u': fakeTree('u', { 'a.bin': 30_000, 'b.bin': 10_000 }) },
      drives: [{ letter: '/u', kind: '本地磁盘', label: '', total, free: 10_000 }],
      scan: { manual: true, steps: 1 },
    });
    const { page } = m;
    await page.waitForSelector('#welcome .drive');
    await page.click('#welcome .drive');
    await page.waitForFunction(() => document.getElementById('st-stats')?.textContent?.startsWith('Scanning'));
    await endScan(page);
    await page.click('#btn-unscanned');
    await page.waitForSelector('#btn-unscanned.on');
    expect(await tileNames(page)).toEqual(shown);
    await expectClean(m);
    await m.context.close();
  });
});
