import { describe, expect, it, vi } from 'vitest';
import {
  TreemapController, bandTooltipHtml, clampMenu, escapeHtml, fileCountPart, menuModel, tooltipHtml, tooltipPosition,
  type HistoryOp, type InteractionFlow, type ItemRef, type TreemapTexts,
} from './interaction';
import type { Tile, TileItem } from './renderer';
import { formatBytes, t, translateIfKey } from './texts';
import { dir, file, page, rig } from './treemapTestKit';

const tx: TreemapTexts = {
  t: (key, params) => (params ? `${key}${JSON.stringify(params)}` : key),
  formatBytes: (n) => `${n}B`,
  translateIfKey: (text) => (text.startsWith('rule.') ? `T(${text})` : text),
  formatCount: (n) => n.toLocaleString('en-US'),
};

function flow(): InteractionFlow & { statuses: unknown[]; scans: string[]; scanRefs: Array<ItemRef | undefined> } {
  const statuses: unknown[] = [];
  const scans: string[] = [];
  const scanRefs: Array<ItemRef | undefined> = [];
  return {
    selected: null, suppressNextClick: false, dragState: null, curEpoch: 1, opUndo: [] as HistoryOp[], opRedo: [] as HistoryOp[],
    statuses, scans, scanRefs,
    setStatus(key, params) {
      statuses.push(params ? [key, params] : [key]);
    },
    startScan(path, item) {
      scans.push(path);
      scanRefs.push(item);
    },
  };
}

/** Root C:\ with A (d1, listed, holding A1 = d3) and B (d2, not listed). */
type InvokeFn = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

function setup(invoke: InvokeFn = vi.fn(async () => null), hasHost = true) {
  const g = rig(400, 300);
  const s = g.r.store;
  s.reset('C:\\');
  s.attach(page(0, 'C:\\', [dir('A', 1, 100, { files: 2 }), dir('B', 2, 100, { files: 2 }), file('x.txt', 20)]));
  s.attach(page(1, 'C:\\A', [dir('A1', 3, 60), file('a', 40)]));
  s.attach(page(3, 'C:\\A\\A1', [file('y', 60)]));
  const f = flow();
  const changed = vi.fn();
  const ctl = new TreemapController({ renderer: g.r, flow: f, invoke, hasHost, texts: tx, changed });
  return { g, f, ctl, invoke, changed };
}

const tile = (item: Partial<TileItem>, depth = 1): Tile => ({
  item: { id: 'd0:f:n', name: 'n', path: 'C:\\n', isDir: false, size: 10, files: 1, dirs: 0, ...item },
  rect: { x: 0, y: 0, w: 10, h: 10 },
  depth,
});

