// The fake back end of the browser tests: a `window.__ORV_HOST__` injected before the page script
// (`openPage(session, 'index.html', { initScript: fakeHostScript(config) })`), shaped like the real
// host's bridge object. It keeps an in-memory folder tree and answers the page's commands the way
// the back end does:
//   - start_scan: "路径不存在: " + path for an unknown path, else the next epoch and a simulated
//     walk that reveals the tree's folders in creation (breadth-first) order and emits scan_event
//     start, progress (bytes, files, dirs, cur, done_dirs, total_dirs) and done/cancel, and
//     set_paused a pause event (paused) while the scan runs;
//   - list_children: children pages by epoch/idx/cap with the back end's refusal texts, file
//     paging (largest first, "__more__" with the folded count) and files_total;
//   - open_explorer: what the file manager would get ("reveal" an item, else "open" its folder),
//     found like the back end does: by the item's node (epoch, idx, a file's raw name bytes) when
//     the page sends it and it leads to the path text, else by the path text, where among names of
//     one text (bytes that are not UTF-8 shown as U+FFFD) the first in bytewise order is taken;
//     start_scan finds a folder the same way, its text on the fake disk (the trees by path, a path
//     inside one name by name from it). Names with bytes that are not UTF-8 carry them as hex
//     (`raw`) and show in what the fake reports as "\xHH" (`opened`, `roots`);
//   - list_drives, is_smoke_mode, load_user_rules, cancel_scan, set_paused, ...
// Every call (commands, window, opener, process and updater operations, clipboard writes) goes to
// a call log that the test reads through `window.__ORV_FAKE__` (see `FakeControl`).
//
// The test drives it through `window.__ORV_FAKE__`: refuse a command with a text, delay replies,
// step or finish the simulated scan by hand, emit any event, swap trees. Node-side helpers at the
// bottom wrap the usual reads (`fakeCalls`, `fakeCtl`).
//
// `installFakeHost` runs inside the page: it must stay self-contained (no imports, no outer names).
import type { Page } from 'playwright-core';

/** A folder of the fake disk. Files are [name, size]; a reparse folder is listed as a file entry with d true. */
export interface FakeDir {
  /** The name as the page sees it: U+FFFD in place of bytes that are not UTF-8 (see `raw`). */
  name: string;
  /** The name's bytes in hex, for a name that is not UTF-8 (the back end's children pages send them). */
  raw?: string;
  /** [name, size] or [name, size, raw]. */
  files?: Array<[string, number] | [string, number, string]>;
  dirs?: FakeDir[];
  /** Listed as a reparse-point folder entry (d true, s 0, no idx) by its parent; never walked. */
  reparse?: boolean;
  denied?: boolean;
  timedOut?: boolean;
}

export interface FakeDrive {
  letter: string;
  kind: string;
  label: string;
  total: number;
  free: number;
}

export interface FakeHostConfig {
  /** Trees by scan path (matched exactly, then with trailing "\" or "/" removed); a path inside one
   *  is found in it name by name. */
  trees?: Record<string, FakeDir>;
  /** Tree for any other path (its root name becomes the path). Without it an unknown path is refused. */
  anyTree?: FakeDir;
  drives?: FakeDrive[];
  smoke?: boolean;
  userRules?: unknown[];
  version?: string;
  /** Command → refusal text, from the start. */
  refuse?: Record<string, string>;
  /** Command → reply delay in ms. */
  delays?: Record<string, number>;
  /** Scan simulation: progress events every `intervalMs` (default 60); `steps` progress events (default 3)
   *  reveal the folders; then done. `manual` leaves stepping to the test (`scanStep`, `finishScan`). */
  scan?: { intervalMs?: number; steps?: number; manual?: boolean };
  /** "stub" (default): a recording navigator.clipboard.writeText; "fallback": no async clipboard, a
   *  recording document.execCommand('copy'); "native": leave the browser's own. */
  clipboard?: 'stub' | 'fallback' | 'native';
  /** Maximised state reported by currentWindow.isMaximized. */
  maximized?: boolean;
  /** What updater.check offers (null or absent: up to date); see `FakeUpdate`. */
  update?: FakeUpdate | null;
}

