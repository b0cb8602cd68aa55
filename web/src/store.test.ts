import { describe, expect, it } from 'vitest';
import { dirId, fileId, foldedId, idxOfId, isFoldedEntry, MAX_NODES, NO_PARENT, TreeStore, type ChildrenPage, type PageItem } from './store';

function page(idx: number, path: string, items: PageItem[], extra: Partial<ChildrenPage> = {}): ChildrenPage {
  return { epoch: 1, idx, path, s: 100, files: 3, dirs: items.filter((i) => i.d).length, done: true, denied: false, timed_out: false, items, files_total: 0, ...extra };
}
const folder = (idx: number, n: string, extra: Partial<PageItem> = {}): PageItem => ({ n, d: true, s: 10, idx, files: 1, dirs: 0, done: true, ...extra });
const file = (n: string, s = 5): PageItem => ({ n, d: false, s });

describe('ids', () => {
  it.each([
    ['d0', 0], ['d12', 12], ['d12:f:a.txt', NO_PARENT], ['__free__', NO_PARENT], ['__unscanned__', NO_PARENT],
    ['d-1', NO_PARENT], ['d', NO_PARENT], ['d1e3', NO_PARENT], ['D5', NO_PARENT], [' d5', NO_PARENT],
  ])('idxOfId(%j) → %i', (id, want) => {
    expect(idxOfId(id)).toBe(want);
  });
  it('derives folder and file ids', () => {
    expect(dirId(17)).toBe('d17');
    expect(fileId(dirId(17), 'pagefile.sys')).toBe('d17:f:pagefile.sys');
    expect(fileId('d17', '__more__')).toBe('d17:f:__more__');
    expect(foldedId('d17')).toBe('d17:more');
    expect(MAX_NODES).toBe(100_000);
  });
  it.each([
    [{ n: '__more__', d: false, s: 9, files: 3 }, true],
    [{ n: '__more__', d: false, s: 9, files: 0 }, true],
    [{ n: '__more__', d: false, s: 9 }, false], // a real file of that name
    [{ n: '__more__', d: true, s: 0 }, false], // a folder (or link) of that name
    [{ n: 'other', d: false, s: 9, files: 3 }, false],
  ])('isFoldedEntry(%j) → %s', (e, want) => {
    expect(isFoldedEntry(e)).toBe(want);
  });
});

