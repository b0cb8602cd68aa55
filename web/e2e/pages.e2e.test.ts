// Both built pages load in a real browser: the classic bundles run, the sheets apply, no errors.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, openPage, type BrowserSession } from './browser';

let session: BrowserSession;
beforeAll(async () => {
  session = await launchBrowser();
});
afterAll(async () => {
  await session?.close();
});

describe('built pages', () => {
  it('main page renders into #app with the kit tokens applied', async () => {
    const { page, errors, context } = await openPage(session, 'index.html');
    await page.waitForFunction(() => (document.getElementById('app')?.childElementCount ?? 0) > 0);
    const bg = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--bg').trim());
    expect(bg).not.toBe('');
    const sheets = await page.evaluate(() => Array.from(document.styleSheets, (s) => (s.href ?? '').split('/').pop()));
    expect(sheets).toEqual(['tokens.css', 'style.css', 'main.css']);
    expect(errors).toEqual([]);
    await context.close();
  });

  it('tray page renders into #tray-root from its one sheet', async () => {
    const { page, errors, context } = await openPage(session, 'tray_menu.html?v=2');
    await page.waitForFunction(() => (document.getElementById('tray-root')?.childElementCount ?? 0) > 0);
    const bg = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--bg').trim());
    expect(bg).not.toBe('');
    expect(errors).toEqual([]);
    await context.close();
  });
});