/** An update offer of the fake updater and how its download goes. */
export interface FakeUpdate {
  version: string;
  body?: string;
  /** Events handed to the download's listener, one per `stepMs` (default 20 ms). */
  events?: Array<{ event: string; data?: Record<string, number> }>;
  stepMs?: number;
  /** The download rejects with this text after its events. */
  fail?: string;
  /** The check rejects with this text. */
  checkFail?: string;
}

export interface FakeCall {
  cmd: string;
  args: unknown;
  /** performance.now() at the call. */
  at: number;
}

/** What `window.__ORV_FAKE__` offers to the test (through page.evaluate). */
export interface FakeControl {
  calls: FakeCall[];
  /** Texts written to the clipboard (either way). */
  clipboard: string[];
  /** What open_explorer did: "reveal " + the item's real path, or "open " + a folder's. */
  opened: string[];
  /** The real root path of every accepted start_scan. */
  roots: string[];
  /** The epoch of the latest accepted start_scan (0 before). */
  epoch(): number;
  scanning(): boolean;
  refuse(cmd: string, text: string | null): void;
  delay(cmd: string, ms: number | null): void;
  setTree(path: string, dir: FakeDir): void;
  /** One progress step of the running scan (reveals more folders); returns false when none runs. */
  scanStep(): boolean;
  /** Reveals everything and emits done. */
  finishScan(): boolean;
  emit(event: string, payload: unknown): void;
  /** Sets the offer of the next updater checks. */
  setUpdate(update: FakeUpdate | null): void;
  /** Sets the window's maximised state and tells the resize listeners. */
  setMaximized(on: boolean): void;
  /** Calls of one command (or all) since the start. */
  callsOf(cmd: string): FakeCall[];
  clearCalls(): void;
}