describe('history', () => {
  it('records expands and collapses, and walks back and forward through them', async () => {
    const { g, f, ctl, invoke } = setup();
    await ctl.expand('d1');
    await ctl.expand('d3');
    expect([...g.r.expanded]).toEqual(['d1', 'd3']);
    expect(f.opUndo).toEqual([{ t: 'expand', id: 'd1' }, { t: 'expand', id: 'd3' }]);
    ctl.collapse('d1');
    expect([...g.r.expanded]).toEqual([]);

    ctl.back(); // undo the collapse: expand d1 again (not recorded)
    await Promise.resolve();
    expect([...g.r.expanded]).toEqual(['d1']);
    ctl.back(); // undo expand d3: collapse d3 (not expanded now: no change)
    ctl.back(); // undo expand d1
    expect([...g.r.expanded]).toEqual([]);
    expect(f.opUndo).toEqual([]);
    expect(f.opRedo.map((o) => o.t + o.id)).toEqual(['collapsed1', 'expandd3', 'expandd1']);
    ctl.back(); // nothing left
    expect(f.opRedo).toHaveLength(3);

    ctl.forward();
    ctl.forward();
    await Promise.resolve();
    expect([...g.r.expanded]).toEqual(['d1', 'd3']);
    expect(f.opUndo.map((o) => o.t + o.id)).toEqual(['expandd1', 'expandd3']);
    // A new recorded step empties the forward list.
    ctl.collapse('d3');
    expect(f.opRedo).toEqual([]);
    expect(invoke).not.toHaveBeenCalled(); // every folder here was listed already
  });

  it('undoing an expand after collapse-all changes nothing and still moves the record', async () => {
    const { g, f, ctl } = setup();
    await ctl.expand('d1');
    g.r.collapseAll();
    ctl.back();
    expect([...g.r.expanded]).toEqual([]);
    expect(f.opUndo).toEqual([]);
    expect(f.opRedo).toEqual([{ t: 'expand', id: 'd1' }]);
  });

  it('fetches a folder that is not listed and expands it when the page arrives in the same epoch', async () => {
    const invoke = vi.fn(async (_cmd: string, args?: Record<string, unknown>) => page(2, 'C:\\B', [file('b', 100)], { epoch: args?.epoch as number }));
    const { g, ctl } = setup(invoke);
    await ctl.expand('d2');
    expect(invoke).toHaveBeenCalledWith('list_children', { epoch: 1, idx: 2, cap: 5000 });
    expect([...g.r.expanded]).toEqual(['d2']);
    expect(g.r.store.get(2)!.loaded).toBe(true);
  });

  it.each([
    ['a refusal', async () => Promise.reject('代次不匹配: 请求 1 当前 2')],
    ['a reply of an older epoch', async () => page(2, 'C:\\B', [file('b', 100)], { epoch: 0 })],
    ['no reply', async () => null],
  ])('leaves the folder collapsed after %s, the record stays', async (_name, reply) => {
    const invoke = vi.fn(reply as () => Promise<unknown>);
    const { g, f, ctl } = setup(invoke);
    await ctl.expand('d2');
    expect(g.r.expanded.size).toBe(0);
    expect(f.opUndo).toEqual([{ t: 'expand', id: 'd2' }]);
  });

  it('drops a page that arrives after a new epoch began', async () => {
    let resolve!: (v: unknown) => void;
    const invoke = vi.fn(() => new Promise((r) => (resolve = r)));
    const { g, f, ctl } = setup(invoke);
    const pending = ctl.expand('d2');
    f.curEpoch = 2;
    resolve(page(2, 'C:\\B', [file('b', 100)], { epoch: 1 }));
    await pending;
    expect(g.r.expanded.size).toBe(0);
  });
});

