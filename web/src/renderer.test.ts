import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  BAND_FONT, HIGHLIGHT, MAX_TILES, PALETTES, TILE_FONT, bandColorRGB, bandWidth, colorOfRGB, ellipsize,
  fileColor, folderColor, matchesFilter, mixColor, parseHex, type Tile, type TileItem,
} from './renderer';
import { dir, file, page, rig, type Rig } from './treemapTestKit';

const ids = (r: Rig['r']) => r.items.map((t) => t.item.id);

function loadRoot(g: Rig, root = 'C:\\') {
  const s = g.r.store;
  s.reset(root);
  s.attach(page(0, root, [
    dir('Users', 1, 600, { files: 3, dirs: 1 }),
    dir('Temp', 2, 200, { files: 2 }),
    file('pagefile.sys', 150),
    file('notes.txt', 50),
  ]));
  return s;
}

describe('layout', () => {
  it('lays the root children out as inset tiles at depth 1, with paths, ids and rules', () => {
    const g = rig(400, 300);
    loadRoot(g);
    g.r.render();
    expect(ids(g.r)).toEqual(['d1', 'd2', 'd0:f:pagefile.sys', 'd0:f:notes.txt']);
    const users = g.r.itemById('d1')!;
    expect(users.depth).toBe(1);
    expect(users.item).toMatchObject({ path: 'C:\\Users', isDir: true, files: 3, dirs: 1, done: true });
    expect(g.r.itemById('d0:f:pagefile.sys')!.item.rule?.state).toBe('red');
    expect(g.r.itemById('d2')!.item.rule?.state).toBe('green');
    expect(g.r.itemById('d0:f:notes.txt')!.item.rule).toBeUndefined();
    // Inside the 1 px inner margin, each tile inset by 1 more.
    for (const t of g.r.items) {
      expect(t.rect.x).toBeGreaterThanOrEqual(2);
      expect(t.rect.y).toBeGreaterThanOrEqual(2);
      expect(t.rect.x + t.rect.w).toBeLessThanOrEqual(398 + 1e-9);
      expect(t.rect.y + t.rect.h).toBeLessThanOrEqual(298 + 1e-9);
    }
    const total = g.r.items.reduce((a, t) => a + (t.rect.w + 2) * (t.rect.h + 2), 0);
    expect(total).toBeCloseTo(398 * 298, 6);
  });

  it('uses "/" paths under a POSIX root and drops a trailing separator once', () => {
    const g = rig(200, 100);
    const s = g.r.store;
    s.reset('/');
    s.attach(page(0, '/', [dir('home', 1, 10), file('vmlinuz', 5)]));
    g.r.render();
    expect(g.r.items.map((t) => t.item.path)).toEqual(['/home', '/vmlinuz']);
  });

  it('drills an expanded, listed, done folder as a band around its children', () => {
    const g = rig(400, 300);
    const s = loadRoot(g);
    s.attach(page(1, 'C:\\Users', [dir('bob', 3, 500, { files: 3 }), file('a.dat', 100)]));
    g.r.expandDir('d1');
    expect(g.r.bands).toHaveLength(1);
    const band = g.r.bands[0];
    expect(band).toMatchObject({ id: 'd1', name: 'Users', size: 600, depth: 0 });
    expect(band.band).toBe(bandWidth(band.rect));
    expect(g.r.itemById('d1')).toBeUndefined();
    const bob = g.r.itemById('d3')!;
    expect(bob.depth).toBe(2);
    expect(bob.item.path).toBe('C:\\Users\\bob');
    expect(g.r.itemById('d1:f:a.dat')!.depth).toBe(2);
    // The children sit inside the band's interior.
    const b = band.band;
    expect(bob.rect.x).toBeGreaterThanOrEqual(band.rect.x + b);
    expect(bob.rect.y + bob.rect.h).toBeLessThanOrEqual(band.rect.y + band.rect.h - b);
  });

  it.each([
    ['not done yet', { done: false }],
    ['empty (no files, no folders)', { files: 0, dirs: 0 }],
  ])('keeps an expanded folder that is %s as a plain tile', (_name, extra) => {
    const g = rig(400, 300);
    const s = g.r.store;
    s.reset('C:\\');
    s.attach(page(0, 'C:\\', [dir('A', 1, 100, extra), file('f', 50)]));
    s.attach(page(1, 'C:\\A', [file('x', 100)]));
    g.r.expandDir('d1');
    expect(g.r.expanded.has('d1')).toBe(true);
    expect(g.r.bands).toEqual([]);
    expect(g.r.itemById('d1')!.depth).toBe(1);
  });

  it('drills a folder expanded while still listed as soon as its entry says done', () => {
    vi.useFakeTimers();
    try {
      const g = rig(400, 300);
      const s = g.r.store;
      s.reset('C:\\');
      s.attach(page(0, 'C:\\', [dir('A', 1, 100, { done: false }), file('f', 50)]));
      s.attach(page(1, 'C:\\A', [file('x', 100)], { done: false }));
      g.r.expandDir('d1');
      expect(g.r.bands).toEqual([]);
      s.attach(page(0, 'C:\\', [dir('A', 1, 100, { done: true }), file('f', 50)]));
      g.r.dataChanged();
      vi.advanceTimersByTime(500);
      expect(g.r.bands.map((b) => b.id)).toEqual(['d1']);
    } finally {
      vi.useRealTimers();
    }
  });

  it('shows a drilled folder without children as a band around an empty interior', () => {
    const g = rig(400, 300);
    loadRoot(g);
    g.r.expandDir('d1'); // node known from the root's page, not listed yet
    expect(g.r.bands.map((b) => b.id)).toEqual(['d1']);
    expect(g.r.items.filter((t) => t.depth === 2)).toEqual([]);
  });

  it.each([
    ['*.log', ['app.LOG', 'b.log']],
    ['log', ['logs', 'app.LOG', 'b.log', 'catalog.txt']],
    ['LOGS', ['logs']],
    ['?.log', ['b.log']],
  ])('filter %s keeps %j (folders and files alike, at every drawn level)', (filter, names) => {
    const g = rig(400, 300);
    const s = g.r.store;
    s.reset('C:\\');
    s.attach(page(0, 'C:\\', [dir('logs', 1, 100), file('app.LOG', 10), file('b.log', 10), file('catalog.txt', 10)]));
    s.attach(page(1, 'C:\\logs', [file('inner.log', 10), file('other.txt', 10)]));
    g.r.expandDir('d1');
    g.r.setFilter(`  ${filter} `);
    g.r.render();
    expect(g.r.filterText).toBe(filter);
    expect(g.r.items.filter((t) => t.depth === 1).map((t) => t.item.name)).toEqual(names.filter((n) => n !== 'logs'));
    expect(g.r.bands.map((b) => b.name)).toEqual(names.includes('logs') ? ['logs'] : []);
    if (filter === 'log') expect(g.r.items.filter((t) => t.depth === 2).map((t) => t.item.name)).toEqual(['inner.log']);
  });

  it('matchesFilter: wildcards match the whole name, plain text any part, both ignoring case', () => {
    expect(matchesFilter('*.log', 'logs')).toBe(false);
    expect(matchesFilter('*.log', 'app.LOG')).toBe(true);
    expect(matchesFilter('log', 'Catalog')).toBe(true);
    expect(matchesFilter('a?c', 'ABC')).toBe(true);
    expect(matchesFilter('a?c', 'abcd')).toBe(false);
  });

  it('adds the free tile first, then the unscanned tile, only under their conditions', () => {
    const g = rig(400, 300);
    const s = loadRoot(g); // root size 1000
    g.r.setDriveInfo(1500, 400);
    g.r.render();
    expect(ids(g.r).filter((i) => i.startsWith('__'))).toEqual([]);
    g.r.showFreeSpace = true;
    g.r.showUnscanned = true;
    g.r.dataChanged();
    g.r.render();
    const extra = g.r.items.filter((t) => t.item.special);
    expect(extra.map((t) => [t.item.id, t.item.size, t.item.name, t.item.path])).toEqual([
      ['__free__', 400, 'spec.free{"s":"400B"}', ''],
      ['__unscanned__', 500, 'spec.unscanned{"s":"500B"}', ''],
    ]);
    expect(extra[0].item.rule).toBeUndefined();
    // Used bytes not above the scanned size: no unscanned tile; no free bytes: no free tile.
    g.r.setDriveInfo(1000, 0);
    g.r.render();
    expect(g.r.items.filter((t) => t.item.special)).toEqual([]);
    // A root that is not listed draws nothing, extras included.
    g.r.setDriveInfo(5000, 400);
    s.reset('C:\\');
    g.r.dataChanged();
    g.r.render();
    expect(g.r.items).toEqual([]);
  });

  it('names the folded entry by its count and leaves it untinted by rules', () => {
    const g = rig(400, 300);
    const s = g.r.store;
    s.reset('C:\\');
    s.attach(page(0, 'C:\\', [file('a', 100), { n: '__more__', d: false, s: 50, files: 7 }]));
    g.r.setUserRules([{ pattern: '__more__', state: 'red', reason: 'r', action: 'a' }]);
    g.r.render();
    const more = g.r.items.find((t) => t.item.agg)!;
    expect(more.item).toMatchObject({ name: 'item.moreFiles{"n":7}', agg: true, files: 7, isDir: false });
    expect(more.item.rule?.state).toBe('red');
    expect(g.r.colorOf(more)).toBe('rgb(58,65,73)'); // the folded colour, no tint
  });

  it('a real file named __more__ is a file, also beside the folded entry of its folder', () => {
    const g = rig(400, 300);
    const s = g.r.store;
    s.reset('/');
    // Unpaged: the back end sends it as an ordinary file entry (no file count).
    s.attach(page(0, '/', [file('__more__', 100), file('b', 50)]));
    g.r.render();
    expect(g.r.items.map((t) => [t.item.id, t.item.name, t.item.files, t.item.agg ?? false])).toEqual([
      ['d0:f:__more__', '__more__', 1, false],
      ['d0:f:b', 'b', 1, false],
    ]);
    // Paged: the real file is among the kept ones and the folded entry comes last; each is its
    // own tile with an id of its own, so hovering or selecting one never marks the other.
    s.attach(page(0, '/', [file('__more__', 100), file('b', 50), { n: '__more__', d: false, s: 30, files: 4 }]));
    g.r.dataChanged();
    g.r.render();
    const real = g.r.items[0];
    const folded = g.r.items[2];
    expect([real.item.name, real.item.files, real.item.agg ?? false]).toEqual(['__more__', 1, false]);
    expect([folded.item.name, folded.item.files, folded.item.agg]).toEqual(['item.moreFiles{"n":4}', 4, true]);
    expect(new Set(g.r.items.map((t) => t.item.id)).size).toBe(3);
    expect(g.r.itemById(real.item.id)).toBe(real);
    expect(g.r.itemById(folded.item.id)).toBe(folded);
    g.r.hoverId = folded.item.id;
    g.canvas.ctx.clear();
    g.r.render();
    expect(g.canvas.ctx.of('strokeRect').filter((o) => o.strokeStyle === HIGHLIGHT)).toHaveLength(1);
  });

  it('files whose names reach the page as the same text (bytes that are not UTF-8) are tiles of their own', () => {
    const g = rig(400, 300);
    const s = g.r.store;
    s.reset('/');
    const lossy = 'r\uFFFDsum\uFFFD.txt';
    s.attach(page(0, '/', [file(lossy, 100), file('b', 80), file(lossy, 60), file(lossy, 40), file('r\uFFFD', 20)]));
    g.r.render();
    expect(ids(g.r)).toEqual([`d0:f:${lossy}`, 'd0:f:b', `d0:f2:${lossy}`, `d0:f3:${lossy}`, 'd0:f:r\uFFFD']);
    const [first, , second] = g.r.items;
    expect(g.r.itemById(second.item.id)).toBe(second);
    expect(second.item).toMatchObject({ name: lossy, path: `/${lossy}`, size: 60 });
    // Hovering one marks that one only.
    g.r.hoverId = second.item.id;
    g.canvas.ctx.clear();
    g.r.render();
    const marked = g.canvas.ctx.of('strokeRect').filter((o) => o.strokeStyle === HIGHLIGHT);
    const at = (t: Tile) => [t.rect.x + 0.5, t.rect.y + 0.5];
    expect(marked.map((o) => o.args.slice(0, 2))).toEqual([at(second)]);
    expect(at(first)).not.toEqual(at(second));
  });

  it('new user rules apply to tiles already laid out; the same name in two folders is matched by its own path', () => {
    const g = rig(400, 300);
    const s = g.r.store;
    s.reset('/');
    s.attach(page(0, '/', [dir('a', 1, 100), dir('b', 2, 100)]));
    s.attach(page(1, '/a', [file('x.dat', 100)]));
    s.attach(page(2, '/b', [file('x.dat', 100)]));
    g.r.expandDir('d1');
    expect(g.r.itemById('d1:f:x.dat')!.item.rule).toBeUndefined();
    g.r.setUserRules([{ pattern: '/b/x.dat', state: 'green', reason: 'r', action: 'a' }]);
    g.r.render();
    expect(g.r.itemById('d1:f:x.dat')!.item.rule).toBeUndefined();
    g.r.expandDir('d2');
    expect(g.r.itemById('d2:f:x.dat')!.item.rule?.state).toBe('green');
    g.r.setUserRules([]);
    g.r.render();
    expect(g.r.itemById('d2:f:x.dat')!.item.rule).toBeUndefined();
  });

  it('caps non-folder tiles at MAX_TILES, keeps folders beyond it, drops files under 0.5 px²', () => {
    const g = rig(1600, 1000);
    const s = g.r.store;
    s.reset('C:\\');
    const items = [dir('first', 1, 1000)];
    for (let i = 0; i < MAX_TILES + 10; i++) items.push(file(`f${i}`, 1000));
    items.push(dir('late', 2, 1000));
    s.attach(page(0, 'C:\\', items));
    g.r.render();
    expect(g.r.items).toHaveLength(MAX_TILES + 1);
    expect(g.r.itemById('d1')).toBeDefined();
    expect(g.r.itemById('d2')).toBeDefined();
    // "first" and 49,999 files fill the list; the rest of the files are left out.
    expect(g.r.itemById(`d0:f:f${MAX_TILES - 2}`)).toBeDefined();
    expect(g.r.itemById(`d0:f:f${MAX_TILES - 1}`)).toBeUndefined();

    s.attach(page(0, 'C:\\', [file('huge', 1e12), file('tiny', 1), dir('tinydir', 3, 1)]));
    g.r.dataChanged();
    g.r.render();
    expect(ids(g.r)).toEqual(['d0:f:huge', 'd3']);
  });
});