export function installFakeHost(cfg: FakeHostConfig): void {
  type Listener = (e: { event: string; payload: unknown }) => void;
  interface Node {
    idx: number;
    parent: number;
    name: string;
    raw?: string;
    dir: FakeDir;
    kids: number[];
    ownBytes: number;
    ownFiles: number;
    ownDirs: number;
  }
  interface Scan {
    epoch: number;
    path: string;
    /** The root's real path. */
    real: string;
    nodes: Node[];
    revealed: number;
    step: number;
    steps: number;
    paused: boolean;
    running: boolean;
    started: number;
    timer: ReturnType<typeof setTimeout> | undefined;
  }
  /** A tree's folders as a walk of `real` (shown as `path`) numbers them. */
  type Walk = Pick<Scan, 'path' | 'real' | 'nodes'>;

  const w = window as unknown as Record<string, unknown>;
  const calls: FakeCall[] = [];
  const clipboard: string[] = [];
  const opened: string[] = [];
  const roots: string[] = [];
  const refusals: Record<string, string> = { ...(cfg.refuse ?? {}) };
  const delays: Record<string, number> = { ...(cfg.delays ?? {}) };
  const trees: Record<string, FakeDir> = { ...(cfg.trees ?? {}) };
  const listeners = new Map<string, Set<Listener>>();
  const scanCfg = cfg.scan ?? {};
  let epoch = 0;
  let scan: Scan | undefined;
  let maximized = cfg.maximized ?? false;
  let update: FakeUpdate | null = cfg.update ?? null;
  const resizeCbs: Array<(e: unknown) => void> = [];

  const log = (cmd: string, args: unknown): void => {
    let copy: unknown = args;
    try {
      copy = args === undefined ? undefined : JSON.parse(JSON.stringify(args));
    } catch {
      /* keep as is */
    }
    calls.push({ cmd, args: copy, at: performance.now() });
  };

  const emit = (event: string, payload: unknown): void => {
    const set = listeners.get(event);
    if (!set) return;
    for (const h of [...set]) {
      try {
        h({ event, payload: JSON.parse(JSON.stringify(payload ?? null)) });
      } catch (e) {
        setTimeout(() => {
          throw e;
        });
      }
    }
  };

  const findTree = (path: string): FakeDir | undefined => {
    if (Object.hasOwn(trees, path)) return trees[path];
    const trimmed = path.replace(/[\\/]+$/, '');
    for (const key of Object.keys(trees)) {
      if (key.replace(/[\\/]+$/, '') === trimmed) return trees[key];
    }
    return undefined;
  };

  // The back end's arena: folders in creation order (breadth-first, as a walk hands out indices
  // level by level on one thread).
  const buildNodes = (path: string, root: FakeDir): Node[] => {
    const nodes: Node[] = [];
    const add = (dir: FakeDir, parent: number, name: string, raw?: string): Node => {
      const files = dir.files ?? [];
      const n: Node = {
        idx: nodes.length, parent, name, raw, dir, kids: [],
        ownBytes: dir.denied ? 0 : files.reduce((a, f) => a + f[1], 0),
        ownFiles: dir.denied ? 0 : files.length,
        ownDirs: dir.denied ? 0 : (dir.dirs ?? []).length,
      };
      nodes.push(n);
      return n;
    };
    add(root, -1, path);
    for (let i = 0; i < nodes.length; i++) {
      const n = nodes[i];
      if (n.dir.denied) continue;
      for (const d of n.dir.dirs ?? []) {
        if (d.reparse) continue;
        n.kids.push(add(d, n.idx, d.name, d.raw).idx);
      }
    }
    return nodes;
  };

  // A folder is recorded (done, its figures counted) once the walk has revealed it and listed it:
  // the first `revealed` nodes are listed; their children exist as nodes (done false) as soon as
  // the parent is listed.
  const exists = (s: Scan, idx: number): boolean => idx === 0 || (idx < s.nodes.length && s.nodes[idx].parent < s.revealed);
  const listed = (s: Scan, idx: number): boolean => idx < s.revealed;
  const totals = (s: Scan, idx: number): { s: number; files: number; dirs: number } => {
    let bytes = 0;
    let files = 0;
    let dirs = 0;
    const stack = [idx];
    while (stack.length) {
      const k = stack.pop() as number;
      if (!listed(s, k)) continue;
      const n = s.nodes[k];
      bytes += n.ownBytes;
      files += n.ownFiles;
      dirs += n.ownDirs;
      for (const c of n.kids) stack.push(c);
    }
    return { s: bytes, files, dirs };
  };
  const pathOf = (s: Scan, idx: number): string => {
    const names: string[] = [];
    for (let k = idx; k !== -1; k = s.nodes[k].parent) names.push(s.nodes[k].name);
    names.reverse();
    const sep = /^[A-Za-z]:/.test(names[0]) || names[0].startsWith('\\\\') ? '\\' : '/';
    let text = names[0];
    for (let i = 1; i < names.length; i++) text = (text !== '' && text.endsWith(sep) ? text : text + sep) + names[i];
    return text;
  };
  const sepOf = (s: Walk): string => (/^[A-Za-z]:/.test(s.path) || s.path.startsWith('\\\\') ? '\\' : '/');
  const joinName = (base: string, name: string, sep: string): string => (base !== '' && base.endsWith(sep) ? base : base + sep) + name;
  // A name as the fake reports it: printable ASCII as it is, every other byte of a raw name as \xHH.
  const realName = (name: string, raw?: string): string => {
    if (raw === undefined) return name;
    let out = '';
    for (let i = 0; i + 1 < raw.length; i += 2) {
      const b = parseInt(raw.slice(i, i + 2), 16);
      out += b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : `\\x${raw.slice(i, i + 2)}`;
    }
    return out;
  };
  const realPathOf = (s: Walk, idx: number): string => {
    const names: string[] = [];
    for (let k = idx; k > 0; k = s.nodes[k].parent) names.push(realName(s.nodes[k].name, s.nodes[k].raw));
    names.reverse();
    return names.reduce((text, n) => joinName(text, n, sepOf(s)), s.real);
  };
  // The name's bytes in hex: bytewise order is the order of these texts.
  const hexOf = (name: string, raw?: string): string =>
    raw ?? Array.from(new TextEncoder().encode(name), (b) => b.toString(16).padStart(2, '0')).join('');
  // The text the back end sends for a raw name: U+FFFD for each bad sequence.
  const textOfRaw = (raw: string): string | undefined => {
    if (raw === '' || raw.length % 2 !== 0 || !/^[0-9a-fA-F]*$/.test(raw)) return undefined;
    const bytes = new Uint8Array(raw.length / 2);
    for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(raw.slice(2 * i, 2 * i + 2), 16);
    return new TextDecoder('utf-8').decode(bytes);
  };
  interface Entry {
    name: string;
    raw?: string;
    /** A folder node of the scan, for a walked folder. */
    node?: number;
  }
  // What folder `idx` lists: its walked subfolders, then its files and reparse folders.
  const entriesOf = (s: Walk, idx: number): Entry[] => {
    const n = s.nodes[idx];
    const out: Entry[] = n.kids.map((k) => ({ name: s.nodes[k].name, raw: s.nodes[k].raw, node: k }));
    for (const f of n.dir.files ?? []) out.push({ name: f[0], raw: f[2] });
    for (const d of n.dir.dirs ?? []) if (d.reparse) out.push({ name: d.name, raw: d.raw });
    return out;
  };
  interface Found {
    /** The real path of the item, when it exists. */
    item?: string;
    node?: number;
    /** The real path of the folder that would hold it. */
    folder?: string;
  }
  // The item a path text names in a walked tree (the current scan's, or one of the fake disk): one
  // component at a time, and among entries of the same text the first in bytewise order.
  const byText = (s: Walk, path: string): Found => {
    const sep = sepOf(s);
    if (path === s.path) return { item: s.real, node: 0 };
    const base = s.path.endsWith(sep) ? s.path : s.path + sep;
    if (!path.startsWith(base)) return {};
    const parts = path.slice(base.length).split(sep).filter((p) => p !== '');
    let idx = 0;
    for (let i = 0; i < parts.length; i++) {
      const match = entriesOf(s, idx).filter((e) => e.name === parts[i]).sort((a, b) => (hexOf(a.name, a.raw) < hexOf(b.name, b.raw) ? -1 : 1))[0];
      const last = i === parts.length - 1;
      if (!match) return last ? { folder: realPathOf(s, idx) } : {};
      if (last) return { item: joinName(realPathOf(s, idx), realName(match.name, match.raw), sep), node: match.node };
      if (match.node === undefined) return {};
      idx = match.node;
    }
    return {};
  };
  // The folder a path text names on the fake disk, as the back end finds it there: a tree by its
  // own path, else inside the tree of the longest path that holds it, name by name (byText); any
  // other path is `anyTree`'s.
  const onDisk = (path: string): { dir: FakeDir; real: string } | undefined => {
    const own = findTree(path);
    if (own) return { dir: own, real: path };
    let holder: string | undefined;
    let holderLen = -1;
    for (const key of Object.keys(trees)) {
      const base = key.replace(/[\\/]+$/, '');
      if (base.length > holderLen && (path.startsWith(`${base}/`) || path.startsWith(`${base}\\`))) {
        holder = key;
        holderLen = base.length;
      }
    }
    if (holder !== undefined) {
      const walk: Walk = { path: holder, real: holder, nodes: buildNodes(holder, trees[holder]) };
      const found = byText(walk, path);
      if (found.item !== undefined && found.node !== undefined) return { dir: walk.nodes[found.node].dir, real: found.item };
    }
    return cfg.anyTree ? { dir: cfg.anyTree, real: path } : undefined;
  };
  const optionalUint = (cmd: string, a: Record<string, unknown>, key: string): number | undefined => {
    const v = a[key];
    if (v === undefined || v === null) return undefined;
    if (typeof v !== 'number' || !Number.isInteger(v) || v < 0) throw `invalid args \`${key}\` for command \`${cmd}\`: invalid type`;
    return v;
  };
  // The item of the page's reference (epoch, idx, raw), taken only when it leads to the path text.
  const byRef = (cmd: string, a: Record<string, unknown>): Found | undefined => {
    const epoch = optionalUint(cmd, a, 'epoch');
    const idx = optionalUint(cmd, a, 'idx');
    const raw = a.raw;
    if (raw !== undefined && raw !== null && typeof raw !== 'string') throw `invalid args \`raw\` for command \`${cmd}\`: invalid type`;
    const s = scan;
    if (!s || epoch === undefined || idx === undefined || epoch !== s.epoch || !exists(s, idx)) return undefined;
    const path = a.path as string;
    const sep = sepOf(s);
    const folderText = pathOf(s, idx);
    if (typeof raw !== 'string' && path === folderText) return { item: realPathOf(s, idx), node: idx };
    const name = typeof raw === 'string' ? textOfRaw(raw) : path.slice(path.lastIndexOf(sep) + 1);
    if (name === undefined || name === '' || name.includes(sep) || joinName(folderText, name, sep) !== path) return undefined;
    const rawName = typeof raw === 'string' ? raw : undefined;
    const match = entriesOf(s, idx).find((e) => e.name === name && e.raw === rawName);
    const folder = realPathOf(s, idx);
    return match ? { item: joinName(folder, realName(name, rawName), sep), node: match.node } : { folder };
  };

  const counters = (s: Scan) => {
    const t = totals(s, 0);
    let total = 0;
    for (let i = 0; i < s.nodes.length; i++) if (exists(s, i)) total++;
    return { bytes: t.s, files: t.files, dirs: t.dirs + Math.min(s.revealed, s.nodes.length), done_dirs: Math.min(s.revealed, s.nodes.length), total_dirs: total };
  };

  const progressEvent = (s: Scan) => {
    const c = counters(s);
    const cur = s.revealed > 0 ? pathOf(s, Math.min(s.revealed, s.nodes.length) - 1) : '';
    return { bytes: c.bytes, cur, dirs: c.dirs, done_dirs: c.done_dirs, epoch: s.epoch, files: c.files, t: 'progress', total_dirs: c.total_dirs };
  };
  const finalEvent = (s: Scan, cancelled: boolean) => {
    const c = counters(s);
    return { bytes: c.bytes, dirs: c.dirs, elapsed_ms: Math.round(performance.now() - s.started), epoch: s.epoch, files: c.files, t: cancelled ? 'cancel' : 'done' };
  };

  const stopTimer = (s: Scan) => {
    if (s.timer !== undefined) clearTimeout(s.timer);
    s.timer = undefined;
  };
  const step = (s: Scan): boolean => {
    if (!s.running) return false;
    s.step++;
    s.revealed = Math.min(s.nodes.length, Math.ceil((s.nodes.length * s.step) / s.steps));
    emit('scan_event', progressEvent(s));
    return true;
  };
  const finish = (s: Scan, cancelled: boolean): boolean => {
    if (!s.running) return false;
    stopTimer(s);
    if (!cancelled) s.revealed = s.nodes.length;
    s.running = false;
    emit('scan_event', finalEvent(s, cancelled));
    return true;
  };
  const arm = (s: Scan) => {
    if (scanCfg.manual || !s.running) return;
    s.timer = setTimeout(() => {
      s.timer = undefined;
      if (!s.running) return;
      if (s.paused) {
        arm(s);
        return;
      }
      if (s.step < s.steps) {
        step(s);
        arm(s);
      } else {
        finish(s, false);
      }
    }, scanCfg.intervalMs ?? 60);
  };

  const clampCap = (cap: unknown): number => {
    if (cap === undefined || cap === null) return 5000;
    return Math.min(50000, Math.max(100, Number(cap)));
  };

  const listChildren = (args: Record<string, unknown>): unknown => {
    if (!scan) throw '尚无扫描树（未开始扫描）';
    const e = Number(args.epoch);
    if (e !== scan.epoch) throw `代次不匹配: 请求 ${e} 当前 ${scan.epoch}`;
    const idx = Number(args.idx);
    let count = 0;
    for (let i = 0; i < scan.nodes.length; i++) if (exists(scan, i)) count++;
    if (!(idx >= 0) || !exists(scan, idx)) throw `idx 越界: ${idx} (共 ${count} 节点)`;
    const node = scan.nodes[idx];
    const items: Array<Record<string, unknown>> = [];
    if (listed(scan, idx)) {
      for (const k of node.kids) {
        const kid = scan.nodes[k];
        const t = totals(scan, k);
        const entry: Record<string, unknown> = { n: kid.name, d: true, s: t.s, idx: k, files: t.files, dirs: t.dirs };
        if (listed(scan, k) && kid.dir.denied) entry.denied = true;
        if (listed(scan, k) && kid.dir.timedOut) entry.timed_out = true;
        entry.done = listed(scan, k);
        if (kid.raw !== undefined) entry.raw = kid.raw;
        items.push(entry);
      }
    }
    // Files come from a fresh listing of the folder, whatever the walk has reached.
    const listing: Array<{ n: string; d: boolean; s: number; raw?: string }> = [];
    if (!node.dir.denied) {
      for (const f of node.dir.files ?? []) listing.push(f[2] === undefined ? { n: f[0], d: false, s: f[1] } : { n: f[0], d: false, s: f[1], raw: f[2] });
      for (const d of node.dir.dirs ?? []) if (d.reparse) listing.push(d.raw === undefined ? { n: d.name, d: true, s: 0 } : { n: d.name, d: true, s: 0, raw: d.raw });
    }
    const limit = clampCap(args.cap);
    if (listing.length <= limit) {
      for (const f of listing) items.push({ ...f });
    } else {
      const sorted = listing.map((f, i) => ({ f, i })).sort((a, b) => b.f.s - a.f.s || a.i - b.i);
      let restBytes = 0;
      for (let i = 0; i < sorted.length; i++) {
        if (i < limit) items.push({ ...sorted[i].f });
        else restBytes += sorted[i].f.s;
      }
      items.push({ n: '__more__', d: false, s: restBytes, files: sorted.length - limit });
    }
    const t = totals(scan, idx);
    return {
      epoch: scan.epoch, idx, path: pathOf(scan, idx), s: t.s, files: t.files, dirs: t.dirs,
      done: listed(scan, idx), denied: listed(scan, idx) && !!node.dir.denied,
      timed_out: listed(scan, idx) && !!node.dir.timedOut, items, files_total: listing.length,
    };
  };

  const startScan = (args: Record<string, unknown>): unknown => {
    if (typeof args.path !== 'string') throw 'invalid args `path` for command `start_scan`: invalid type';
    const ref = byRef('start_scan', args);
    const path = args.path;
    // A folder of the tree on screen by its node ("Rescan this folder"), else by its text on disk.
    const folder = ref?.item !== undefined && ref.node !== undefined && scan ? { dir: scan.nodes[ref.node].dir, real: ref.item } : onDisk(path);
    if (scan && scan.running) finish(scan, true);
    if (!folder) throw `路径不存在: ${path}`;
    epoch++;
    const display = /^[A-Za-z]:$/.test(path) ? `${path}\\` : path;
    roots.push(folder.real);
    const s: Scan = {
      epoch, path: display, real: folder.real, nodes: buildNodes(path, folder.dir), revealed: 0, step: 0,
      steps: Math.max(1, scanCfg.steps ?? 3), paused: false, running: true, started: performance.now(), timer: undefined,
    };
    scan = s;
    // The start event goes out before the command answers, like the back end's.
    emit('scan_event', { epoch: s.epoch, path: s.path, t: 'start' });
    arm(s);
    return null;
  };

  const commands: Record<string, (args: Record<string, unknown>) => unknown> = {
    start_scan: startScan,
    cancel_scan: () => {
      if (scan && scan.running) {
        const s = scan;
        setTimeout(() => finish(s, true), 0);
      }
      return null;
    },
    set_paused: (a) => {
      if (typeof a.paused !== 'boolean') throw 'invalid args `paused` for command `set_paused`: invalid type';
      if (scan) {
        scan.paused = a.paused;
        // Like the back end: the pages hear the pause of the scan that is still going.
        if (scan.running) emit('scan_event', { epoch: scan.epoch, paused: a.paused, t: 'pause' });
      }
      return null;
    },
    is_scanning: () => !!scan,
    scan_heartbeat: () => null,
    smoke_done: () => null,
    list_children: listChildren,
    export_scan_report: (a) => {
      if (!scan) throw '尚无扫描树（未开始扫描）';
      if (Number(a.epoch) !== scan.epoch) throw `代次不匹配: 请求 ${Number(a.epoch)} 当前 ${scan.epoch}`;
      return '/home/user/Documents/Orvane-Report-20260101-120000.html';
    },
    list_drives: () => JSON.parse(JSON.stringify(cfg.drives ?? [])),
    open_explorer: (a) => {
      if (typeof a.path !== 'string') throw 'invalid args `path` for command `open_explorer`: invalid type';
      const path = a.path;
      const ref = byRef('open_explorer', a);
      const found = ref ?? (scan ? byText(scan, path) : {});
      if (found.item !== undefined) opened.push(`reveal ${found.item}`);
      else if (found.folder !== undefined) opened.push(`open ${found.folder}`);
      else if (path !== '') opened.push(`reveal ${path}`); // not on the fake disk: taken as it is
      return null;
    },
    open_log_dir: () => true,
    load_user_rules: () => JSON.parse(JSON.stringify(cfg.userRules ?? [])),
    debug_log: () => null,
    is_smoke_mode: () => !!cfg.smoke,
    tray_menu_action: () => null,
    resize_tray_menu: () => null,
  };

  // Settles like the host: the command's result, or a refusal with the error text (a string).
  const settle = <T>(name: string, run: () => T): Promise<T> => {
    const ms = delays[name] ?? 0;
    return new Promise<T>((resolve, reject) => {
      const go = () => {
        if (Object.hasOwn(refusals, name)) {
          reject(refusals[name]);
          return;
        }
        try {
          resolve(run());
        } catch (e) {
          reject(typeof e === 'string' ? e : String(e));
        }
      };
      if (ms > 0) setTimeout(go, ms);
      else queueMicrotask(go);
    });
  };

  const invoke = (cmd: string, args?: Record<string, unknown>): Promise<unknown> => {
    log(cmd, args);
    const fn = Object.hasOwn(commands, cmd) ? commands[cmd] : undefined;
    if (!fn) return settle(cmd, () => {
      throw `Command ${cmd} not found`;
    });
    return settle(cmd, () => fn(args ?? {}));
  };

  const op = (name: string, result: () => unknown = () => undefined) => (...args: unknown[]) => {
    log(name, args);
    return settle(name, result);
  };

  w.__ORV_HOST__ = {
    invoke,
    listen(event: string, handler: Listener): Promise<() => void> {
      log('listen', { event });
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const s = set;
      const h: Listener = (e) => handler(e);
      s.add(h);
      return Promise.resolve(() => {
        s.delete(h);
      });
    },
    currentWindow: {
      minimize: op('window.minimize'),
      toggleMaximize: op('window.toggleMaximize', () => {
        maximized = !maximized;
        for (const cb of resizeCbs) cb({});
      }),
      isMaximized: op('window.isMaximized', () => maximized),
      onResized(cb: (e: unknown) => void) {
        log('window.onResized', []);
        resizeCbs.push(cb);
        return Promise.resolve(() => {
          const i = resizeCbs.indexOf(cb);
          if (i >= 0) resizeCbs.splice(i, 1);
        });
      },
      close: op('window.close'),
      startDragging: op('window.startDragging'),
      hide: op('window.hide'),
    },
    app: { getVersion: op('app.getVersion', () => cfg.version ?? '0.9.8') },
    opener: { openUrl: op('opener.openUrl') },
    process: { exit: op('process.exit'), relaunch: op('process.relaunch') },
    updater: {
      check: (...args: unknown[]) => {
        log('updater.check', args);
        const u = update;
        if (u && u.checkFail) return settle('updater.check', () => {
          throw u.checkFail;
        });
        return settle('updater.check', () => (u ? { version: u.version, body: u.body } : null));
      },
      downloadAndInstall: (onEvent: (e: unknown) => void) => {
        log('updater.downloadAndInstall', []);
        const u = update;
        return new Promise((resolve, reject) => {
          const events = u?.events ?? [];
          let i = 0;
          const next = () => {
            if (i < events.length) {
              onEvent(JSON.parse(JSON.stringify(events[i++])));
              setTimeout(next, u?.stepMs ?? 20);
            } else if (!u) reject('no update');
            else if (u.fail) reject(u.fail);
            else resolve(null);
          };
          setTimeout(next, u?.stepMs ?? 20);
        });
      },
    },
  };

  // Clipboard: the page origin of the tests is not a secure one, so the async clipboard would be
  // missing; the stub records what is written.
  const mode = cfg.clipboard ?? 'stub';
  if (mode === 'stub') {
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: {
        writeText(text: string) {
          log('clipboard.writeText', [text]);
          clipboard.push(String(text));
          return Promise.resolve();
        },
      },
    });
  } else if (mode === 'fallback') {
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: undefined });
    const original = document.execCommand.bind(document);
    document.execCommand = ((command: string, ui?: boolean, value?: string) => {
      if (command === 'copy') {
        const el = document.activeElement as HTMLTextAreaElement | null;
        const text = el && typeof el.value === 'string' ? el.value.slice(el.selectionStart ?? 0, el.selectionEnd ?? el.value.length) : String(getSelection() ?? '');
        log('clipboard.execCommand', [text]);
        clipboard.push(text);
        return true;
      }
      return original(command, ui, value);
    }) as typeof document.execCommand;
  }

  const control: FakeControl = {
    calls,
    clipboard,
    opened,
    roots,
    epoch: () => epoch,
    scanning: () => !!scan && scan.running,
    refuse(cmd, text) {
      if (text === null) delete refusals[cmd];
      else refusals[cmd] = text;
    },
    delay(cmd, ms) {
      if (ms === null) delete delays[cmd];
      else delays[cmd] = ms;
    },
    setTree(path, dir) {
      trees[path] = dir;
    },
    setUpdate(u) {
      update = u;
    },
    setMaximized(on) {
      maximized = on;
      for (const cb of [...resizeCbs]) cb({});
    },
    scanStep: () => (scan ? step(scan) : false),
    finishScan: () => (scan ? finish(scan, false) : false),
    emit,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
    clearCalls() {
      calls.length = 0;
    },
  };
  w.__ORV_FAKE__ = control;
}

