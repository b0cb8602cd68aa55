// The fake back end answers like the real one: epochs, children pages with file paging, the
// refusal texts, the scan event sequence, refusal injection and the call log.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, openPage, type BrowserSession } from './browser';
import { fakeCalls, fakeCtl, fakeHostScript, fakeTree } from './fake-host';

let session: BrowserSession;
beforeAll(async () => {
  session = await launchBrowser();
});
afterAll(async () => {
  await session?.close();
});

const tree = fakeTree('root', {
  a: { x: { deep: 5 }, 'a1.bin': 100 },
  b: { 'b1.txt': 7, 'b2.txt': 9, 'b3.txt': 8 },
  'top.dat': 1000,
});

describe('fake host', () => {
  it('runs a scan by epochs and pages children like the back end', async () => {
    const { page, context, errors } = await openPage(session, 'index.html', {
      initScript: fakeHostScript({ trees: { '/data': tree }, scan: { manual: true, steps: 2 } }),
    });
    const out = await page.evaluate(async () => {
      const host = (window as any).__ORV_HOST__;
      const ctl = (window as any).__ORV_FAKE__;
      const events: any[] = [];
      await host.listen('scan_event', (e: any) => events.push(e.payload));
      const refused = await host.invoke('start_scan', { path: '/nope' }).catch((e: unknown) => e);
      const before = await host.invoke('list_children', { epoch: 1, idx: 0 }).catch((e: unknown) => e);
      await host.invoke('start_scan', { path: '/data' });
      const early = await host.invoke('list_children', { epoch: 1, idx: 0, cap: 5000 });
      ctl.scanStep();
      ctl.scanStep();
      ctl.finishScan();
      const root = await host.invoke('list_children', { epoch: 1, idx: 0, cap: 5000 });
      const b = await host.invoke('list_children', { epoch: 1, idx: 2, cap: 0 });
      const stale = await host.invoke('list_children', { epoch: 0, idx: 0 }).catch((e: unknown) => e);
      const range = await host.invoke('list_children', { epoch: 1, idx: 99 }).catch((e: unknown) => e);
      return { refused, before, early, events, root, b, stale, range };
    });
    expect(out.refused).toBe('路径不存在: /nope');
    expect(out.before).toBe('尚无扫描树（未开始扫描）');
    expect(out.early).toMatchObject({ epoch: 1, idx: 0, path: '/data', done: false, s: 0, files_total: 1 });
    expect(out.early.items).toEqual([{ n: 'top.dat', d: false, s: 1000 }]);
    expect(out.events.map((e: any) => e.t)).toEqual(['start', 'progress', 'progress', 'done']);
    expect(out.events[0]).toEqual({ epoch: 1, path: '/data', t: 'start' });
    expect(out.events[3]).toMatchObject({ epoch: 1, bytes: 1129, files: 6 });
    expect(out.root).toMatchObject({ s: 1129, files: 6, done: true });
    expect(out.root.items[0]).toEqual({ n: 'a', d: true, s: 105, idx: 1, files: 2, dirs: 1, done: true });
    expect(out.root.items.map((i: any) => i.n)).toEqual(['a', 'b', 'top.dat']);
    expect(out.b.path).toBe('/data/b');
    expect(out.b.items).toEqual([
      { n: 'b1.txt', d: false, s: 7 },
      { n: 'b2.txt', d: false, s: 9 },
      { n: 'b3.txt', d: false, s: 8 },
    ]);
    expect(out.stale).toBe('代次不匹配: 请求 0 当前 1');
    expect(out.range).toBe('idx 越界: 99 (共 4 节点)');
    expect(errors).toEqual([]);
    await context.close();
  });

  it('folds files beyond the cap, injects refusals and logs every call', async () => {
    const files: Array<[string, number]> = [];
    for (let i = 0; i < 105; i++) files.push([`f${i}`, i + 1]);
    const { page, context } = await openPage(session, 'index.html', {
      initScript: fakeHostScript({ anyTree: { name: 'x', files }, scan: { intervalMs: 10, steps: 1 }, drives: [{ letter: '/', kind: '本地磁盘', label: '', total: 10, free: 4 }] }),
    });
    const out = await page.evaluate(async () => {
      const host = (window as any).__ORV_HOST__;
      const ctl = (window as any).__ORV_FAKE__;
      const done = new Promise((r) => host.listen('scan_event', (e: any) => e.payload.t === 'done' && r(e.payload)));
      await host.invoke('start_scan', { path: 'C:' });
      await done;
      const pageOf = await host.invoke('list_children', { epoch: 1, idx: 0, cap: 1 });
      ctl.refuse('list_drives', 'boom');
      const drives = await host.invoke('list_drives').catch((e: unknown) => e);
      ctl.refuse('list_drives', null);
      const drives2 = await host.invoke('list_drives');
      await navigator.clipboard.writeText('hello');
      const missing = await host.invoke('no_such').catch((e: unknown) => e);
      return { pageOf, drives, drives2, missing, clip: ctl.clipboard };
    });
    expect(out.pageOf.path).toBe('C:');
    expect(out.pageOf.items).toHaveLength(101);
    expect(out.pageOf.items[0]).toEqual({ n: 'f104', d: false, s: 105 });
    expect(out.pageOf.items[100]).toEqual({ n: '__more__', d: false, s: 15, files: 5 });
    expect(out.pageOf.files_total).toBe(105);
    expect(out.drives).toBe('boom');
    expect(out.drives2).toEqual([{ letter: '/', kind: '本地磁盘', label: '', total: 10, free: 4 }]);
    expect(out.missing).toBe('Command no_such not found');
    expect(out.clip).toEqual(['hello']);
    const startCalls = await fakeCalls(page, 'start_scan');
    expect(startCalls.map((c) => c.args)).toEqual([{ path: 'C:' }]);
    expect(await fakeCtl(page, (ctl) => ctl.epoch(), null)).toBe(1);
    await context.close();
  });
});