describe('expansion', () => {
  function chain() {
    const g = rig(400, 300);
    const s = g.r.store;
    s.reset('C:\\');
    s.attach(page(0, 'C:\\', [dir('A', 1, 100), dir('B', 2, 100)]));
    s.attach(page(1, 'C:\\A', [dir('A1', 3, 60), file('x', 40)]));
    s.attach(page(3, 'C:\\A\\A1', [file('y', 60)]));
    s.attach(page(2, 'C:\\B', [file('z', 100)]));
    return g;
  }

  it('keeps one chain: deeper keeps, a sibling replaces, collapsing drops the folders below', () => {
    const g = chain();
    g.r.expandDir('d1');
    g.r.expandDir('d3');
    expect([...g.r.expanded]).toEqual(['d1', 'd3']);
    expect(g.r.bands.map((b) => b.id)).toEqual(['d1', 'd3']);
    expect(g.r.lastExpandedId).toBe('d3');
    expect([...g.r.store.keepIdx].sort()).toEqual([0, 1, 3]);

    g.r.expandDir('d2');
    expect([...g.r.expanded]).toEqual(['d2']);
    expect(g.r.expandOrder).toEqual(['d2']);

    g.r.expandDir('d1');
    g.r.expandDir('d3');
    g.r.collapseDir('d1');
    expect([...g.r.expanded]).toEqual([]);
    expect(g.r.lastExpandedId).toBeUndefined();
    expect([...g.r.store.keepIdx]).toEqual([0]);

    g.r.expandDir('d1');
    g.r.expandDir('d3');
    g.r.collapseLast();
    expect(g.r.expandOrder).toEqual(['d1']);
    expect(g.r.lastExpandedId).toBe('d1');
    expect([...g.r.store.keepIdx].sort()).toEqual([0, 1]);
  });

  it('lets a folder unknown to the store join the chain without collapsing it', () => {
    const g = chain();
    g.r.expandDir('d1');
    g.r.expandDir('d99');
    expect([...g.r.expanded]).toEqual(['d1', 'd99']);
  });

  it('collapseAll empties the chain and renders only when something was expanded', () => {
    const g = chain();
    g.r.render();
    const before = g.canvas.ctx.ops.length;
    g.r.collapseAll();
    expect(g.canvas.ctx.ops.length).toBe(before);
    g.r.expandDir('d1');
    g.r.collapseAll();
    expect(g.r.expanded.size).toBe(0);
    expect(g.r.bands).toEqual([]);
  });
});