/** The init script for `openPage(..., { initScript })`: the fake host with this configuration. */
export function fakeHostScript(config: FakeHostConfig = {}): string {
  return `(${installFakeHost.toString()})(${JSON.stringify(config)});`;
}

/** Calls of one command (or of all) so far, read from the page. */
export async function fakeCalls(page: Page, cmd?: string): Promise<FakeCall[]> {
  return page.evaluate((c) => {
    const ctl = (window as unknown as { __ORV_FAKE__: FakeControl }).__ORV_FAKE__;
    return c === undefined ? ctl.calls.slice() : ctl.callsOf(c);
  }, cmd);
}

/** Runs `fn(control, arg)` in the page and returns its (serialisable) result. */
export async function fakeCtl<A, R>(page: Page, fn: (ctl: FakeControl, arg: A) => R, arg: A): Promise<R> {
  return page.evaluate(
    ({ src, a }) => {
      const ctl = (window as unknown as { __ORV_FAKE__: FakeControl }).__ORV_FAKE__;
      // eslint-disable-next-line no-new-func
      return (new Function('ctl', 'a', `return (${src})(ctl, a);`) as (c: FakeControl, x: unknown) => R)(ctl, a);
    },
    { src: fn.toString(), a: arg as unknown },
  );
}

/** Builds a FakeDir from a compact literal: folders are objects, files are numbers (their size). */
export function fakeTree(name: string, layout: FakeLayout): FakeDir {
  const dir: FakeDir = { name, files: [], dirs: [] };
  for (const [key, value] of Object.entries(layout)) {
    if (typeof value === 'number') dir.files!.push([key, value]);
    else dir.dirs!.push(fakeTree(key, value));
  }
  return dir;
}

export interface FakeLayout {
  [name: string]: number | FakeLayout;
}