describe('clicks, opening and copying', () => {
  it('a name holding placeholder text shows as it is in the selection line', () => {
    const { g, f, ctl } = setup();
    g.r.store.attach(page(0, 'C:\\', [file('{s} and {f}.txt', 20)]));
    g.r.render();
    const pageTexts: TreemapTexts = { t, formatBytes, translateIfKey };
    const it = g.r.itemById('d0:f:{s} and {f}.txt')!;
    ctl.clickAt(it.rect.x + 1, it.rect.y + 1, pageTexts);
    const [key, params] = f.statuses.at(-1) as [string, Record<string, unknown>];
    expect(t(key, params)).toBe('C:\\{s} and {f}.txt · 20 B · 1 file');
  });

  it('a click selects a file, expands a folder, collapses a band, clears on empty space', async () => {
    const { g, f, ctl, changed } = setup();
    g.r.render();
    const x = g.r.itemById('d0:f:x.txt')!;
    expect(ctl.clickAt(x.rect.x + 1, x.rect.y + 1, tx)).toBe('select');
    expect(g.r.selectedId).toBe('d0:f:x.txt');
    expect(f.selected).toBe(x);
    expect(f.statuses.at(-1)).toEqual(['sel.statusLine', { p: 'C:\\x.txt', s: '20B', f: ' · unit.file{"n":1}' }]);
    expect(changed).toHaveBeenCalled();

    const a = g.r.itemById('d1')!;
    expect(ctl.clickAt(a.rect.x + 3, a.rect.y + 3, tx)).toBe('expand');
    await Promise.resolve();
    expect([...g.r.expanded]).toEqual(['d1']);
    expect(g.r.selectedId).toBe('d0:f:x.txt'); // expanding leaves the selection
    const band = g.r.bands[0];
    expect(ctl.clickAt(band.rect.x + 0.5, band.rect.y + band.rect.h / 2, tx)).toBe('band');
    expect(g.r.expanded.size).toBe(0);
    expect(f.opUndo.map((o) => o.t)).toEqual(['expand', 'collapse']);

    const statuses = f.statuses.length;
    expect(ctl.clickAt(0.5, 0.5, tx)).toBe('select');
    expect(g.r.selectedId).toBeUndefined();
    expect(f.selected).toBeNull();
    expect(f.statuses).toHaveLength(statuses); // the status line stays
  });

  it('opens in the file manager only with a host and a tile, ignoring a refusal', async () => {
    const invoke = vi.fn(async () => Promise.reject('nope'));
    const { ctl } = setup(invoke);
    ctl.openTile(null);
    ctl.openTile(tile({ path: '/home/u/a b' }));
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith('open_explorer', { path: '/home/u/a b' });
    const noHost = setup(vi.fn(async () => null), false);
    noHost.ctl.openTile(tile({}));
    expect(noHost.invoke).not.toHaveBeenCalled();
  });

  it('copies with the async clipboard, falls back to the copy command, and reports either way', async () => {
    const { f, ctl, g } = setup();
    const written: string[] = [];
    const c1 = new TreemapController({
      renderer: g.r, flow: f, invoke: async () => null, hasHost: true, texts: tx,
      clipboard: () => ({ writeText: async (t) => void written.push(t) }),
    });
    await c1.copyText('C:\\a');
    const c2 = new TreemapController({
      renderer: g.r, flow: f, invoke: async () => null, hasHost: true, texts: tx,
      clipboard: () => ({ writeText: async () => Promise.reject(new Error('denied')) }),
    });
    await c2.copyText('x');
    // Fallback through a stub document.
    const removed: boolean[] = [];
    const area = { value: '', style: {} as Record<string, string>, setAttribute() {}, select: vi.fn(), remove: () => removed.push(true) };
    const exec = vi.fn(() => true);
    const doc = { createElement: () => area, body: { appendChild: vi.fn() }, execCommand: exec } as unknown as Document;
    const c3 = new TreemapController({ renderer: g.r, flow: f, invoke: async () => null, hasHost: true, texts: tx, clipboard: () => ({ document: doc }) });
    await c3.copyText('name & <x>');
    expect(written).toEqual(['C:\\a']);
    expect(area.value).toBe('name & <x>');
    expect(exec).toHaveBeenCalledWith('copy');
    expect(removed).toEqual([true]);
    expect(f.statuses.slice(-3)).toEqual([['status.copied', { p: 'C:\\a' }], ['status.copied', { p: 'x' }], ['status.copied', { p: 'name & <x>' }]]);
    void ctl;
  });

  it('runs menu entries: open, copy path, copy name, rescan a folder', async () => {
    const invoke = vi.fn(async () => null);
    const { g, f } = setup(invoke);
    const copied: string[] = [];
    const c = new TreemapController({
      renderer: g.r, flow: f, invoke, hasHost: true, texts: tx, clipboard: () => ({ writeText: async (t) => void copied.push(t) }),
    });
    const folder = tile({ id: 'd1', name: 'A', path: 'C:\\A', isDir: true });
    const render = vi.spyOn(g.r, 'render');
    c.menuAction('open', folder);
    c.menuAction('copy-path', folder);
    c.menuAction('copy-name', folder);
    c.menuAction('rescan', folder);
    c.menuAction('rescan', tile({}));
    await Promise.resolve();
    expect(invoke).toHaveBeenCalledWith('open_explorer', { path: 'C:\\A', epoch: 1, idx: 1 });
    expect(copied).toEqual(['C:\\A', 'A']);
    expect(f.scans).toEqual(['C:\\A']);
    expect(render).toHaveBeenCalledTimes(5);
  });
});