describe('hit tests and view', () => {
  it('pick: left/top edges hit, right/bottom edges do not; the deepest tile wins', () => {
    const g = rig(400, 300);
    const s = loadRoot(g);
    s.attach(page(1, 'C:\\Users', [dir('bob', 3, 500, { files: 3 }), file('a.dat', 100)]));
    g.r.render();
    const t = g.r.itemById('d0:f:notes.txt')!;
    const { x, y, w, h } = t.rect;
    expect(g.r.pick(x, y)).toBe(t);
    expect(g.r.pick(x + w - 0.01, y + h - 0.01)).toBe(t);
    expect(g.r.pick(x + w, y + h / 2)).not.toBe(t);
    expect(g.r.pick(x + w / 2, y + h)).not.toBe(t);
    expect(g.r.pick(0.5, 0.5)).toBeUndefined();
    expect(g.r.pick(-5, 10)).toBeUndefined();

    g.r.expandDir('d1');
    const bob = g.r.itemById('d3')!;
    const hit = g.r.pick(bob.rect.x + 1, bob.rect.y + 1);
    expect(hit).toBe(bob);
    expect(hit!.depth).toBe(2);
  });

  it('pick prefers the greatest depth even when a shallower tile comes first in the cell', () => {
    const g = rig(400, 300);
    const shallow: Tile = { item: { id: 'a' } as TileItem, rect: { x: 0, y: 0, w: 50, h: 50 }, depth: 1 };
    const deep: Tile = { item: { id: 'b' } as TileItem, rect: { x: 10, y: 10, w: 10, h: 10 }, depth: 3 };
    const twin: Tile = { item: { id: 'c' } as TileItem, rect: { x: 10, y: 10, w: 10, h: 10 }, depth: 3 };
    g.r.layoutDirty = false;
    g.r.grid = new Map([[0, [shallow, deep, twin]]]);
    expect(g.r.pick(15, 15)).toBe(deep);
    expect(g.r.pick(5, 5)).toBe(shallow);
  });

  it('bandAt answers in the frame ring only, innermost band first', () => {
    const g = rig(400, 300);
    const s = loadRoot(g);
    s.attach(page(1, 'C:\\Users', [dir('bob', 3, 500, { files: 3 }), file('a.dat', 100)]));
    s.attach(page(3, 'C:\\Users\\bob', [file('big', 400), file('small', 100)]));
    g.r.expandDir('d1');
    g.r.expandDir('d3');
    const [outer, inner] = g.r.bands;
    expect(g.r.bandAt(outer.rect.x + 1, outer.rect.y + outer.rect.h / 2)).toBe(outer);
    expect(g.r.bandAt(inner.rect.x + 0.5, inner.rect.y + inner.rect.h / 2)).toBe(inner);
    expect(g.r.bandAt(inner.rect.x + inner.band + 1, inner.rect.y + inner.band + 1)).toBeUndefined();
    expect(g.r.bandAt(outer.rect.x + outer.rect.w, outer.rect.y + 1)).not.toBe(outer);
  });

  it('zooms about the pointer within 0.05 … 20 and maps screen ↔ world', () => {
    const g = rig(400, 300);
    loadRoot(g);
    g.r.zoomAt(1.15, 100, 50);
    const w = g.r.toWorld(100, 50);
    expect(w.x).toBeCloseTo(100, 9);
    expect(w.y).toBeCloseTo(50, 9);
    g.r.panBy(30, -10);
    const before = g.r.toWorld(200, 120);
    g.r.zoomAt(1 / 1.15, 200, 120);
    const after = g.r.toWorld(200, 120);
    expect(after.x).toBeCloseTo(before.x, 9);
    expect(after.y).toBeCloseTo(before.y, 9);
    const s = g.r.toScreen({ x: after.x, y: after.y, w: 10, h: 10 });
    expect(s.x).toBeCloseTo(200, 9);
    expect(s.w).toBeCloseTo(10 * g.r.view.zoom, 9);

    for (let i = 0; i < 100; i++) g.r.zoomAt(1.15, 10, 10);
    expect(g.r.view.zoom).toBe(20);
    const at20 = { ...g.r.view };
    g.r.zoomAt(1.15, 300, 200);
    expect(g.r.view).toEqual(at20);
    for (let i = 0; i < 100; i++) g.r.zoomAt(1 / 1.15, 10, 10);
    expect(g.r.view.zoom).toBe(0.05);

    g.r.resetView();
    expect(g.r.view).toEqual({ zoom: 1, panX: 0, panY: 0 });
  });
});

