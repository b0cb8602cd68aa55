// The kit in Chromium: computed styles of the built sheets (tokens in both themes, disabled
// buttons, the About card, the progress track, kit text colours, the tray menu width) and the
// update dialog as a real modal (Escape, the browser's close-on-Escape, re-opening, the way out).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import type { BrowserContext, Page } from 'playwright-core';
import { launchBrowser, ORIGIN, PAGES_DIR, type BrowserSession } from './browser';
import { artifactPath } from './artifacts';

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
let session: BrowserSession;
let bundleDir: string;

const FIXTURE_HTML = `<!DOCTYPE html><html lang="en"><head><meta charset="UTF-8">
<link rel="stylesheet" href="tokens.css"><link rel="stylesheet" href="main.css">
<style>*{box-sizing:border-box}body{margin:0;background:var(--bg);color:var(--text);font:13px/1.5 "Segoe UI","Microsoft YaHei","Noto Sans","Noto Sans CJK SC","DejaVu Sans",sans-serif}</style>
</head><body><div id="root"></div><script src="kit-fixture.js"></script></body></html>`;

beforeAll(async () => {
  bundleDir = mkdtempSync(path.join(tmpdir(), 'orv-kit-fixture-'));
  // A child process: a bundler run inside the test worker does not come back.
  execFileSync(process.execPath, ['e2e/build-fixture.mjs', 'e2e/kit-fixture.tsx', bundleDir, 'kit-fixture'], { cwd: webDir, stdio: 'pipe' });
  session = await launchBrowser();
}, 120000);
afterAll(async () => {
  await session?.close();
  if (bundleDir) rmSync(bundleDir, { recursive: true, force: true });
});

