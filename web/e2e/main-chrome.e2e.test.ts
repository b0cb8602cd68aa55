// The main page's chrome against the fake host: export toasts, settings (language, theme, About),
// the host's open-settings event, the title bar's maximised state, the update dialog, preview mode
// without a host, and screenshots of both themes (kept as artifacts).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { launchBrowser, openPage, type BrowserSession } from './browser';
import { artifactPath } from './artifacts';
import { fakeCalls, fakeCtl } from './fake-host';
import { expectClean, hostConfig, openMain, scanToEnd, statusText, tileMap } from './main-fixture';

let session: BrowserSession;
beforeAll(async () => {
  session = await launchBrowser();
});
afterAll(async () => {
  await session?.close();
});

async function toasts(page: Page): Promise<string[]> {
  return page.$$eval('#toasts .toast', (els) => els.map((e) => `${e.className}|${e.textContent}`));
}

/** The class of the topmost element at the centre of `selector`'s box, pointer-transparent ones included. */
async function topmostAt(page: Page, selector: string): Promise<string> {
  return page.$eval(selector, (el) => {
    const probe = document.createElement('style');
    probe.textContent = '* { pointer-events: auto !important; }';
    document.head.appendChild(probe);
    const b = el.getBoundingClientRect();
    const top = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
    probe.remove();
    return (top?.closest('.toast, #settings') as HTMLElement | null)?.className.split(' ')[0] || top?.id || '';
  });
}

async function canvasPixel(page: Page, x: number, y: number): Promise<string> {
  return page.evaluate(
    ([px, py]) => {
      const c = document.getElementById('treemap') as HTMLCanvasElement;
      const d = c.getContext('2d')!.getImageData(px, py, 1, 1).data;
      return '#' + [d[0], d[1], d[2]].map((v) => v.toString(16).padStart(2, '0')).join('');
    },
    [x, y],
  );
}