describe('colours', () => {
  it('mixes the rule tints and keeps the hand-checked values', () => {
    expect(folderColor(1)).toEqual([49, 112, 190]);
    expect(folderColor(9)).toEqual([61, 124, 230]);
    expect(mixColor(folderColor(1), parseHex('#3d7a3f'), 0.55)).toEqual([56, 118, 120]);
    expect(mixColor(folderColor(1), parseHex('#7a3f42'), 0.5)).toEqual([86, 88, 128]);
    expect(mixColor([0, 0, 0], [1, 3, 5], 0.5)).toEqual([1, 2, 3]); // halves round up
  });

  it.each([
    ['dark', 0, [140, 140, 148]],
    ['dark', 1e12, [215, 215, 223]],
    ['dark', 1e15, [215, 215, 223]],
    ['light', 0, [215, 215, 207]],
    ['light', 1e12, [130, 130, 122]],
  ] as const)('file colour in %s for %d bytes', (theme, size, rgb) => {
    expect(fileColor(size, theme)).toEqual(rgb);
  });

  it('band colours by depth for both themes', () => {
    expect(bandColorRGB(0, 'dark')).toEqual([30, 66, 102]);
    expect(bandColorRGB(6, 'dark')).toEqual([41, 77, 129]);
    expect(bandColorRGB(9, 'dark')).toEqual([41, 77, 129]);
    expect(bandColorRGB(0, 'light')).toEqual([208, 221, 236]);
    expect(bandColorRGB(6, 'light')).toEqual([193, 206, 209]);
  });

  it.each(['dark', 'light'] as const)('colours every tile kind in the %s theme', (theme) => {
    const p = PALETTES[theme];
    const tile = (item: Partial<TileItem>, depth = 1): Tile => ({
      item: { id: 'x', name: 'x', path: 'x', isDir: false, size: 1000, files: 1, dirs: 0, ...item }, rect: { x: 0, y: 0, w: 1, h: 1 }, depth,
    });
    const green = { state: 'green', reason: '', action: '' };
    const red = { state: 'red', reason: '', action: '' };
    const hex = (h: string) => parseHex(h);
    expect(colorOfRGB(tile({ denied: true, rule: green }), theme)).toEqual(hex(p.denied));
    expect(colorOfRGB(tile({ isDir: true, timedOut: true }), theme)).toEqual(hex(p.denied));
    expect(colorOfRGB(tile({ agg: true, rule: red }), theme)).toEqual(hex(p.more));
    expect(colorOfRGB(tile({ special: 'free' }), theme)).toEqual(hex(p.free));
    expect(colorOfRGB(tile({ special: 'unscanned' }), theme)).toEqual(hex(p.unscanned));
    expect(colorOfRGB(tile({ isDir: true }, 3), theme)).toEqual(folderColor(3));
    expect(colorOfRGB(tile({ rule: green }), theme)).toEqual(mixColor(fileColor(1000, theme), hex(p.ruleGreen), 0.55));
    expect(colorOfRGB(tile({ rule: red }), theme)).toEqual(mixColor(fileColor(1000, theme), hex(p.ruleRed), 0.5));
  });

  it.each([
    [400, 200, 12],
    [100, 30, 3],
    [100, 100, 6],
  ])('band of a %d×%d rectangle is %d px', (w, h, b) => {
    expect(bandWidth({ x: 0, y: 0, w, h })).toBe(b);
  });
});

