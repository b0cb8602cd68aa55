import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clampPercent, createUpdateController, type UpdateController, type UpdaterAdapter, type UpdateSnapshot } from './update';

interface Deferred<T> {
  promise: Promise<T>;
  resolve(v: T): void;
  reject(e: unknown): void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

/** An adapter whose every call hands back a deferred promise the test settles. */
function fakeAdapter() {
  const checks: Deferred<unknown>[] = [];
  const downloads: { d: Deferred<unknown>; progress: (p: number) => void }[] = [];
  let relaunchResult: () => unknown = () => undefined;
  const adapter = {
    check: vi.fn(() => {
      const d = deferred<unknown>();
      checks.push(d);
      return d.promise as ReturnType<UpdaterAdapter['check']>;
    }),
    downloadAndInstall: vi.fn((progress: (p: number) => void) => {
      const d = deferred<unknown>();
      downloads.push({ d, progress });
      return d.promise;
    }),
    relaunch: vi.fn(() => relaunchResult()),
  };
  return {
    adapter,
    checks,
    downloads,
    onRelaunch(f: () => unknown) {
      relaunchResult = f;
    },
  };
}

async function offered(c: UpdateController, f: ReturnType<typeof fakeAdapter>, offer: unknown = { version: '1.2.0', notes: 'n' }) {
  const r = c.checkNow();
  f.checks.at(-1)!.resolve(offer);
  expect(await r).toBe('available');
}

const phase = (c: UpdateController) => c.getSnapshot().phase;

describe('clampPercent', () => {
  it.each([
    [12.7, 12],
    [99.5, 99],
    [150, 99],
    [-3, 0],
    [NaN, 0],
    [Infinity, 0],
    ['50', 0],
    [undefined, 0],
    [0, 0],
    [42, 42],
  ])('%s → %s', (v, want) => {
    expect(clampPercent(v)).toBe(want);
  });
});

describe('update controller', () => {
  it('check: offer → offered; nothing → up-to-date; rejection → error with the snapshot untouched', async () => {
    for (const [answer, result, ph] of [
      [null, 'up-to-date', 'idle'],
      [undefined, 'up-to-date', 'idle'],
      [{ version: '2.0.0' }, 'available', 'offered'],
    ] as const) {
      const f = fakeAdapter();
      const c = createUpdateController(f.adapter);
      const before = c.getSnapshot();
      const r = c.checkNow();
      f.checks[0].resolve(answer);
      expect(await r).toBe(result);
      expect(phase(c)).toBe(ph);
      if (ph === 'idle') expect(c.getSnapshot()).toBe(before);
      else expect(c.getSnapshot()).toEqual({ phase: 'offered', version: '2.0.0', notes: '', percent: 0 });
    }
    const f = fakeAdapter();
    const c = createUpdateController(f.adapter);
    const before = c.getSnapshot();
    const r = c.checkNow();
    f.checks[0].reject(new Error('offline'));
    expect(await r).toBe('error');
    expect(c.getSnapshot()).toBe(before);
    // A check that throws synchronously also resolves "error".
    const g = createUpdateController({ ...f.adapter, check: () => { throw new Error('x'); } });
    expect(await g.checkNow()).toBe('error');
  });

  it('two checks before the answer share one adapter call; checks while not idle ask nothing', async () => {
    const f = fakeAdapter();
    const c = createUpdateController(f.adapter);
    const a = c.checkNow();
    const b = c.checkNow();
    expect(f.adapter.check).toHaveBeenCalledTimes(1);
    f.checks[0].resolve({ version: '1.0.0' });
    expect(await Promise.all([a, b])).toEqual(['available', 'available']);
    for (const step of ['offered', 'downloading', 'error'] as const) {
      if (step === 'downloading') c.accept();
      if (step === 'error') {
        f.downloads[0].d.reject(new Error('x'));
        await flush();
      }
      expect(phase(c)).toBe(step);
      expect(await c.checkNow()).toBe('available');
    }
    expect(f.adapter.check).toHaveBeenCalledTimes(1);
  });

  it('walks offered → downloading → ready with clamped progress, and relaunches', async () => {
    const f = fakeAdapter();
    const c = createUpdateController(f.adapter);
    const seen: UpdateSnapshot[] = [];
    c.subscribe(() => seen.push(c.getSnapshot()));
    await offered(c, f);
    c.accept();
    c.accept();
    expect(f.adapter.downloadAndInstall).toHaveBeenCalledTimes(1);
    expect(c.getSnapshot()).toEqual({ phase: 'downloading', version: '1.2.0', notes: 'n', percent: 0 });
    const percents: number[] = [];
    for (const p of [12.7, 99.5, 150, -3, Number.NaN]) {
      f.downloads[0].progress(p);
      percents.push(c.getSnapshot().percent);
    }
    expect(percents).toEqual([12, 99, 99, 0, 0]);
    // An unchanged value makes no new snapshot.
    const s = c.getSnapshot();
    f.downloads[0].progress(0.5);
    expect(c.getSnapshot()).toBe(s);
    c.installAndRelaunch(); // not yet ready
    expect(f.adapter.relaunch).not.toHaveBeenCalled();
    f.downloads[0].d.resolve(undefined);
    await flush();
    expect(c.getSnapshot()).toEqual({ phase: 'ready', version: '1.2.0', notes: 'n', percent: 100 });
    f.downloads[0].progress(40); // late report: ignored
    expect(c.getSnapshot().percent).toBe(100);
    c.dismiss(); // ready has no way back
    expect(phase(c)).toBe('ready');
    c.installAndRelaunch();
    expect(f.adapter.relaunch).toHaveBeenCalledTimes(1);
    expect(seen.map((x) => x.phase)).toEqual(['offered', 'downloading', 'downloading', 'downloading', 'downloading', 'ready']);
    expect(new Set(seen).size).toBe(seen.length);
  });

  it('a failed download keeps version, notes and percent; retry downloads again; dismiss returns to idle', async () => {
    const f = fakeAdapter();
    const c = createUpdateController(f.adapter);
    await offered(c, f);
    c.accept();
    f.downloads[0].progress(30);
    f.downloads[0].d.reject(new Error('stalled'));
    await flush();
    expect(c.getSnapshot()).toEqual({ phase: 'error', version: '1.2.0', notes: 'n', percent: 30 });
    c.accept(); // only from offered
    expect(f.adapter.downloadAndInstall).toHaveBeenCalledTimes(1);
    c.retry();
    expect(c.getSnapshot()).toMatchObject({ phase: 'downloading', percent: 0 });
    expect(f.adapter.downloadAndInstall).toHaveBeenCalledTimes(2);
    f.downloads[1].d.reject('again');
    await flush();
    c.dismiss();
    expect(c.getSnapshot()).toEqual({ phase: 'idle', version: null, notes: '', percent: 0 });
    // The pending offer is gone: a retry from idle does nothing; a new check may offer again.
    c.retry();
    expect(f.adapter.downloadAndInstall).toHaveBeenCalledTimes(2);
    await offered(c, f, { version: '1.3.0' });
    expect(c.getSnapshot().version).toBe('1.3.0');
  });

  it('a relaunch that fails moves ready to error, so the dialog keeps a way out', async () => {
    for (const failure of ['throws', 'rejects'] as const) {
      const f = fakeAdapter();
      f.onRelaunch(() => {
        if (failure === 'throws') throw new Error('spawn failed');
        return Promise.reject(new Error('spawn failed'));
      });
      const c = createUpdateController(f.adapter);
      await offered(c, f);
      c.accept();
      f.downloads[0].d.resolve(undefined);
      await flush();
      c.installAndRelaunch();
      await flush();
      expect(c.getSnapshot()).toMatchObject({ phase: 'error', version: '1.2.0' });
      c.dismiss();
      expect(phase(c)).toBe('idle');
    }
  });

  it('dedupe: a second controller on the same download function joins the running download', async () => {
    const f = fakeAdapter();
    const a = createUpdateController(f.adapter);
    const b = createUpdateController({ ...f.adapter }); // another adapter object, same download function
    await offered(a, f);
    await offered(b, f);
    a.accept();
    b.accept();
    expect(f.adapter.downloadAndInstall).toHaveBeenCalledTimes(1);
    f.downloads[0].progress(50);
    expect(a.getSnapshot().percent).toBe(50);
    expect(b.getSnapshot().percent).toBe(0);
    f.downloads[0].d.reject(new Error('x'));
    await flush();
    expect([phase(a), phase(b)]).toEqual(['error', 'error']);
    // Settled: the registry entry is gone, so a retry starts a new download.
    a.retry();
    expect(f.adapter.downloadAndInstall).toHaveBeenCalledTimes(2);

    // Without dedupe every controller downloads on its own.
    const g = fakeAdapter();
    const c1 = createUpdateController(g.adapter, { dedupeDownloads: false });
    const c2 = createUpdateController(g.adapter, { dedupeDownloads: false });
    await offered(c1, g);
    await offered(c2, g);
    c1.accept();
    c2.accept();
    expect(g.adapter.downloadAndInstall).toHaveBeenCalledTimes(2);
  });

  it('a download that settles after the phase moved on changes nothing', async () => {
    const f = fakeAdapter();
    const c = createUpdateController(f.adapter, { dedupeDownloads: false });
    await offered(c, f);
    c.accept();
    f.downloads[0].d.reject(new Error('first'));
    await flush();
    c.retry();
    f.downloads[1].d.resolve(undefined);
    await flush();
    expect(phase(c)).toBe('ready');
    f.downloads[0].d.resolve(undefined); // already settled: no effect
    await flush();
    expect(phase(c)).toBe('ready');
  });

  it('unsubscribe stops the calls', async () => {
    const f = fakeAdapter();
    const c = createUpdateController(f.adapter);
    const l = vi.fn();
    const off = c.subscribe(l);
    off();
    await offered(c, f);
    expect(l).not.toHaveBeenCalled();
  });
});

describe('update schedule', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('one check 10 s after start; dispose before then cancels it; start → dispose → start makes one check', async () => {
    const f = fakeAdapter();
    const c = createUpdateController(f.adapter, { checkSchedule: { initialDelayMs: 10000 } });
    c.startSchedule();
    c.startSchedule();
    vi.advanceTimersByTime(9999);
    expect(f.adapter.check).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(f.adapter.check).toHaveBeenCalledTimes(1);
    f.checks[0].resolve(null);
    await flush();
    vi.advanceTimersByTime(100000);
    expect(f.adapter.check).toHaveBeenCalledTimes(1);

    const g = fakeAdapter();
    const d = createUpdateController(g.adapter, { checkSchedule: { initialDelayMs: 10000 } });
    d.startSchedule();
    vi.advanceTimersByTime(5000);
    d.dispose();
    vi.advanceTimersByTime(20000);
    expect(g.adapter.check).not.toHaveBeenCalled();
    // As React's strict mode runs effects: start, dispose, start.
    d.startSchedule();
    d.dispose();
    d.startSchedule();
    vi.advanceTimersByTime(10000);
    expect(g.adapter.check).toHaveBeenCalledTimes(1);
  });

  it('with an interval it checks periodically until disposed; a failed scheduled check is silent', async () => {
    const f = fakeAdapter();
    const c = createUpdateController(f.adapter, { checkSchedule: { initialDelayMs: 1000, intervalMs: 5000 } });
    c.startSchedule();
    vi.advanceTimersByTime(1000);
    f.checks[0].reject(new Error('offline'));
    await flush();
    vi.advanceTimersByTime(5000);
    expect(f.adapter.check).toHaveBeenCalledTimes(2);
    f.checks[1].resolve(null);
    await flush();
    c.startSchedule(); // already armed
    vi.advanceTimersByTime(5000);
    expect(f.adapter.check).toHaveBeenCalledTimes(3);
    c.dispose();
    vi.advanceTimersByTime(50000);
    expect(f.adapter.check).toHaveBeenCalledTimes(3);
    expect(phase(c)).toBe('idle');
  });

  it('without a schedule startSchedule does nothing', () => {
    const f = fakeAdapter();
    const c = createUpdateController(f.adapter);
    c.startSchedule();
    vi.advanceTimersByTime(1e6);
    expect(f.adapter.check).not.toHaveBeenCalled();
  });
});