async function openKit(opts: { light?: boolean } = {}): Promise<{ context: BrowserContext; page: Page; errors: string[] }> {
  const context = await session.browser.newContext({ viewport: { width: 900, height: 1000 }, deviceScaleFactor: 1, colorScheme: 'dark', locale: 'en-US' });
  await context.route((url) => !url.href.startsWith(ORIGIN), (route) => route.abort());
  await context.route(`${ORIGIN}/**`, async (route) => {
    const name = new URL(route.request().url()).pathname.replace(/^\/+/, '');
    if (name === 'kit.html') return route.fulfill({ contentType: 'text/html; charset=utf-8', body: FIXTURE_HTML });
    if (name === 'kit-fixture.js') return route.fulfill({ contentType: 'text/javascript', body: readFileSync(path.join(bundleDir, name)) });
    if (name === 'tokens.css' || name === 'main.css') return route.fulfill({ contentType: 'text/css', body: readFileSync(path.join(PAGES_DIR, name)) });
    return route.fulfill({ status: 404, body: '' });
  });
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(`pageerror: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(`console: ${m.text()}`);
  });
  await page.goto(`${ORIGIN}/kit.html`);
  await page.waitForSelector('#gallery');
  // The gallery's controller runs one scheduled check 200 ms after mount: answer it with nothing.
  await page.waitForFunction(() => (window as unknown as { __KIT__: { log: string[] } }).__KIT__.log.includes('check'));
  await page.evaluate(() => (window as unknown as { __KIT__: { answerNothing(): void } }).__KIT__.answerNothing());
  if (opts.light) await setLight(page, true);
  return { context, page, errors };
}

const setLight = (page: Page, on: boolean) => page.evaluate((v) => document.documentElement.classList.toggle('light', v), on);
const style = (page: Page, sel: string, prop: string) =>
  page.$eval(sel, (e, p) => getComputedStyle(e).getPropertyValue(p), prop);

const TOKENS: [string, string, string][] = [
  ['--bg', '#14161b', '#eef2f7'],
  ['--surface', '#181b22', '#ffffff'],
  ['--surface-2', '#1a1e27', '#f8fafc'],
  ['--border', '#262b35', '#d8e1eb'],
  ['--border-strong', '#3a4457', '#c6d2e0'],
  ['--text', '#e8eaf0', '#112033'],
  ['--text-2', '#8b94a5', '#5c6b7b'],
  ['--brand', '#1f5fbf', '#1f5fbf'],
  ['--brand-strong', '#3d7ae0', '#1a51a3'],
  ['--danger', '#f87171', '#a3302f'],
  ['--ok', '#4ade80', '#127b5a'],
  ['--warn', '#fbbf24', '#b45309'],
  ['--focus-ring', '#8ab0ff', '#1f5fbf'],
  ['--radius-md', '8px', '8px'],
  ['--radius-lg', '12px', '12px'],
  ['--shadow-overlay', '0 12px 40px rgba(16, 24, 40, 0.24)', '0 12px 40px rgba(16, 24, 40, 0.24)'],
];

type Kit = {
  snapshot(): { phase: string; percent: number; version: string | null };
  offer(v: string, notes?: string): Promise<string>;
  progress(p: number): void;
  finish(): void;
  fail(): void;
  failRelaunch(on: boolean): void;
  windowEscapes(): number;
  log: string[];
};
const kit = <R,>(page: Page, fn: (k: Kit) => R | Promise<R>) =>
  page.evaluate(`(${fn.toString()})(window.__KIT__)`) as Promise<R>;
const phase = (page: Page) => kit(page, (k) => k.snapshot().phase);
const dialogOpen = (page: Page) => page.evaluate(() => document.querySelector('dialog.ksk-update')?.matches(':modal') ?? false);

describe('kit styles', () => {
  it('tokens: dark by default, thirteen take light values under html.light, three stay', async () => {
    const { page, context, errors } = await openKit();
    const read = () =>
      page.evaluate((names) => names.map((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim()), TOKENS.map((t) => t[0]));
    expect(await read()).toEqual(TOKENS.map((t) => t[1]));
    expect(await style(page, 'html', 'color-scheme')).toBe('dark');
    await setLight(page, true);
    const light = await read();
    expect(light).toEqual(TOKENS.map((t) => t[2]));
    expect(TOKENS.filter((t) => t[1] !== t[2])).toHaveLength(12); // --brand keeps its value by design
    expect(await style(page, 'html', 'color-scheme')).toBe('light');
    await setLight(page, false);
    expect(await read()).toEqual(TOKENS.map((t) => t[1]));
    expect(errors).toEqual([]);
    await context.close();
  });

  it('a disabled button ignores the pointer: no hover colour, no click', async () => {
    const { page, context } = await openKit();
    expect(await style(page, '#btn-disabled', 'pointer-events')).toBe('none');
    expect(await style(page, '#btn-disabled', 'opacity')).toBe('0.5');
    const before = await style(page, '#btn-disabled', 'color');
    const box = (await page.$eval('#btn-disabled', (e) => {
      const r = e.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    }))!;
    await page.mouse.move(box.x, box.y);
    expect(await style(page, '#btn-disabled', 'color')).toBe(before);
    await page.mouse.click(box.x, box.y);
    // An enabled one takes the brand colour on hover.
    await page.hover('#btn-plain');
    expect(await style(page, '#btn-plain', 'color')).toBe('rgb(31, 95, 191)');
    await page.click('#btn-plain');
    expect(await kit(page, (k) => k.log)).toEqual(['check', 'plain']);
    await context.close();
  });

  it('About card: the first row has no top line, every later row and link has one', async () => {
    const { page, context } = await openKit();
    const tops = await page.$$eval('.ksk-about-body > *', (els) => els.map((e) => `${e.className}:${getComputedStyle(e).borderTopWidth}`));
    expect(tops).toEqual([
      'ksk-about-head:0px',
      'ksk-about-row:1px',
      'ksk-about-link:1px',
      'ksk-about-link:1px',
      'ksk-about-link:1px',
      'ksk-about-link:1px',
      'ksk-about-row:1px',
      'ksk-about-hint:1px',
    ]);
    expect(await style(page, '.ksk-about-body', 'border-radius')).toBe('12px');
    await context.close();
  });

  it('progress: 0 % shows only the track, 100 % fills it', async () => {
    const { page, context } = await openKit();
    const widths = await page.$$eval('.ksk-update-progress', (els) =>
      els.map((e) => [e.getBoundingClientRect().width, (e.firstElementChild as HTMLElement).getBoundingClientRect().width, e.getBoundingClientRect().height]),
    );
    expect(widths).toEqual([
      [300 - 32, 0, 4],
      [300 - 32, 300 - 32, 4],
    ]);
    await context.close();
  });

  it('kit secondary text is #8b98a8 in both themes; the tray menu is 292 px wide by default', async () => {
    const { page, context } = await openKit({ light: true });
    expect(await style(page, '.ksk-label', 'color')).toBe('rgb(139, 152, 168)');
    expect(await style(page, '.ksk-row-hint', 'color')).toBe('rgb(139, 152, 168)');
    expect(await style(page, '.ksk-version-num', 'color')).toBe('rgb(139, 152, 168)');
    expect(await style(page, '.ksk-row', 'border-bottom-color')).toBe('rgba(139, 152, 168, 0.22)');
    await setLight(page, false);
    expect(await style(page, '.ksk-label', 'color')).toBe('rgb(139, 152, 168)');
    // A kit button takes its parent's colour (the kit's own text property is never defined).
    expect(await style(page, '#btn-plain', 'color')).toBe(await style(page, '#buttons', 'color'));
    expect(await page.$eval('.ksk-traymenu', (e) => e.getBoundingClientRect().width)).toBe(292);
    expect(await style(page, '.ksk-seg-opt[aria-pressed="true"]', 'background-color')).toBe('rgb(31, 95, 191)');
    await context.close();
  });

  it.each([
    ['dark', false],
    ['light', true],
  ])('screenshot of the gallery in the %s theme', async (name, light) => {
    const { page, context, errors } = await openKit({ light });
    await page.screenshot({ path: artifactPath(`kit-${name}.png`), fullPage: true });
    await kit(page, (k) => k.offer('1.0.0', 'Faster scans.\nFewer surprises.'));
    await page.waitForSelector('dialog.ksk-update[open]');
    await page.screenshot({ path: artifactPath(`kit-update-${name}.png`) });
    expect(errors).toEqual([]);
    await context.close();
  });
});

describe('update dialog in a real browser', () => {
  it('offered: a modal over a dimmed backdrop; Escape dismisses and does not reach the page', async () => {
    const { page, context, errors } = await openKit();
    expect(await page.$('dialog')).toBeNull();
    expect(await kit(page, (k) => k.offer('1.0.0', 'Notes'))).toBe('available');
    await page.waitForSelector('dialog.ksk-update[open]');
    expect(await dialogOpen(page)).toBe(true);
    expect(await page.$eval('dialog.ksk-update', (d) => getComputedStyle(d, '::backdrop').backgroundColor)).toBe('rgba(10, 16, 28, 0.45)');
    expect(await page.textContent('.ksk-dialog-title')).toBe('New version 1.0.0');
    await page.keyboard.press('Escape');
    await expect.poll(() => phase(page)).toBe('idle');
    expect(await page.$('dialog')).toBeNull();
    expect(await kit(page, (k) => k.windowEscapes())).toBe(0);
    expect(errors).toEqual([]);
    await context.close();
  });

  it('downloading and ready stay open through repeated Escape; install relaunches', async () => {
    const { page, context, errors } = await openKit();
    await kit(page, (k) => k.offer('1.0.0'));
    await page.click('text=Update now');
    await expect.poll(() => phase(page)).toBe('downloading');
    for (let i = 0; i < 4; i++) await page.keyboard.press('Escape');
    expect(await phase(page)).toBe('downloading');
    expect(await dialogOpen(page)).toBe(true);
    await kit(page, (k) => k.progress(42.9));
    await expect.poll(() => page.textContent('.ksk-update-status')).toBe('Downloading update… 42%');
    expect(await page.$eval('dialog .ksk-update-bar', (e) => (e as HTMLElement).style.width)).toBe('42%');

    // Closed behind its back (as the browser's close-on-Escape would do): it opens again.
    await page.evaluate(() => document.querySelector('dialog')!.close());
    await expect.poll(() => dialogOpen(page)).toBe(true);

    await kit(page, (k) => k.finish());
    await expect.poll(() => phase(page)).toBe('ready');
    for (let i = 0; i < 3; i++) await page.keyboard.press('Escape');
    expect(await dialogOpen(page)).toBe(true);
    expect(await page.textContent('.ksk-update-status')).toBe('Update downloaded and ready to install.');
    await page.click('text=Install and Restart');
    expect(await kit(page, (k) => k.log)).toEqual(['check', 'check', 'relaunch']);
    expect(await kit(page, (k) => k.windowEscapes())).toBe(0);
    expect(errors).toEqual([]);
    await context.close();
  });

  it('a failed download or relaunch shows the error state with a way out', async () => {
    const { page, context, errors } = await openKit();
    await kit(page, (k) => k.offer('1.0.0'));
    await page.click('text=Update now');
    await kit(page, (k) => k.fail());
    await expect.poll(() => page.textContent('.ksk-update-status.is-error')).toBe('Update download failed.');
    await page.click('text=Retry');
    await expect.poll(() => phase(page)).toBe('downloading');
    await kit(page, (k) => {
      k.failRelaunch(true);
      k.finish();
    });
    await expect.poll(() => phase(page)).toBe('ready');
    await page.click('text=Install and Restart');
    await expect.poll(() => phase(page)).toBe('error');
    await page.click('text=Later');
    await expect.poll(() => phase(page)).toBe('idle');
    expect(await page.$('dialog')).toBeNull();
    expect(errors).toEqual([]);
    await context.close();
  });
});