describe('drawing', () => {
  const fileTile = (name: string, size = 2048): Tile => ({
    item: { id: `d0:f:${name}`, name, path: `C:\\${name}`, isDir: false, size, files: 1, dirs: 0 }, rect: { x: 0, y: 0, w: 1, h: 1 }, depth: 1,
  });

  it.each([
    [41, 20, []],
    [42, 12, []],
    [42, 13, ['abcdef']],
    [90, 20, ['abcdef']],
    [91, 20, ['abcdef', '2048B']],
  ])('a %d×%d tile writes %j', (w, h, texts) => {
    const g = rig();
    const ctx = g.canvas.ctx;
    g.r.drawItem(ctx, fileTile('abcdef'), false, { x: 5, y: 7, w, h });
    expect(ctx.of('fillText').map((o) => o.args[0])).toEqual(texts);
    if (texts.length) {
      const [name, size] = ctx.of('fillText');
      expect(name.args.slice(1)).toEqual([8, 10]);
      expect(name.fillStyle).toBe('#ffffff');
      expect(name.font).toBe(TILE_FONT);
      expect(TILE_FONT).toContain('"Noto Sans CJK SC"');
      if (size) {
        expect(size.args.slice(1)).toEqual([8, 23]);
        expect(size.fillStyle).toBe('rgba(255,255,255,0.75)');
      }
      expect(ctx.of('clip')).toHaveLength(1);
    }
  });

  it('skips tiles under one pixel, outlines 1 px normally and 2 px gold when highlighted', () => {
    const g = rig();
    const ctx = g.canvas.ctx;
    g.r.drawItem(ctx, fileTile('a'), false, { x: 0, y: 0, w: 0.9, h: 50 });
    expect(ctx.ops).toEqual([]);
    g.r.drawItem(ctx, fileTile('a'), false, { x: 10, y: 20, w: 30, h: 10 });
    expect(ctx.of('strokeRect')[0]).toMatchObject({ args: [10.5, 20.5, 29, 9], lineWidth: 1, strokeStyle: 'rgba(0,0,0,0.45)' });
    g.r.drawItem(ctx, fileTile('a'), true, { x: 10, y: 20, w: 30, h: 10 });
    expect(ctx.of('strokeRect')[1]).toMatchObject({ lineWidth: 2, strokeStyle: HIGHLIGHT });
  });

  it('ellipsizes a long name to the tile width, the ellipsis written apart from the name', () => {
    const g = rig();
    const ctx = g.canvas.ctx;
    g.r.drawItem(ctx, fileTile('abcdefghijklmnop'), false, { x: 0, y: 0, w: 60, h: 20 });
    // 6 px per character, 54 px room: eight characters and the ellipsis right after them. As a
    // text of its own, it stays there whatever direction marks the name holds.
    expect(ctx.of('fillText').map((o) => o.args)).toEqual([['abcdefgh', 3, 3], ['…', 3 + 48, 3]]);
    ctx.clear();
    g.r.drawItem(ctx, fileTile('\u202egnp.exe.long-name'), false, { x: 0, y: 0, w: 60, h: 20 });
    expect(ctx.of('fillText').map((o) => o.args)).toEqual([['\u202egnp.exe', 3, 3], ['…', 3 + 48, 3]]);
  });

  it('binary-search ellipsize cuts where dropping one character at a time does', () => {
    const linear = (measure: (s: string) => number, text: string, width: number): string => {
      if (measure(text) <= width) return text;
      const chars = Array.from(text);
      let n = chars.length;
      do {
        if (n > 1) n--;
        if (measure(chars.slice(0, n).join('') + '…') <= width || n === 1) break;
      } while (n > 1);
      return chars.slice(0, n).join('') + '…';
    };
    // Uneven widths: wide CJK, narrow "i", an astral emoji (one character, two code units).
    const measure = (s: string) => Array.from(s).reduce((a, c) => a + (c === 'i' ? 2 : c.codePointAt(0)! > 0x2e80 ? 11 : 6), 0);
    const texts = ['', 'a', 'ab', 'illicit-iiii-file.txt', '文件夹名称很长的目录', 'x😀y😀z😀w', 'Program Files (x86)'];
    for (const text of texts) {
      for (let width = 0; width <= 140; width += 3) {
        expect(ellipsize(measure, text, width)).toBe(linear(measure, text, width));
      }
    }
    expect(ellipsize(measure, 'x😀y😀z', 23)).toBe('x😀…');
  });

  it('labels a band only when it is at least 10 px wide and more than 70 px on screen, at most 220 px', () => {
    const g = rig(1200, 800);
    const s = g.r.store;
    s.reset('C:\\');
    s.attach(page(0, 'C:\\', [dir('a-very-long-folder-name-that-goes-on-and-on-forever-and-more', 1, 1000), file('f', 1)]));
    s.attach(page(1, 'C:\\x', [file('inner', 10)]));
    g.r.expandDir('d1');
    const layer = g.layers[g.layers.length - 1].ctx;
    const [label, ellipsis] = layer.of('fillText').filter((o) => o.font === BAND_FONT);
    expect(label.fillStyle).toBe('rgba(255,255,255,0.65)');
    const band = g.r.bands[0];
    expect(band.band).toBe(12);
    const x = band.rect.x + 12 + 3;
    expect(label.args.slice(1)).toEqual([x, band.rect.y + 1]);
    const width = (label.args[0] as string).length * 6;
    expect(width + 6).toBeLessThanOrEqual(220);
    expect(ellipsis.args).toEqual(['…', x + width, band.rect.y + 1]);
    expect(ellipsis.fillStyle).toBe('rgba(255,255,255,0.65)');

    // Zoomed out so the band is 70 px or less on screen: no label.
    g.r.zoomAt(0.05, 0, 0);
    const layer2 = g.layers[g.layers.length - 1].ctx;
    layer2.clear();
    g.r.invalidateLayout();
    const layer3 = g.layers[g.layers.length - 1].ctx;
    expect(layer3.of('fillText').filter((o) => o.font === BAND_FONT)).toEqual([]);
  });

  it('repaints the offscreen layer only when layout, view or theme change; hover draws on top', () => {
    const g = rig(400, 300);
    loadRoot(g);
    g.r.render();
    expect(g.layers).toHaveLength(1);
    const layer = g.layers[0].ctx;
    const painted = layer.ops.length;
    expect(painted).toBeGreaterThan(0);
    expect(g.canvas.width).toBe(400);
    expect(g.canvas.style.width).toBe('400px');

    g.r.hoverId = 'd1';
    g.canvas.ctx.clear();
    g.r.schedule(true);
    expect(layer.ops.length).toBe(painted); // not repainted
    const vis = g.canvas.ctx;
    expect(vis.of('drawImage')).toHaveLength(1);
    const strokes = vis.of('strokeRect');
    expect(strokes).toHaveLength(1);
    expect(strokes[0]).toMatchObject({ strokeStyle: HIGHLIGHT, lineWidth: 2 });

    g.r.selectedId = 'd0:f:notes.txt';
    g.r.schedule(true);
    expect(vis.of('strokeRect')).toHaveLength(3);
    expect(layer.ops.length).toBe(painted);

    g.r.panBy(5, 0);
    expect(layer.ops.length).toBeGreaterThan(painted);
    const afterPan = layer.ops.length;
    expect(afterPan).toBeGreaterThan(painted);
    g.r.setTheme('light'); // lays out again: the layer is cleared whole and repainted
    expect(layer.of('fillRect')[0]).toMatchObject({ fillStyle: '#14181d' });
    expect(g.layers).toHaveLength(1); // the same size: the layer is reused
    const repaint = layer.ops.slice(afterPan);
    expect(repaint.slice(0, 2).map((o) => [o.op, o.args])).toEqual([['setTransform', [1, 0, 0, 1, 0, 0]], ['clearRect', [0, 0, 400, 300]]]);
    expect(repaint.filter((o) => o.op === 'fillRect')[0]).toMatchObject({ fillStyle: '#f2f4f7', args: [0, 0, 400, 300] });
  });

  it.each([1, 2])('a drag pan moves the layer and repaints only at the end or when the map needs it (pixel ratio %d)', (dpr) => {
    const g = rig(400, 300, { dpr: () => dpr });
    loadRoot(g);
    g.r.render();
    const paints = vi.spyOn(g.r as unknown as { paintLayer: () => void }, 'paintLayer');
    const vis = g.canvas.ctx;
    const copied = () => vis.of('drawImage').map((o) => [g.layers.indexOf(o.args[0] as never), ...(o.args.slice(1) as number[])]);
    g.r.beginPan();
    vis.clear();
    for (let i = 0; i < 10; i++) g.r.panBy(3, 1);
    expect(paints).not.toHaveBeenCalled();
    // Each move: the background under the uncovered strip, then the layer moved by the pan.
    expect(copied()).toEqual(Array.from({ length: 10 }, (_, i) => [0, 3 * (i + 1) * dpr, (i + 1) * dpr]));
    expect(vis.of('fillRect').map((o) => [o.fillStyle, ...o.args])).toEqual(Array(10).fill(['#14181d', 0, 0, 400, 300]));
    // Hover while the layer is moved: drawn on top at the current view.
    g.r.hoverId = 'd1';
    vis.clear();
    g.r.schedule(true);
    const d1 = g.r.toScreen(g.r.itemById('d1')!.rect);
    expect(vis.of('strokeRect').map((o) => o.args)).toEqual([[d1.x + 0.5, d1.y + 0.5, d1.w - 1, d1.h - 1]]);
    g.r.hoverId = undefined;
    // Back past the start: the layer painted at pan 0 holds the whole map, so moving it still
    // shows everything there is to see.
    g.r.panBy(-100, 0);
    expect(paints).not.toHaveBeenCalled();
    g.r.endPan(); // repainted at the final view, the map's left part off the canvas
    expect(paints).toHaveBeenCalledTimes(1);
    // Zoomed in, most of the map is off the canvas: a drag soon brings some of it into view. Then
    // a layer a quarter of the canvas larger on every side is painted, and moved in turn.
    g.r.zoomAt(3, 200, 150);
    paints.mockClear();
    g.r.beginPan();
    vis.clear();
    g.r.panBy(10, 0);
    expect(paints).toHaveBeenCalledTimes(1);
    expect(paints.mock.calls[0].slice(4)).toEqual([100 * dpr, 75 * dpr]);
    expect([g.layers[1].width, g.layers[1].height]).toEqual([600 * dpr, 450 * dpr]);
    g.r.panBy(100, -75); // the margins on the left and at the bottom used up, not more
    expect(paints).toHaveBeenCalledTimes(1);
    g.r.panBy(1, 0);
    expect(paints).toHaveBeenCalledTimes(2);
    expect(copied()).toEqual([[1, -100 * dpr, -75 * dpr], [1, 0, -150 * dpr], [1, -100 * dpr, -75 * dpr]]);
    // The release repaints the canvas-sized layer at the final view, exactly as a renderer that
    // never moved its layer.
    const layer = g.layers[0].ctx;
    g.r.endPan();
    expect(paints).toHaveBeenCalledTimes(3);
    const ref = rig(400, 300, { dpr: () => dpr });
    loadRoot(ref);
    ref.r.view = { ...g.r.view };
    ref.r.render();
    // Each call with the style it draws in (what a context held before the paint does not count).
    const drawn = (ops: typeof layer.ops) =>
      ops.map((o) => [o.op, o.args, o.op.startsWith('fill') ? o.fillStyle : '', o.op === 'strokeRect' ? `${o.strokeStyle}/${o.lineWidth}` : '', o.op === 'fillText' ? o.font : '']);
    const last = layer.ops.map((o) => o.op).lastIndexOf('clearRect');
    expect(drawn(layer.ops.slice(last + 1))).toEqual(drawn(ref.layers[0].ctx.ops));
    expect(copied().slice(-1)).toEqual([[0, 0, 0]]);
    // Outside a drag a pan repaints at once.
    g.r.panBy(1, 1);
    expect(paints).toHaveBeenCalledTimes(4);
    g.r.endPan(); // no drag: nothing
    expect(paints).toHaveBeenCalledTimes(4);
  });

  it('draws tiles that may share a device pixel strictly in order, the others grouped', () => {
    const g = rig(200, 100);
    g.r.render();
    g.layers[0].ctx.clear();
    const tile = (id: string, size: number, x: number, y: number, w: number, h: number) => ({
      item: { id, name: id, path: id, isDir: false, size, files: 1, dirs: 0 }, rect: { x, y, w, h }, depth: 1,
    });
    // At zoom 2: a and b touch the same pixel column; c stands apart; d kept 0.5 px (1 px on screen).
    g.r.items = [tile('a', 10, 0, 0, 5, 5), tile('b', 1e9, 4.75, 0, 5, 5), tile('c', 10, 25, 25, 5, 5), tile('d', 1e9, 40, 0, 0.5, 5)];
    g.r.layoutDirty = false;
    g.r.view = { zoom: 2, panX: 0, panY: 0 };
    g.r.render();
    const layer = g.layers[0].ctx;
    const drawn = layer.ops.filter((o) => o.op === 'fillRect' || o.op === 'strokeRect').slice(1); // after the background
    const fa = g.r.colorOf(g.r.items[0]);
    const fb = g.r.colorOf(g.r.items[1]);
    expect(fa).not.toBe(fb);
    expect(drawn.map((o) => [o.op, o.op === 'fillRect' ? o.fillStyle : '', o.args[0]])).toEqual([
      ['fillRect', fa, 50], // c, grouped with a's colour
      ['fillRect', fb, 80], // d
      ['strokeRect', '', 50.5],
      ['strokeRect', '', 80.5],
      ['fillRect', fa, 0], // then a and b, each filled and outlined in turn
      ['strokeRect', '', 0.5],
      ['fillRect', fb, 9.5],
      ['strokeRect', '', 10],
    ]);
  });

  it('sizes the canvas by the pixel ratio and skips off-canvas tiles', () => {
    const g = rig(301, 151, { dpr: () => 1.5 });
    loadRoot(g);
    g.r.render();
    expect([g.canvas.width, g.canvas.height]).toEqual([452, 227]);
    expect(g.canvas.style).toEqual({ width: '301px', height: '151px' });
    const layer = g.layers[0].ctx;
    expect(layer.ops[0]).toMatchObject({ op: 'setTransform', args: [1.5, 0, 0, 1.5, 0, 0] });
    const drawn = layer.of('fillRect').length;
    g.r.panBy(-10000, 0);
    const layer2 = g.layers[g.layers.length - 1].ctx;
    expect(layer2.of('fillRect').length).toBeLessThan(drawn + 2);
    expect(layer2.ops.filter((o) => o.op === 'fillRect').slice(-1)[0].args).toEqual([0, 0, 301, 151]);
  });
});

