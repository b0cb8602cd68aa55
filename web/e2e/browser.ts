// Shared helpers of the browser tests: Debian's Chromium driven by playwright-core, the built page
// files served from memory under one fixed origin (no port, no network), page errors collected.
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { readFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const ORIGIN = 'http://orv.test';
const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
/** Folder of the built page files (the stage builds them first; ORV_PAGES_DIR overrides). */
export const PAGES_DIR = process.env.ORV_PAGES_DIR ?? path.join(webDir, 'dist');

const CHROMIUM = process.env.ORV_CHROMIUM ?? '/usr/bin/chromium';
const FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const MIME: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

export interface BrowserSession {
  browser: Browser;
  close(): Promise<void>;
}

/** Starts Chromium (headless; the flags above). */
export async function launchBrowser(): Promise<BrowserSession> {
  if (!existsSync(path.join(PAGES_DIR, 'index.html'))) {
    throw new Error(`no built pages in ${PAGES_DIR}: run \`node scripts/build.mjs\` in web/ first`);
  }
  // playwright-core gives every launch a fresh --user-data-dir of its own and removes it on close;
  // every openPage gets a fresh context (own storage) on top of that.
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: FLAGS.filter((f) => f !== '--headless'),
  });
  return {
    browser,
    async close() {
      await browser.close();
    },
  };
}

export interface OpenOptions {
  /** Script that runs before the page's own scripts (e.g. a fake window.__ORV_HOST__). */
  initScript?: string | { path: string };
  viewport?: { width: number; height: number };
  deviceScaleFactor?: number;
  colorScheme?: 'light' | 'dark';
  locale?: string;
  /** Runs on the new page before it loads (e.g. `page.clock.install()`). */
  beforeGoto?: (page: Page) => Promise<void>;
}

export interface OpenedPage {
  context: BrowserContext;
  page: Page;
  /** Uncaught errors and console errors of the page, in order. */
  errors: string[];
}

/** Opens one of the built page files (e.g. "index.html", "tray_menu.html?v=2") in a new context. */
export async function openPage(session: BrowserSession, file: string, opts: OpenOptions = {}): Promise<OpenedPage> {
  const context = await session.browser.newContext({
    viewport: opts.viewport ?? { width: 1100, height: 650 },
    deviceScaleFactor: opts.deviceScaleFactor ?? 1,
    colorScheme: opts.colorScheme ?? 'dark',
    locale: opts.locale ?? 'en-US',
  });
  await context.route(`${ORIGIN}/**`, async (route) => {
    const url = new URL(route.request().url());
    let name = decodeURIComponent(url.pathname).replace(/^\/+/, '') || 'index.html';
    let file = path.join(PAGES_DIR, name);
    if (!file.startsWith(PAGES_DIR + path.sep) || !existsSync(file)) {
      name = 'index.html';
      file = path.join(PAGES_DIR, name);
    }
    await route.fulfill({
      status: 200,
      contentType: MIME[path.extname(name)] ?? 'application/octet-stream',
      body: readFileSync(file),
    });
  });
  // Anything else would leave the machine: refuse it.
  await context.route((url) => !url.href.startsWith(ORIGIN), (route) => route.abort());
  if (opts.initScript) await context.addInitScript(opts.initScript);
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(`pageerror: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(`console: ${m.text()}`);
  });
  if (opts.beforeGoto) await opts.beforeGoto(page);
  await page.goto(`${ORIGIN}/${file}`);
  return { context, page, errors };
}