describe('main page: chrome', () => {
  it('export: saved toast then the file manager; a refusal shows its text; toasts go away', async () => {
    const m = await openMain(session, hostConfig(), { clock: true });
    const { page } = m;
    await scanToEnd(page);
    await fakeCtl(page, (ctl) => ctl.clearCalls(), null);
    await page.click('#btn-export');
    await page.clock.runFor(20);
    expect((await fakeCalls(page, 'export_scan_report')).map((c) => c.args)).toEqual([{ epoch: 1, lang: 'en' }]);
    expect((await fakeCalls(page, 'open_explorer')).map((c) => c.args)).toEqual([
      { path: '/home/user/Documents/Orvane-Report-20260101-120000.html' },
    ]);
    expect(await toasts(page)).toEqual(['toast ok show|Report saved: Orvane-Report-20260101-120000.html']);

    await fakeCtl(page, (ctl) => ctl.refuse('export_scan_report', '创建 CSV 失败: /home/user/Documents'), null);
    await page.click('#btn-export');
    await page.clock.runFor(20);
    expect((await toasts(page))[1]).toBe('toast err show|Report export failed: 创建 CSV 失败: /home/user/Documents');
    await page.clock.runFor(3700);
    expect(await toasts(page)).toEqual([]);
    await expectClean(m);
    await m.context.close();
  });

  it('settings: Chinese everywhere, light theme, Escape closes; both themes on screen', async () => {
    const m = await openMain(session);
    const { page } = m;
    await scanToEnd(page);
    await page.screenshot({ path: artifactPath('main-dark.png') });
    expect(await canvasPixel(page, 0, 0)).toBe('#14181d');

    await page.click('#btn-settings');
    await page.waitForSelector('#settings');
    expect(await page.textContent('.set-nav-item.on')).toBe('General');
    expect(await page.getAttribute('.set-nav-item.on', 'aria-current')).toBe('page');
    await page.selectOption('#settings select.ksk-select', 'zh');
    expect(await page.textContent('.set-pref-title')).toBe('首选项');
    expect(await page.getAttribute('html', 'lang')).toBe('zh-CN');
    expect(await page.evaluate(() => localStorage.getItem('orv_lang'))).toBe('zh');
    expect(await page.getAttribute('#settings .ksk-winheader-close', 'aria-label')).toBe('关闭');

    await page.click('#settings .ksk-seg-opt >> nth=1'); // light
    expect(await page.getAttribute('html', 'class')).toContain('light');
    expect(await page.evaluate(() => localStorage.getItem('orv_theme'))).toBe('light');

    await page.keyboard.press('Escape');
    expect(await page.$('#settings')).toBeNull();
    expect(await statusText(page)).toBe('扫描完成');
    expect(await page.textContent('#btn-export')).toBe('导出');
    await page.waitForFunction(() => {
      const c = document.getElementById('treemap') as HTMLCanvasElement;
      const d = c.getContext('2d')!.getImageData(0, 0, 1, 1).data;
      return d[0] === 0xf2 && d[1] === 0xf4 && d[2] === 0xf7;
    });
    await page.screenshot({ path: artifactPath('main-light.png') });

    await fakeCtl(page, (ctl) => ctl.clearCalls(), null);
    await page.click('#btn-export');
    await page.waitForSelector('#toasts .toast');
    expect((await fakeCalls(page, 'export_scan_report')).map((c) => c.args)).toEqual([{ epoch: 1, lang: 'zh' }]);
    expect(await page.textContent('#toasts .toast')).toBe('报告已保存：Orvane-Report-20260101-120000.html');
    await expectClean(m);
    await m.context.close();
  });

  it('open-settings from the host opens General; the maximised class survives the settings view', async () => {
    const m = await openMain(session);
    const { page } = m;
    await page.click('#btn-settings');
    await page.click('.set-nav-item >> nth=1');
    expect(await page.isVisible('.ksk-about')).toBe(true);
    await page.click('#settings .ksk-winheader-close');
    expect(await page.$('#settings')).toBeNull();
    expect(await page.isVisible('#welcome')).toBe(true); // closing the view leaves the window and the welcome view

    await fakeCtl(page, (ctl) => ctl.emit('open-settings', null), null);
    await page.waitForSelector('#settings');
    expect(await page.textContent('.set-nav-item.on')).toBe('General');
    expect(await page.isVisible('.ksk-general')).toBe(true);

    await fakeCtl(page, (ctl) => ctl.setMaximized(true), null);
    await page.waitForFunction(() => document.documentElement.classList.contains('maximized'));
    await page.keyboard.press('Escape');
    expect(await page.$('#settings')).toBeNull();
    await page.click('#btn-settings');
    await page.click('#settings .ksk-winheader-close');
    expect(await page.evaluate(() => document.documentElement.classList.contains('maximized'))).toBe(true);
    expect(await page.$eval('#app', (el) => getComputedStyle(el).paddingTop)).toBe('8px');

    // The main title bar: maximise goes to the host, close asks the host to close the window.
    await fakeCtl(page, (ctl) => ctl.clearCalls(), null);
    await page.click('#app > .ksk-winheader .ksk-winheader-btn >> nth=1');
    await page.waitForFunction(() => !document.documentElement.classList.contains('maximized'));
    await page.click('#app > .ksk-winheader .ksk-winheader-btn >> nth=0');
    await page.click('#app > .ksk-winheader .ksk-winheader-close');
    const ops = (await fakeCalls(page)).map((c) => c.cmd).filter((c) => c.startsWith('window.') && c !== 'window.isMaximized');
    expect(ops).toEqual(['window.toggleMaximize', 'window.minimize', 'window.close']);
    await expectClean(m);
    await m.context.close();
  });

  it('update: the scheduled check offers 1.0.0; Later; a manual check, download, install and restart', async () => {
    const m = await openMain(
      session,
      hostConfig({
        update: {
          version: '1.0.0',
          body: 'Faster scans',
          events: [{ event: 'Started', data: { contentLength: 200 } }, { event: 'Progress', data: { chunkLength: 100 } }, { event: 'Progress', data: { chunkLength: 100 } }, { event: 'Finished' }],
        },
      }),
      { clock: true },
    );
    const { page } = m;
    await page.clock.runFor(9000);
    expect(await page.$('dialog.ksk-update')).toBeNull();
    await page.clock.runFor(1100);
    await page.waitForSelector('dialog.ksk-update[open]');
    expect(await page.textContent('.ksk-dialog-title')).toBe('New version 1.0.0');
    expect(await page.textContent('.ksk-update-notes')).toBe('Faster scans');
    await page.click('dialog.ksk-update .ksk-btn-ghost');
    expect(await page.$('dialog.ksk-update')).toBeNull();

    // The About panel's button checks again; the offer comes back, and this time it installs.
    await page.click('#btn-settings');
    await page.click('.set-nav-item >> nth=1');
    expect(await page.textContent('.ksk-version-num')).toBe('v0.9.8');
    await page.click('.ksk-about .ksk-version .ksk-btn');
    await page.waitForSelector('dialog.ksk-update[open]');
    await page.click('dialog.ksk-update .ksk-btn-primary');
    await page.clock.runFor(200);
    await page.waitForSelector('dialog.ksk-update .ksk-btn-primary');
    expect(await page.textContent('dialog.ksk-update .ksk-btn-primary')).toBe('Install and Restart');
    await page.click('dialog.ksk-update .ksk-btn-primary');
    expect((await fakeCalls(page)).map((c) => c.cmd)).toContain('process.relaunch');
    expect(await m.logs()).toContain('updater installed 1.0.0');
    await expectClean(m);
    await m.context.close();
  });

  it('update: manual checks report up to date and failures as toasts', async () => {
    const m = await openMain(session);
    const { page } = m;
    await page.click('#btn-settings');
    await page.click('.set-nav-item >> nth=1');
    await page.click('.ksk-about .ksk-version .ksk-btn');
    await page.waitForSelector('#toasts .toast.ok.show');
    expect(await page.textContent('#toasts .toast.ok')).toBe('You are up to date');
    // The message is drawn over the settings view, not under it: the topmost element at the
    // toast's centre is the toast (toasts ignore the pointer, so the probe lets them take it).
    expect(await topmostAt(page, '#toasts .toast.ok')).toBe('toast');
    await fakeCtl(page, (ctl) => ctl.setUpdate({ version: '2.0.0', checkFail: 'offline' }), null);
    await page.click('.ksk-about .ksk-version .ksk-btn');
    await page.waitForSelector('#toasts .toast.err');
    expect(await page.textContent('#toasts .toast.err')).toBe('Update check failed');
    expect(await m.logs()).toContain('updater check failed: offline');
    await expectClean(m);
    await m.context.close();
  });

  it('without a host: the demonstration tree, no welcome view, __demoFeed turns it into a scan view', async () => {
    const { page, errors, context } = await openPage(session, 'index.html', { viewport: { width: 1100, height: 750 } });
    await page.waitForSelector('#toolbar');
    expect(await page.$('#welcome')).toBeNull();
    await page.waitForFunction(() => typeof (window as unknown as { __demoFeed?: unknown }).__demoFeed === 'function');
    await page.waitForFunction(() => {
      const tip = document.getElementById('tooltip') as HTMLElement;
      const canvas = document.getElementById('treemap') as HTMLCanvasElement;
      const box = canvas.getBoundingClientRect();
      canvas.dispatchEvent(new MouseEvent('mousemove', { clientX: box.left + 20, clientY: box.top + 20, bubbles: true }));
      return tip.style.display !== 'none';
    });
    expect(Object.keys(await tileMap(page))).toEqual(expect.arrayContaining(['pagefile.sys', 'hiberfil.sys', 'swapfile.sys']));
    expect(await page.textContent('#crumbbar #breadcrumb')).toBe('C:\\');
    await page.evaluate(() => (window as unknown as { __demoFeed(l: unknown[]): void }).__demoFeed([{ t: 'start', epoch: 1, path: 'D:\\' }]));
    expect(await statusText(page)).toBe('Scanning: D:\\');
    await page.click('#btn-settings');
    await page.click('.set-nav-item >> nth=1');
    expect(await page.$('.ksk-version-num')).toBeNull();
    expect(await page.$('.ksk-about .ksk-version .ksk-btn')).toBeNull();
    expect(errors).toEqual([]);
    await context.close();
  });

  it('layout: a long status is cut and never pushes the bar or the legend out; a long drive label ends in an ellipsis', async () => {
    const long = '/data/' + 'very-long-folder-name-'.repeat(12).slice(0, -1);
    const cfg = hostConfig();
    cfg.trees![long] = cfg.trees!['/data'];
    const m = await openMain(session, cfg);
    const { page } = m;
    await page.waitForSelector('#welcome .drive');
    const dn = await page.$$eval('#welcome .drive .dn', (els) =>
      els.map((e) => ({ cut: e.scrollWidth > e.clientWidth, overflow: getComputedStyle(e).textOverflow, h: e.getBoundingClientRect().height })),
    );
    expect(dn[1]).toMatchObject({ cut: true, overflow: 'ellipsis' });
    expect(dn[1].h).toBeLessThan(25);

    await page.fill('#addr', long);
    await page.press('#addr', 'Enter');
    await page.waitForFunction(() => document.getElementById('st-stats')?.textContent?.startsWith('Scanning'));
    const box = await page.evaluate(() => {
      const r = (id: string) => document.getElementById(id)!.getBoundingClientRect();
      const stats = document.getElementById('st-stats')!;
      return {
        cut: stats.scrollWidth > stats.clientWidth,
        pbar: r('pbar').width,
        legendRight: r('st-legend').right,
        width: document.documentElement.clientWidth,
        slot: (document.getElementById('status')!.children[2] as HTMLElement).getBoundingClientRect().width,
      };
    });
    expect(box.cut).toBe(true);
    expect(box.pbar).toBeGreaterThanOrEqual(60);
    expect(box.legendRight).toBeLessThanOrEqual(box.width);
    expect(box.slot).toBe(165);
    await expectClean(m);
    await m.context.close();
  });
});
