// The node store: the folders the page has seen, fed one children page at a time, with tile ids,
// full paths, and a bound on its size that keeps only the chains of the expanded folders.
import { appendName, pathSep, type Sep } from './paths';

/** Parent index of the root and of a node whose parent is not known yet. */
export const NO_PARENT = -1;
export const MAX_NODES = 100_000;

/** One entry of a children page as the back end sends it. */
export interface PageItem {
  n: string;
  d: boolean;
  s: number;
  idx?: number;
  files?: number;
  dirs?: number;
  denied?: boolean;
  timed_out?: boolean;
  done?: boolean;
  /** The name's bytes in hex, only for a name that is not UTF-8 (`n` then shows U+FFFD for them). */
  raw?: string;
}

/** The reply of list_children. */
export interface ChildrenPage {
  epoch?: number;
  idx: number;
  path: string;
  s: number;
  files: number;
  dirs: number;
  done: boolean;
  denied: boolean;
  timed_out: boolean;
  items: PageItem[];
  files_total?: number;
}

/** One item of a folder as the store keeps it; a key the page item lacks stays absent. */
export interface ChildEntry {
  n: string;
  d: boolean;
  s: number;
  idx?: number;
  files?: number;
  dirs?: number;
  denied?: boolean;
  timedOut?: boolean;
  done?: boolean;
  raw?: string;
}

export interface StoreNode {
  idx: number;
  pidx: number;
  name: string;
  size: number;
  files: number;
  dirs: number;
  loaded: boolean;
  children: ChildEntry[];
  denied: boolean;
  timedOut: boolean;
  done: boolean;
}

/** Folder id: "d" and the node index. */
export function dirId(idx: number): string {
  return `d${idx}`;
}

/** The index of a folder id ("d12" → 12); every other id (files, special tiles, "d-1") → NO_PARENT. */
export function idxOfId(id: string): number {
  return /^d[0-9]+$/.test(id) ? Number(id.slice(1)) : NO_PARENT;
}

/**
 * File id: the folder's id, ":f:" and the file name. Two files of one folder can reach the page
 * under one name (names that are not UTF-8 differ only in the bytes shown as U+FFFD); the n-th
 * of them (n from 2) is told apart as ":f" + n + ":", which no other file id can take.
 */
export function fileId(folderId: string, name: string, nth = 1): string {
  return nth > 1 ? `${folderId}:f${nth}:${name}` : `${folderId}:f:${name}`;
}

/** What the page shows for bytes of a name that are not UTF-8. */
export const REPLACEMENT_CHAR = '\uFFFD';

/** The name under which a children page folds the files beyond its limit. */
export const MORE_NAME = '__more__';

/**
 * The folded remaining-files entry of a page. A file may well be called "__more__"; what no file
 * entry carries is a file count, which the back end gives the folded entry alone.
 */
export function isFoldedEntry(e: { n: string; d: boolean; files?: number }): boolean {
  return !e.d && e.n === MORE_NAME && e.files !== undefined;
}

/** Id of a folder's folded entry: no file id (folder id, ":f:", name) can take this form. */
export function foldedId(folderId: string): string {
  return `${folderId}:more`;
}

function toEntry(item: PageItem): ChildEntry {
  const e: ChildEntry = { n: item.n, d: item.d, s: item.s };
  if ('idx' in item) e.idx = item.idx;
  if ('files' in item) e.files = item.files;
  if ('dirs' in item) e.dirs = item.dirs;
  if ('denied' in item) e.denied = item.denied;
  if ('timed_out' in item) e.timedOut = item.timed_out;
  if ('done' in item) e.done = item.done;
  if (typeof item.raw === 'string') e.raw = item.raw;
  return e;
}

function lastComponent(path: string): string {
  const cut = Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/'));
  const name = path.slice(cut + 1);
  return name === '' ? path : name;
}

export interface TreeStoreOptions {
  /** Above this many nodes an attach evicts (default MAX_NODES). */
  maxNodes?: number;
}

export class TreeStore {
  readonly nodes = new Map<number, StoreNode>();
  rootIdx: number | undefined = undefined;
  keepIdx = new Set<number>();
  readonly maxNodes: number;

  constructor(options: TreeStoreOptions = {}) {
    this.maxNodes = options.maxNodes ?? MAX_NODES;
  }