// Names that are not UTF-8 reach the page as the same text (U+FFFD for their bad bytes): the
// root holds dup\xff.txt and dup\xfe.txt, and the folders same\xff (d1) and same\xfe (d2), each
// with its own inner.txt. Every tile sends what the back end needs to reach its own entry.
describe('tiles of one lossy text', () => {
  const L = '\uFFFD';
  function lossyRig(expand?: string, epoch = 4) {
    const invoke = vi.fn(async () => null);
    const g = rig(400, 300);
    const s = g.r.store;
    s.reset('/t');
    s.attach(page(0, '/t', [
      { n: `dup${L}.txt`, d: false, s: 700_000, raw: '647570ff2e747874' },
      { n: `dup${L}.txt`, d: false, s: 400_000, raw: '647570fe2e747874' },
      dir(`same${L}`, 1, 3300, { raw: '73616d65ff' }), dir(`same${L}`, 2, 2200, { raw: '73616d65fe' }),
    ], { epoch }));
    s.attach(page(1, `/t/same${L}`, [file('inner.txt', 3000)], { epoch }));
    s.attach(page(2, `/t/same${L}`, [file('inner.txt', 2000)], { epoch }));
    if (expand) g.r.expandDir(expand);
    g.r.render();
    const f = flow();
    f.curEpoch = epoch;
    const ctl = new TreemapController({ renderer: g.r, flow: f, invoke, hasHost: true, texts: tx });
    const bySize = (size: number) => {
      const found = g.r.items.find((t) => t.item.size === size);
      if (!found) throw new Error(`no tile of ${size} bytes`);
      return found;
    };
    return { g, f, ctl, invoke, bySize };
  }

  const CASES: Array<{ tile: string; size: number; args: Record<string, unknown>; expand?: string }> = [
    { tile: 'dup\\xff.txt', size: 700_000, args: { path: `/t/dup${L}.txt`, epoch: 4, idx: 0, raw: '647570ff2e747874' } },
    { tile: 'dup\\xfe.txt', size: 400_000, args: { path: `/t/dup${L}.txt`, epoch: 4, idx: 0, raw: '647570fe2e747874' } },
    { tile: 'same\\xff/inner.txt', size: 3000, args: { path: `/t/same${L}/inner.txt`, epoch: 4, idx: 1 }, expand: 'd1' },
    { tile: 'same\\xfe/inner.txt', size: 2000, args: { path: `/t/same${L}/inner.txt`, epoch: 4, idx: 2 }, expand: 'd2' },
  ];

  it.each(CASES)('Enter and "Open location" on $tile send its own entry', ({ size, args, expand }) => {
    const { g, ctl, invoke, bySize } = lossyRig(expand);
    const tile = bySize(size);
    // Enter opens the selected tile, found again by its id.
    g.r.selectedId = tile.item.id;
    ctl.openTile(g.r.itemById(g.r.selectedId));
    ctl.menuAction('open', tile);
    expect(invoke.mock.calls).toEqual([['open_explorer', args], ['open_explorer', args]]);
  });

  it('"Open location" and "Rescan this folder" on each folder of the text send its own node', () => {
    const { f, ctl, invoke, bySize } = lossyRig();
    for (const size of [3300, 2200]) {
      const folder = bySize(size);
      ctl.menuAction('open', folder);
      ctl.menuAction('rescan', folder);
    }
    expect(invoke.mock.calls).toEqual([
      ['open_explorer', { path: `/t/same${L}`, epoch: 4, idx: 1 }], ['open_explorer', { path: `/t/same${L}`, epoch: 4, idx: 2 }],
    ]);
    expect(f.scanRefs).toEqual([{ epoch: 4, idx: 1 }, { epoch: 4, idx: 2 }]);
  });

  it('special tiles and a page without a scan send the path text alone', () => {
    const { f, ctl, invoke, bySize } = lossyRig();
    f.curEpoch = 0;
    ctl.openTile(bySize(700_000));
    f.curEpoch = 4;
    ctl.openTile({ item: { id: '__free__', name: 'free', path: '', isDir: false, size: 1, files: 0, dirs: 0, special: 'free' }, rect: { x: 0, y: 0, w: 1, h: 1 }, depth: 1 });
    expect(invoke.mock.calls).toEqual([['open_explorer', { path: `/t/dup${L}.txt` }], ['open_explorer', { path: '' }]]);
  });
});

