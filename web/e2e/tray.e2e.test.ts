// The tray pop-up page in Chromium with the fake host: items and labels by language, theme by the
// stored mode and the system, the fit request, the actions, and hiding on blur and Escape.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { launchBrowser, openPage, type BrowserSession, type OpenOptions } from './browser';
import { fakeCalls, fakeHostScript } from './fake-host';
import { artifactPath } from './artifacts';

let session: BrowserSession;
beforeAll(async () => {
  session = await launchBrowser();
});
afterAll(async () => {
  await session?.close();
});

interface TrayOpts extends OpenOptions {
  stored?: Record<string, string>;
  host?: boolean;
}

async function openTray(opts: TrayOpts = {}) {
  const seed = `try{${Object.entries(opts.stored ?? {})
    .map(([k, v]) => `localStorage.setItem(${JSON.stringify(k)},${JSON.stringify(v)});`)
    .join('')}}catch(e){}`;
  const initScript = (opts.host === false ? '' : fakeHostScript({})) + seed;
  const opened = await openPage(session, 'tray_menu.html?v=2', { viewport: { width: 320, height: 200 }, ...opts, initScript });
  await opened.page.waitForSelector('.ksk-traymenu-item');
  return opened;
}

const labels = (page: Page) => page.$$eval('.ksk-traymenu-item', (els) => els.map((e) => e.textContent));
const menuName = (page: Page) => page.getAttribute('.ksk-traymenu', 'aria-label');
const isLight = (page: Page) => page.evaluate(() => document.documentElement.classList.contains('light'));