  /** Starts a scan view: drops everything and makes the root, named by the scan path as given. */
  reset(path: string): StoreNode {
    this.nodes.clear();
    this.keepIdx = new Set([0]);
    const root: StoreNode = {
      idx: 0, pidx: NO_PARENT, name: path, size: 0, files: 0, dirs: 0,
      loaded: false, children: [], denied: false, timedOut: false, done: false,
    };
    this.nodes.set(0, root);
    this.rootIdx = 0;
    return root;
  }

  get(idx: number | undefined | null): StoreNode | undefined {
    return idx === undefined || idx === null ? undefined : this.nodes.get(idx);
  }

  /** Merges one children page and returns the page's node. */
  attach(page: ChildrenPage): StoreNode {
    let node = this.nodes.get(page.idx);
    if (!node) {
      node = {
        idx: page.idx, pidx: NO_PARENT, name: lastComponent(page.path),
        size: page.s, files: page.files, dirs: page.dirs, loaded: false, children: [],
        denied: page.denied, timedOut: page.timed_out, done: page.done,
      };
      this.nodes.set(page.idx, node);
    }
    node.size = page.s;
    node.files = page.files;
    node.dirs = page.dirs;
    node.denied = page.denied;
    node.timedOut = page.timed_out;
    node.done = page.done;
    node.loaded = true;
    node.children = page.items.map(toEntry);

    for (const item of page.items) {
      if (!item.d || item.idx === undefined || item.idx === this.rootIdx) continue;
      const known = this.nodes.get(item.idx);
      if (known) {
        if (known.pidx === NO_PARENT && item.idx !== 0) known.pidx = page.idx;
        continue;
      }
      this.nodes.set(item.idx, {
        idx: item.idx, pidx: page.idx, name: item.n, size: item.s,
        files: item.files ?? 0, dirs: item.dirs ?? 0, loaded: false, children: [],
        denied: item.denied ?? false, timedOut: item.timed_out ?? false, done: item.done ?? false,
      });
    }

    // A folder fetched by its own page (after an eviction dropped it, or before its parent's page
    // came) does not know its parent; a loaded folder that lists it does. Without this the folder
    // is not below the expanded chain and expanding it collapses the whole drill.
    if (node.pidx === NO_PARENT && node.idx !== 0 && node.idx !== this.rootIdx) {
      const parent = this.findListingParent(node.idx);
      if (parent !== undefined) node.pidx = parent;
    }

    this.evict();
    return node;
  }

  private findListingParent(idx: number): number | undefined {
    for (const candidate of this.nodes.values()) {
      if (!candidate.loaded || candidate.idx === idx) continue;
      for (const e of candidate.children) {
        if (e.d && e.idx === idx) return candidate.idx;
      }
    }
    return undefined;
  }

  /** Above the limit, keeps only the kept folders and their ancestors. */
  evict(): void {
    if (this.nodes.size <= this.maxNodes) return;
    const keep = new Set<number>();
    for (const start of this.keepIdx) {
      let k = start;
      while (k !== NO_PARENT && !keep.has(k)) {
        keep.add(k);
        const node = this.nodes.get(k);
        if (!node) break;
        k = node.pidx;
      }
    }
    for (const idx of [...this.nodes.keys()]) {
      if (!keep.has(idx)) this.nodes.delete(idx);
    }
  }

  /** True when a is b or one of b's known ancestors. */
  isAncestorOrSelf(a: number, b: number): boolean {
    let k: number | undefined = b;
    const seen = new Set<number>();
    while (k !== undefined && k !== NO_PARENT && !seen.has(k)) {
      if (k === a) return true;
      seen.add(k);
      const node = this.nodes.get(k);
      if (!node) return false;
      k = node.pidx;
    }
    return false;
  }

  /** The separator of this scan's paths: "\" under a drive or network root, "/" otherwise. */
  sep(topName?: string): Sep {
    const root = this.rootIdx === undefined ? undefined : this.nodes.get(this.rootIdx);
    return pathSep(root ? root.name : (topName ?? ''));
  }

  /** Full path: the names from the highest known ancestor down, joined like the back end's path_of. */
  pathOf(node: StoreNode): string {
    const names: string[] = [node.name];
    const seen = new Set<number>([node.idx]);
    let cur = node;
    while (cur.pidx !== NO_PARENT && !seen.has(cur.pidx)) {
      const parent = this.nodes.get(cur.pidx);
      if (!parent) break;
      names.push(parent.name);
      seen.add(parent.idx);
      cur = parent;
    }
    names.reverse();
    const sep = this.sep(names[0]);
    let text = names[0];
    for (let i = 1; i < names.length; i++) text = appendName(text, names[i], sep);
    return text;
  }
}
