import { describe, expect, it } from 'vitest';
import type { HostUpdate, OrvHost, UpdaterEvent } from './bridge';
import { createUpdaterAdapter, getAppVersion, NO_PENDING_UPDATE } from './updater';

type Script = UpdaterEvent[];

function stubHost(opts: {
  check?: () => Promise<HostUpdate | null>;
  events?: Script;
  fail?: string;
  onUpdateObject?: boolean;
  noUpdater?: boolean;
}) {
  const calls: string[] = [];
  const run = (onEvent: (e: UpdaterEvent) => void) => {
    calls.push('download');
    for (const e of opts.events ?? []) onEvent(e);
    return opts.fail ? Promise.reject(opts.fail) : Promise.resolve(null);
  };
  const host: OrvHost = {
    invoke: () => Promise.resolve(null),
    listen: () => Promise.resolve(() => {}),
    process: { relaunch: () => (calls.push('relaunch'), Promise.resolve(null)) },
    app: { getVersion: () => Promise.resolve('0.9.8') },
  };
  if (!opts.noUpdater) {
    host.updater = {
      check: async () => {
        calls.push('check');
        const u = opts.check ? await opts.check() : null;
        return u && opts.onUpdateObject ? { ...u, downloadAndInstall: run } : u;
      },
      ...(opts.onUpdateObject ? {} : { downloadAndInstall: run }),
    };
  }
  return { host, calls };
}

function adapterOver(host: OrvHost | undefined) {
  const logs: string[] = [];
  const adapter = createUpdaterAdapter({ host: () => host, log: (m) => logs.push(m) });
  return { adapter, logs };
}

const offer = () => Promise.resolve({ version: '1.0.0', body: 'Faster scans' });

describe('updater adapter', () => {
  it.each([
    ['no host', undefined, undefined],
    ['host without an updater binding', stubHost({ noUpdater: true }).host, undefined],
    ['no update', stubHost({}).host, undefined],
    ['an offer', stubHost({ check: offer }).host, { version: '1.0.0', notes: 'Faster scans' }],
    ['an offer without notes', stubHost({ check: () => Promise.resolve({ version: '2.0.0' }) }).host, { version: '2.0.0', notes: '' }],
  ])('check: %s', async (_name, host, want) => {
    const { adapter, logs } = adapterOver(host);
    expect(await adapter.check()).toEqual(want);
    expect(logs).toEqual([]);
  });

  it('a failed check is logged and rejects with the same error', async () => {
    const { adapter, logs } = adapterOver(stubHost({ check: () => Promise.reject('offline') }).host);
    await expect(adapter.check()).rejects.toBe('offline');
    expect(logs).toEqual(['updater check failed: offline']);
  });

  it('download before a check with an offer rejects', async () => {
    const { adapter } = adapterOver(stubHost({}).host);
    await expect(adapter.downloadAndInstall(() => {})).rejects.toThrow(NO_PENDING_UPDATE);
    await adapter.check();
    await expect(adapter.downloadAndInstall(() => {})).rejects.toThrow(NO_PENDING_UPDATE);
  });

  it.each<[string, Script, number[]]>([
    [
      'with a content length',
      [{ event: 'Started', data: { contentLength: 400 } }, { event: 'Progress', data: { chunkLength: 100 } },
        { event: 'Progress', data: { chunkLength: 150 } }, { event: 'Progress', data: { chunkLength: 150 } }, { event: 'Finished' }],
      [25, 62, 100, 100],
    ],
    [
      'without a content length',
      [{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 100 } }, { event: 'Finished' }],
      [0, 100],
    ],
  ])('download progress %s', async (_name, events, want) => {
    for (const onUpdateObject of [false, true]) {
      const { host, calls } = stubHost({ check: offer, events, onUpdateObject });
      const { adapter, logs } = adapterOver(host);
      await adapter.check();
      const seen: number[] = [];
      await adapter.downloadAndInstall((p) => seen.push(p));
      expect(seen).toEqual(want);
      expect(calls).toEqual(['check', 'download']);
      expect(logs).toEqual(['updater installed 1.0.0']);
    }
  });

  it('a failed download is logged and rejects with the same error; relaunch asks the host', async () => {
    const { host, calls } = stubHost({ check: offer, fail: 'bad signature' });
    const { adapter, logs } = adapterOver(host);
    await adapter.check();
    await expect(adapter.downloadAndInstall(() => {})).rejects.toBe('bad signature');
    expect(logs).toEqual(['updater download failed: bad signature']);
    await adapter.relaunch();
    expect(calls).toEqual(['check', 'download', 'relaunch']);
  });

  it('a later check without an update clears the pending one', async () => {
    let next: HostUpdate | null = { version: '1.0.0' };
    const { adapter } = adapterOver(stubHost({ check: () => Promise.resolve(next) }).host);
    await adapter.check();
    expect(adapter.pending()?.version).toBe('1.0.0');
    next = null;
    await adapter.check();
    expect(adapter.pending()).toBeNull();
  });

  it('version: the host version, or empty without a host', async () => {
    expect(await getAppVersion(stubHost({}).host)).toBe('0.9.8');
    expect(await getAppVersion(undefined)).toBe('');
  });
});