describe('TreeStore', () => {
  it('reset makes the root named by the scan path; paths follow the back end join', () => {
    const cases: [string, string[], string][] = [
      ['C:\\', ['Windows', 'System32'], 'C:\\Windows\\System32'],
      ['D:\\data', ['logs'], 'D:\\data\\logs'],
      ['C:', ['Users'], 'C:\\Users'],
      ['\\\\srv\\share', ['x'], '\\\\srv\\share\\x'],
      ['/', ['home', 'u'], '/home/u'],
      ['/home/u', ['x'], '/home/u/x'],
      ['/home/u/', ['x'], '/home/u/x'],
    ];
    for (const [root, chain, want] of cases) {
      const store = new TreeStore();
      const r = store.reset(root);
      expect(r).toMatchObject({ idx: 0, pidx: NO_PARENT, name: root, loaded: false, children: [] });
      expect(store.rootIdx).toBe(0);
      expect([...store.keepIdx]).toEqual([0]);
      let parent = 0;
      chain.forEach((name, i) => {
        store.attach(page(parent, 'ignored', [folder(i + 1, name)]));
        parent = i + 1;
      });
      expect(store.pathOf(store.get(parent)!)).toBe(want);
      expect(store.pathOf(r)).toBe(root);
    }
  });

  it('attach overwrites the figures, replaces the children and copies only present keys', () => {
    const store = new TreeStore();
    store.reset('C:\\');
    store.attach(page(0, 'C:\\', [folder(1, 'a'), file('x.bin')]));
    const root = store.attach(
      page(0, 'C:\\', [folder(2, 'b', { denied: true, done: true }), { n: 'slow', d: true, s: 0, idx: 3, timed_out: true }, file('__more__', 9)], {
        s: 999, files: 7, dirs: 2, done: false, denied: true, timed_out: true,
      }),
    );
    expect(root).toMatchObject({ size: 999, files: 7, dirs: 2, done: false, denied: true, timedOut: true, loaded: true });
    expect(root.children).toEqual([
      { n: 'b', d: true, s: 10, idx: 2, files: 1, dirs: 0, denied: true, done: true },
      { n: 'slow', d: true, s: 0, idx: 3, timedOut: true },
      { n: '__more__', d: false, s: 9 },
    ]);
    expect(store.get(3)).toMatchObject({ pidx: 0, name: 'slow', files: 0, dirs: 0, timedOut: true, denied: false, done: false, loaded: false });
    expect(store.get(2)).toMatchObject({ denied: true, timedOut: false });
    expect(store.get(1)).toBeDefined(); // no eviction below the limit
  });

  it('a node fetched before its parent learns the parent once; the root never gets one', () => {
    const store = new TreeStore();
    store.reset('D:\\');
    const logs = store.attach(page(42, 'D:\\data\\logs', [file('a.log')]));
    expect(logs).toMatchObject({ name: 'logs', pidx: NO_PARENT, loaded: true });
    store.attach(page(7, 'D:\\data', [folder(42, 'logs')]));
    expect(store.get(42)!.pidx).toBe(7);
    expect(store.get(42)!.children).toHaveLength(1); // untouched by the parent's page
    store.attach(page(8, 'D:\\other', [folder(42, 'logs'), folder(0, 'root?')]));
    expect(store.get(42)!.pidx).toBe(7);
    expect(store.get(0)!.pidx).toBe(NO_PARENT);
    expect(store.attach(page(9, 'C:\\', [])).name).toBe('C:\\');
    expect(store.attach(page(10, '/', [])).name).toBe('/');
  });

  it('evicts down to the kept chains once above the limit', () => {
    const store = new TreeStore({ maxNodes: 10 });
    store.reset('/r');
    store.attach(page(0, '/r', [folder(1, 'a'), folder(2, 'b'), folder(3, 'c')]));
    store.attach(page(1, '/r/a', [folder(4, 'a1'), folder(5, 'a2')]));
    store.keepIdx.add(4);
    store.attach(page(4, '/r/a/a1', [folder(6, 'x'), folder(7, 'y'), folder(8, 'z'), folder(9, 'w')]));
    expect(store.nodes.size).toBe(10); // at the limit: nothing dropped
    store.attach(page(2, '/r/b', [folder(10, 'b1')]));
    expect([...store.nodes.keys()].sort((x, y) => x - y)).toEqual([0, 1, 4]);
    expect(store.get(0)!.children).toHaveLength(3); // kept nodes keep their children lists
  });

  it('a folder fetched again after an eviction finds its parent, so the drilled chain holds', () => {
    const store = new TreeStore({ maxNodes: 5 });
    store.reset('C:\\');
    store.attach(page(0, 'C:\\', [folder(1, 'Users')]));
    store.keepIdx.add(1);
    store.attach(page(1, 'C:\\Users', Array.from({ length: 6 }, (_, i) => folder(10 + i, `u${i}`))));
    expect([...store.nodes.keys()].sort((a, b) => a - b)).toEqual([0, 1]);
    // The user clicks the visible tile of u3, whose node is gone: its own page brings it back.
    const u3 = store.attach(page(13, 'C:\\Users\\u3', [file('f')]));
    expect(u3.pidx).toBe(1);
    expect(store.isAncestorOrSelf(1, 13)).toBe(true);
    expect(store.isAncestorOrSelf(0, 13)).toBe(true);
    expect(store.pathOf(u3)).toBe('C:\\Users\\u3');
  });

  it('isAncestorOrSelf walks up from b and stops at unknown or missing parents', () => {
    const store = new TreeStore();
    store.reset('/');
    store.attach(page(0, '/', [folder(1, 'a')]));
    store.attach(page(1, '/a', [folder(2, 'b')]));
    expect(store.isAncestorOrSelf(0, 2)).toBe(true);
    expect(store.isAncestorOrSelf(2, 2)).toBe(true);
    expect(store.isAncestorOrSelf(2, 0)).toBe(false);
    expect(store.isAncestorOrSelf(0, 99)).toBe(false);
    // a broken chain gives the path from the highest known ancestor
    const orphan = store.attach(page(50, '/x/y/z', []));
    expect(store.pathOf(orphan)).toBe('z');
  });

  it('survives a parent cycle from a confused back end', () => {
    const store = new TreeStore();
    store.attach(page(1, 'a', [folder(2, 'b')]));
    store.attach(page(2, 'b', [folder(1, 'a')]));
    expect(store.isAncestorOrSelf(5, 1)).toBe(false);
    expect(typeof store.pathOf(store.get(1)!)).toBe('string');
  });
});
