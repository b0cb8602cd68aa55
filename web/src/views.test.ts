import { describe, expect, it } from 'vitest';
import { TreeStore, type ChildrenPage } from './store';
import { breadcrumbModel, selectionText } from './views';
import { fileNameOf } from './App';

function page(idx: number, path: string, dirs: [string, number][]): ChildrenPage {
  return {
    epoch: 1, idx, path, s: 10, files: 0, dirs: dirs.length, done: true, denied: false, timed_out: false,
    items: dirs.map(([n, i]) => ({ n, d: true, s: 1, idx: i, done: true })),
  };
}

function store(): TreeStore {
  const s = new TreeStore();
  s.reset('/data');
  s.attach(page(0, '/data', [['projects', 1], ['music', 2]]));
  s.attach(page(1, '/data/projects', [['alpha', 3]]));
  s.attach(page(3, '/data/projects/alpha', [['src', 4]]));
  return s;
}

describe('breadcrumb model', () => {
  it.each<[string | undefined, string[]]>([
    [undefined, ['d0:/data*']],
    ['d1', ['d0:/data', 'd1:projects*']],
    ['d3', ['d0:/data', 'd1:projects', 'd3:alpha*']],
    ['d4', ['d0:/data', 'd1:projects', 'd3:alpha', 'd4:src*']],
    ['d99', ['d0:/data*']], // not in the store: the root alone
    ['d0:f:x', ['d0:/data*']],
  ])('last expanded %s', (last, want) => {
    expect(breadcrumbModel(store(), last).map((c) => `${c.id}:${c.name}${c.isLast ? '*' : ''}`)).toEqual(want);
  });

  it('is empty without a root and stops on a parent chain that loops', () => {
    expect(breadcrumbModel(new TreeStore(), 'd1')).toEqual([]);
    const s = store();
    s.get(1)!.pidx = 3; // 1 → 3 → 1 ...
    expect(breadcrumbModel(s, 'd3').map((c) => c.id)).toEqual(['d1', 'd3']);
  });
});

describe('report file name', () => {
  it.each([
    ['/home/u/Documents/Orvane-Report-1.html', 'Orvane-Report-1.html'],
    ['C:\\Users\\u\\Documents\\r.html', 'r.html'],
    ['r.html', 'r.html'],
    ['', ''],
  ])('%s → %s', (path, want) => {
    expect(fileNameOf(path)).toBe(want);
  });
});

describe('selection button text', () => {
  it('shows a name holding placeholder text as it is', () => {
    expect(selectionText({ item: { name: 'a{s}b.txt', size: 1536 } })).toBe('Selected: a{s}b.txt (1.5 KB)');
  });
});
