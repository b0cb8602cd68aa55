// The main page's scan flow against the fake host: start-up calls, drive card → scan → progress →
// done, pause and resume, the refresh cycle, refused starts, foreign epochs and the smoke answer.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { launchBrowser, type BrowserSession } from './browser';
import { fakeCalls, fakeCtl } from './fake-host';
import { expectClean, hostConfig, openMain, statusText } from './main-fixture';

let session: BrowserSession;
beforeAll(async () => {
  session = await launchBrowser();
});
afterAll(async () => {
  await session?.close();
});

const PAGE_OPS = new Set(['listen', 'window.onResized', 'window.isMaximized', 'app.getVersion']);

async function commands(page: Page): Promise<string[]> {
  return (await fakeCalls(page)).map((c) => c.cmd).filter((c) => !PAGE_OPS.has(c));
}

async function fillWidth(page: Page): Promise<number> {
  return page.$eval('#pbar-fill', (el) => parseFloat((el as HTMLElement).style.width));
}

async function step(page: Page): Promise<void> {
  await page.clock.runFor(600);
  await fakeCtl(page, (ctl) => ctl.scanStep(), null);
  await page.clock.runFor(10);
}

describe('main page: scan flow', () => {
  it('start-up order, drive card → scan → progress → pause → done', async () => {
    const m = await openMain(session, hostConfig(), { clock: true });
    const { page } = m;
    await page.waitForSelector('#welcome .drive');
    expect(await commands(page)).toEqual(['is_smoke_mode', 'load_user_rules', 'list_drives']);
    const cards = await page.$$eval('#welcome .drive', (els) => els.map((e) => [e.querySelector('.dl')?.textContent, e.querySelector('.ds')?.textContent]));
    expect(cards).toEqual([
      ['/', 'Total 466 GB · Free 186 GB'],
      ['/data', 'Total 1.9 GB · Free 1.4 GB'],
    ]);

    // Time stands still while the calls are counted.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 50);
    await fakeCtl(page, (ctl) => ctl.clearCalls(), null);
    await page.clock.runFor(6000);
    expect((await commands(page)).filter((c) => c === 'scan_heartbeat')).toHaveLength(3);
    await page.clock.resume();

    await page.click('#welcome .drive >> nth=1');
    await page.waitForFunction(() => !document.getElementById('welcome'));
    expect((await fakeCalls(page, 'start_scan')).map((c) => c.args)).toEqual([{ path: '/data' }]);
    expect(await page.inputValue('#addr')).toBe('/data');
    expect(await statusText(page)).toBe('Scanning: /data');
    expect(await page.isEnabled('#btn-stop')).toBe(true);
    expect(await page.isEnabled('#btn-pause')).toBe(true);
    expect(await page.isEnabled('#btn-scan')).toBe(false);
    expect(await page.isEnabled('#btn-export')).toBe(false);
    expect(await page.getAttribute('#btn-export', 'title')).toBe('Run a scan first — export is available after a scan finishes');

    // The bar grows and never shrinks.
    const widths: number[] = [];
    for (let i = 0; i < 3; i++) {
      await step(page);
      widths.push(await fillWidth(page));
    }
    expect(widths[2]).toBeGreaterThan(0);
    expect([...widths].sort((a, b) => a - b)).toEqual(widths);
    expect(await page.textContent('#pbar-text')).toBe(`${widths[2]}%`);

    await page.click('#btn-pause');
    expect((await fakeCalls(page, 'set_paused')).map((c) => c.args)).toEqual([{ paused: true }]);
    expect(await page.textContent('#btn-pause')).toBe('▶ Resume');
    await page.click('#btn-pause');
    expect((await fakeCalls(page, 'set_paused')).map((c) => c.args)).toEqual([{ paused: true }, { paused: false }]);
    expect(await page.textContent('#btn-pause')).toBe('⏸ Pause');

    // Refresh every 2 s while scanning.
    await fakeCtl(page, (ctl) => ctl.clearCalls(), null);
    await page.clock.runFor(2000);
    expect((await fakeCalls(page, 'list_children')).map((c) => c.args)).toContainEqual({ epoch: 1, idx: 0, cap: 5000 });

    await fakeCtl(page, (ctl) => ctl.finishScan(), null);
    await page.clock.runFor(100);
    expect(await statusText(page)).toBe('Scan complete');
    expect(await page.getAttribute('#pbar', 'class')).toBe('done');
    expect(await fillWidth(page)).toBe(100);
    expect(await page.textContent('#pbar-text')).toBe('100%');
    expect(await page.isEnabled('#btn-export')).toBe(true);
    expect(await page.getAttribute('#btn-export', 'title')).toBe('Export scan report — HTML + CSV to your Documents folder');
    expect(await page.isEnabled('#btn-scan')).toBe(true);
    await expectClean(m);
    await m.context.close();
  });

  it('stop cancels; a foreign epoch is ignored; a refused start keeps the tree browsable', async () => {
    const m = await openMain(session, hostConfig(), { clock: true });
    const { page } = m;
    await page.fill('#addr', '/data');
    await page.press('#addr', 'Enter');
    await page.waitForFunction(() => document.getElementById('st-stats')?.textContent === 'Scanning: /data');
    await step(page);
    const before = await fillWidth(page);

    // A progress of an epoch the page does not follow changes nothing.
    await fakeCtl(page, (ctl) => ctl.emit('scan_event', { t: 'progress', epoch: 9, bytes: 4e8, files: 1, dirs: 1, cur: '', done_dirs: 9, total_dirs: 10 }), null);
    await page.clock.runFor(600);
    expect(await fillWidth(page)).toBe(before);
    expect(await statusText(page)).toBe('Scanning: /data');

    await fakeCtl(page, (ctl) => ctl.delay('cancel_scan', 1000), null);
    await page.click('#btn-stop');
    expect(await statusText(page)).toBe('Stopping…');
    await page.clock.runFor(1100);
    expect(await statusText(page)).toBe('Canceled');
    expect(await page.textContent('#pbar-text')).toBe('');
    expect(await fillWidth(page)).toBe(0);

    await fakeCtl(page, (ctl) => ctl.refuse('start_scan', '路径不存在: /nope'), null);
    await page.fill('#addr', '/nope');
    await page.press('#addr', 'Enter');
    await page.clock.runFor(50);
    expect(await statusText(page)).toBe('Cannot start scan: path does not exist or is not accessible');
    expect(await m.logs()).toContain('start_scan failed for /nope: 路径不存在: /nope');

    // The tree of epoch 1 still exports: the page went back to the epoch it had.
    await fakeCtl(page, (ctl) => ctl.refuse('start_scan', null), null);
    await page.click('#btn-export');
    await page.clock.runFor(50);
    expect((await fakeCalls(page, 'export_scan_report')).map((c) => c.args)).toEqual([{ epoch: 1, lang: 'en' }]);
    expect(await page.textContent('#toasts')).toContain('Report saved: Orvane-Report-20260101-120000.html');

    // A blank address does nothing.
    await fakeCtl(page, (ctl) => ctl.clearCalls(), null);
    await page.fill('#addr', '   ');
    await page.press('#addr', 'Enter');
    await page.clock.runFor(50);
    expect(await fakeCalls(page, 'start_scan')).toEqual([]);
    await expectClean(m);
    await m.context.close();
  });

  it('smoke mode answers smoke_done with the done payload', async () => {
    const m = await openMain(session, hostConfig({ smoke: true, scan: { intervalMs: 30, steps: 2 } }));
    const { page } = m;
    await page.waitForSelector('#welcome .drive');
    await page.click('#welcome .drive >> nth=1');
    await page.waitForFunction(() => (window as unknown as { __ORV_FAKE__: { callsOf(c: string): unknown[] } }).__ORV_FAKE__.callsOf('smoke_done').length > 0);
    const [done] = await fakeCalls(page, 'smoke_done');
    expect((done.args as { stats: Record<string, unknown> }).stats).toMatchObject({ t: 'done', epoch: 1, files: 6013 });
    const logs = await m.logs();
    expect(logs.some((l) => /^\d+\|start: \/data$/.test(l))).toBe(true);
    expect(logs.some((l) => /^\d+\|done: children=\d+ dirs=\d+ rootSize=\d+$/.test(l))).toBe(true);
    await expectClean(m);
    await m.context.close();
  });

  it('welcome view: Escape or a click on its background hides it; the picker reloads drives and scans a pick', async () => {
    const m = await openMain(session);
    const { page } = m;
    await page.waitForSelector('#welcome .drive');
    await page.click('#welcome-title'); // inside the view: stays
    expect(await page.isVisible('#welcome')).toBe(true);
    await page.keyboard.press('Escape');
    expect(await page.$('#welcome')).toBeNull();

    const m2 = await openMain(session);
    await m2.page.waitForSelector('#welcome .drive');
    await m2.page.mouse.click(20, 400); // the view's own background
    expect(await m2.page.$('#welcome')).toBeNull();
    await m2.context.close();

    await fakeCtl(page, (ctl) => ctl.clearCalls(), null);
    await page.click('#btn-scan');
    await page.waitForSelector('#dlg-scan[open] #dlg-scan-drives .drive');
    // The heartbeat goes on every 2 s of real time meanwhile, whatever the picker does.
    expect((await commands(page)).filter((c) => c !== 'scan_heartbeat')).toEqual(['list_drives']);
    expect(await page.textContent('#dlg-scan-hint')).toBe('Or type a path in the address bar above and press Enter to start scanning');
    // Closed behind the page's back, it still opens again.
    await page.evaluate(() => (document.getElementById('dlg-scan') as HTMLDialogElement).close());
    await page.waitForFunction(() => !document.querySelector('#dlg-scan[open]'));
    await page.click('#btn-scan');
    await page.waitForSelector('#dlg-scan[open]');
    await page.click('#dlg-scan-drives .drive >> nth=1');
    expect(await page.$('#dlg-scan[open]')).toBeNull();
    await page.waitForFunction(() => document.getElementById('st-stats')?.textContent === 'Scanning: /data');
    expect((await fakeCalls(page, 'start_scan')).map((c) => c.args)).toEqual([{ path: '/data' }]);
    expect(await page.isEnabled('#btn-scan')).toBe(false);
    await expectClean(m);
    await m.context.close();
  });

  it('Escape closes the drive picker and nothing else: the welcome view behind it stays', async () => {
    const m = await openMain(session);
    const { page } = m;
    await page.waitForSelector('#welcome .drive');
    await page.click('#btn-scan');
    await page.waitForSelector('#dlg-scan[open] #dlg-scan-drives .drive');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('#dlg-scan[open]'));
    expect(await page.isVisible('#welcome')).toBe(true);
    await page.keyboard.press('Escape'); // with the picker gone, Escape hides the welcome view
    expect(await page.$('#welcome')).toBeNull();
    await expectClean(m);
    await m.context.close();
  });
});