describe('tray pop-up page', () => {
  it('renders Preferences, a separator and Quit, fits itself to 210 × 101 and starts hidden', async () => {
    const { page, errors, context } = await openTray();
    expect(await labels(page)).toEqual(['Preferences...', 'Quit']);
    expect(await menuName(page)).toBe('Tray menu');
    expect(await page.$$eval('.ksk-traymenu > *', (els) => els.map((e) => `${e.className}|${e.getAttribute('role')}`))).toEqual([
      'ksk-traymenu-item|menuitem',
      'ksk-traymenu-sep|separator',
      'ksk-traymenu-item|menuitem',
    ]);
    const box = await page.$eval('.ksk-traymenu', (e) => {
      const r = e.getBoundingClientRect();
      return [r.width, r.height];
    });
    expect(box).toEqual([210, 99]);
    await page.waitForFunction(() =>
      (window as unknown as { __ORV_FAKE__: { callsOf(c: string): { args: { height: number } }[] } }).__ORV_FAKE__
        .callsOf('resize_tray_menu')
        .some((c) => c.args.height === 101),
    );
    const fits = await fakeCalls(page, 'resize_tray_menu');
    expect(fits.at(-1)!.args).toEqual({ width: 210, height: 101 });
    expect(await fakeCalls(page, 'window.hide')).toHaveLength(1);

    // The back end's hook after a show asks again.
    const before = fits.length;
    await page.evaluate(() => (window as unknown as { __kxTrayFit: () => void }).__kxTrayFit());
    await expect.poll(async () => (await fakeCalls(page, 'resize_tray_menu')).length).toBe(before + 1);
    expect(errors).toEqual([]);
    await context.close();
  });

  it('sends the chosen action; the separator does nothing', async () => {
    const { page, errors, context } = await openTray();
    await page.click('.ksk-traymenu-sep');
    await page.click('[data-action="quit"]');
    await page.click('[data-action="prefs"]');
    await expect.poll(async () => (await fakeCalls(page, 'tray_menu_action')).map((c) => c.args)).toEqual([
      { action: 'quit' },
      { action: 'prefs' },
    ]);
    expect(errors).toEqual([]);
    await context.close();
  });

  it.each<{ name: string; stored: Record<string, string>; locale: string; want: string[]; aria: string }>([
    { name: 'stored zh-TW', stored: { orv_lang: 'zh-TW' }, locale: 'en-US', want: ['首选项...', '退出'], aria: '菜单' },
    { name: 'stored fr', stored: { orv_lang: 'fr' }, locale: 'de-DE', want: ['Preferences...', 'Quit'], aria: 'Tray menu' },
    { name: 'browser de-AT', stored: {}, locale: 'de-AT', want: ['Einstellungen', 'Beenden'], aria: 'Menü' },
    { name: 'browser pt-BR', stored: {}, locale: 'pt-BR', want: ['Preferences...', 'Quit'], aria: 'Tray menu' },
    { name: 'stored ja', stored: { orv_lang: 'ja' }, locale: 'en-US', want: ['環境設定', '終了'], aria: 'メニュー' },
  ])('language: $name', async ({ stored, locale, want, aria }) => {
    const { page, context } = await openTray({ stored, locale });
    expect(await labels(page)).toEqual(want);
    expect(await menuName(page)).toBe(aria);
    await context.close();
  });

  it('theme: the stored mode wins over the system; "system" follows it live', async () => {
    const dark = await openTray({ stored: { orv_theme: 'dark' }, colorScheme: 'light' });
    expect(await isLight(dark.page)).toBe(false);
    await dark.context.close();

    const { page, context } = await openTray({ stored: { orv_theme: 'system' }, colorScheme: 'dark' });
    expect(await isLight(page)).toBe(false);
    await page.emulateMedia({ colorScheme: 'light' });
    await expect.poll(() => isLight(page)).toBe(true);
    const bg = await page.$eval('.ksk-traymenu', (e) => getComputedStyle(e).backgroundColor);
    expect(bg).toBe('rgb(255, 255, 255)');
    await page.emulateMedia({ colorScheme: 'dark' });
    await expect.poll(() => isLight(page)).toBe(false);
    await context.close();
  });

  it.each(['Escape', 'blur'])('%s fades the menu out and hides the window after 100 ms', async (how) => {
    const { page, errors, context } = await openTray();
    const hidesBefore = (await fakeCalls(page, 'window.hide')).length;
    if (how === 'Escape') await page.focus('body');
    // Sampled inside the page: the fade lasts 90 ms and the hide comes 100 ms after the request.
    const seen = await page.evaluate(async (kind) => {
      const root = document.getElementById('tray-root')!;
      const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));
      const hides = () =>
        (window as unknown as { __ORV_FAKE__: { callsOf(c: string): unknown[] } }).__ORV_FAKE__.callsOf('window.hide').length;
      const hides0 = hides();
      if (kind === 'Escape') document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      else window.dispatchEvent(new Event('blur'));
      const closing = root.classList.contains('closing');
      await wait(50);
      // Fading: 50 ms into the opacity transition, read off the transition's own timing (set to that
      // point, so frames that lag on a busy machine change nothing), the fade has got under way; one
      // that waits before it starts has not. Once the transition is over, the opacity it left.
      const fade = root
        .getAnimations({ subtree: true })
        .find((a) => (a as CSSTransition).transitionProperty === 'opacity');
      let fading: boolean;
      if (fade) {
        fade.currentTime = 50;
        fading = (fade.effect?.getComputedTiming().progress ?? 0) > 0;
      } else {
        fading = Number(getComputedStyle(root).opacity) < 1;
      }
      const mid = { fading, closing: root.classList.contains('closing'), hid: hides() > hides0 };
      await wait(120);
      const after = { opacity: Number(getComputedStyle(root).opacity), closing: root.classList.contains('closing'), hid: hides() > hides0 };
      return { closing, mid, after };
    }, how);
    expect(seen.closing).toBe(true);
    expect(seen.mid.closing).toBe(true);
    expect(seen.mid.hid).toBe(false);
    expect(seen.mid.fading).toBe(true);
    expect(seen.after).toEqual({ opacity: 1, closing: false, hid: true });
    expect((await fakeCalls(page, 'window.hide')).length).toBe(hidesBefore + 1);
    expect(errors).toEqual([]);
    await context.close();
  });

  it('a real Escape key press closes it too; other keys do not', async () => {
    const { page, context } = await openTray();
    const hides = async () => (await fakeCalls(page, 'window.hide')).length;
    const before = await hides();
    await page.keyboard.press('Enter');
    await page.keyboard.press('q');
    await page.waitForTimeout(150);
    expect(await hides()).toBe(before);
    await page.keyboard.press('Escape');
    await expect.poll(hides).toBe(before + 1);
    await context.close();
  });

  it('without a host the menu still renders and nothing fails', async () => {
    const { page, errors, context } = await openTray({ host: false });
    expect(await labels(page)).toEqual(['Preferences...', 'Quit']);
    await page.click('[data-action="quit"]');
    await page.keyboard.press('Escape');
    await page.waitForTimeout(150);
    expect(errors).toEqual([]);
    await context.close();
  });

  it.each([
    ['dark', 'dark', 'en'],
    ['light', 'light', 'zh'],
  ])('screenshot in the %s theme', async (_name, theme, lang) => {
    const { page, errors, context } = await openTray({ stored: { orv_theme: theme, orv_lang: lang }, viewport: { width: 230, height: 121 } });
    await page.hover('[data-action="prefs"]');
    await page.screenshot({ path: artifactPath(`tray-${theme}.png`), omitBackground: true });
    expect(errors).toEqual([]);
    await context.close();
  });
});