describe('texts and placement', () => {
  it.each([
    [0, ''],
    [1, ' · unit.file{"n":1}'],
    [1234567, ' · unit.files{"n":"1,234,567"}'],
  ])('file-count part of %d is %j', (n, text) => {
    expect(fileCountPart(n, tx)).toBe(text);
  });

  it('escapes every data text of the tooltip and keeps the lines in order', () => {
    const html = tooltipHtml(
      tile({
        name: 'a&b<c>', path: 'C:\\x<y>&z', isDir: true, size: 250, files: 2, denied: true,
        rule: { state: 'green', reason: 'rule.reason.cacheDir', action: '<b>user & co</b>' },
      }),
      1000,
      tx,
    );
    expect(html.split('<br>')).toEqual([
      '<b>a&amp;b&lt;c&gt;</b>',
      'C:\\x&lt;y&gt;&amp;z',
      '250B · unit.files{&quot;n&quot;:&quot;2&quot;}',
      'tip.pct{&quot;p&quot;:&quot;25.0&quot;}',
      'tip.expandHint',
      'tip.openHint',
      '<span class="rule-red">tip.denied</span>',
      '<span class="rule-green">✅ T(rule.reason.cacheDir) · &lt;b&gt;user &amp; co&lt;/b&gt;</span>',
    ]);
  });

  it('special tiles get no per-cent text, no hints; timed out and red rules show in red', () => {
    const special = tooltipHtml(tile({ id: '__free__', name: 'Free', path: '', special: 'free', files: 0 }), 1000, tx).split('<br>');
    expect(special).toEqual(['<b>Free</b>', '', '10B', '']);
    const file = tooltipHtml(tile({ timedOut: true, rule: { state: 'red', reason: 'r', action: 'a' } }), 0, tx).split('<br>');
    expect(file.slice(3)).toEqual([
      'tip.pct{&quot;p&quot;:&quot;0&quot;}',
      'tip.openHint',
      '<span class="rule-red">tip.timedOut</span>',
      '<span class="rule-red">🛑 r · a</span>',
    ]);
    // A user rule's state never reaches the markup.
    const odd = tooltipHtml(tile({ rule: { state: '"><img src=x>', reason: 'r', action: 'a' } }), 0, tx);
    expect(odd).toContain('<span class="rule-red">🛑 r · a</span>');
    expect(odd).not.toContain('<img');
  });

  it('band tooltip: name (escaped), size, collapse hint', () => {
    const html = bandTooltipHtml({ id: 'd1', name: '<A>', size: 5, depth: 0, rect: { x: 0, y: 0, w: 1, h: 1 }, band: 3 }, tx);
    expect(html).toBe('<b>&lt;A&gt;</b><br>5B<br>tip.collapseBand');
    expect(escapeHtml('&<>"')).toBe('&amp;&lt;&gt;&quot;');
  });

  it.each([
    ['free', 110, 150, 320, 120, { left: 114, top: 114 }],
    ['right and bottom edges', 790, 540, 320, 120, { left: 480, top: 380 }],
    ['a smaller tooltip goes further', 790, 540, 200, 60, { left: 600, top: 440 }],
    ['larger than the canvas: at the left and top edges', 400, 300, 900, 600, { left: 0, top: 0 }],
  ])('places the tooltip 14 px off the pointer, kept inside by its measured size (%s)', (_name, px, py, w, h, want) => {
    const canvas = { left: 10, top: 50, width: 800, height: 500 };
    expect(tooltipPosition(px, py, canvas, { width: w, height: h })).toEqual(want);
  });

  it('menu: three entries on a file, four on a folder, then the plain information line; clamped 4 px inside', () => {
    const f = menuModel(tile({ name: 'a & <b>', size: 2048 }), tx);
    expect(f.entries.map((e) => e.act)).toEqual(['open', 'copy-path', 'copy-name']);
    expect(f.entries.map((e) => e.label)).toEqual(['ctx.open', 'ctx.copyPath', 'ctx.copyName']);
    expect(f.info).toBe('a & <b> · 2048B');
    expect(menuModel(tile({ isDir: true }), tx).entries.map((e) => e.act)).toEqual(['open', 'copy-path', 'copy-name', 'rescan']);
    expect(clampMenu(100, 100, 180, 120, 800, 500)).toEqual({ left: 100, top: 100 });
    expect(clampMenu(700, 450, 180, 120, 800, 500)).toEqual({ left: 616, top: 376 });
  });
});