describe('scheduling', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('throttles data changes to one render 500 ms after the last render start', () => {
    const g = rig(200, 100);
    loadRoot(g);
    const render = vi.spyOn(g.r, 'render');
    g.clock.now = 1000;
    g.r.render(); // lastRender = 1000
    render.mockClear();
    g.clock.now = 1100;
    vi.advanceTimersByTime(100);
    g.r.dataChanged();
    g.clock.now = 1200;
    vi.advanceTimersByTime(100);
    g.r.dataChanged();
    expect(render).not.toHaveBeenCalled();
    vi.advanceTimersByTime(299);
    expect(render).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(render).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(2000);
    expect(render).toHaveBeenCalledTimes(1);
  });

  it('an immediate render cancels the pending throttled one', () => {
    const g = rig(200, 100);
    loadRoot(g);
    const render = vi.spyOn(g.r, 'render');
    g.r.render();
    render.mockClear();
    g.clock.now = 100;
    g.r.dataChanged();
    g.r.setFilter('x');
    g.r.zoomAt(1.15, 10, 10);
    expect(render).toHaveBeenCalledTimes(1);
    expect(g.r.timer).toBeUndefined();
    vi.advanceTimersByTime(1000);
    expect(render).toHaveBeenCalledTimes(1);
    // Long after the last render, a throttled render runs on the next tick.
    g.clock.now = 5000;
    g.r.setDriveInfo(10, 10);
    vi.advanceTimersByTime(0);
    expect(render).toHaveBeenCalledTimes(2);
  });

  it('lays out again when its container changes size, whatever render comes first', () => {
    const g = rig(400, 300);
    loadRoot(g);
    g.r.render();
    const render = vi.spyOn(g.r, 'render');
    const right = () => Math.max(...g.r.items.map((t) => t.rect.x + t.rect.w + 1)); // the pieces, not inset
    expect(right()).toBeCloseTo(399, 6);
    g.r.fitContainer(); // same size: nothing to do
    expect(render).not.toHaveBeenCalled();
    // The container narrows without a resize event (the maximised padding): the observer's call
    // lays out for the new width and sizes the canvas.
    g.canvas.parentElement.clientWidth = 384;
    g.r.fitContainer();
    expect(render).toHaveBeenCalledTimes(1);
    expect(right()).toBeCloseTo(383, 6);
    expect([g.canvas.width, g.canvas.style.width]).toEqual([384, '384px']);
    // A render for another reason (a hover) that comes before the observer also lays out first.
    g.canvas.parentElement.clientWidth = 400;
    g.r.hoverId = 'd1';
    g.r.schedule(true);
    expect(right()).toBeCloseTo(399, 6);
  });

  it('renders at once or throttled per operation, and not at all when nothing changes', () => {
    const g = rig(200, 100);
    loadRoot(g);
    g.r.render();
    const render = vi.spyOn(g.r, 'render');
    const cases: Array<[string, () => void, number]> = [
      ['setTheme same', () => g.r.setTheme('dark'), 0],
      ['setTheme', () => g.r.setTheme('light'), 1],
      ['resetView at rest', () => g.r.resetView(), 0],
      ['panBy', () => g.r.panBy(1, 1), 1],
      ['resetView', () => g.r.resetView(), 1],
      ['setFilter same', () => g.r.setFilter(' '), 0],
      ['invalidateLayout', () => g.r.invalidateLayout(), 1],
      ['resetExpansion', () => g.r.resetExpansion(), 1],
    ];
    for (const [name, run, n] of cases) {
      render.mockClear();
      run();
      expect([name, render.mock.calls.length]).toEqual([name, n]);
    }
  });
});
