// The page's half of the road of one scan: ask for a scan, follow the scan_event stream of one
// epoch, keep the node store fed with children pages while the scan runs, compute the progress
// percent, beat the heartbeat, answer the smoke test, and show a demonstration tree when the page
// runs without the host. A plain class: the command call, the clock and the timers come in from
// outside, so the whole flow runs in a unit test.
import { errorText } from './bridge';
import type { ChildrenPage, TreeStore } from './store';
import { idxOfId } from './store';

/** The part of the treemap renderer that the flow drives. */
export interface FlowRenderer {
  readonly store: TreeStore;
  readonly expanded: ReadonlySet<string>;
  /** Selected and hovered tile ids; they name nodes of one scan's tree. */
  selectedId?: string;
  hoverId?: string;
  resetExpansion(): void;
  /** Back to the whole map: zoom 1, no pan. */
  resetView(): void;
  setDriveInfo(used: number, free: number): void;
  setUserRules(rules: readonly unknown[]): void;
  dataChanged(): void;
}

/** One drive of list_drives. `letter` is "C:" on Windows, the mount point on Linux. */
export interface DriveInfo {
  letter: string;
  kind: string;
  label: string;
  total: number;
  free: number;
}

/** The scan_event payload. */
export interface ScanEvent {
  t: string;
  epoch: number;
  path?: string;
  bytes?: number;
  files?: number;
  dirs?: number;
  cur?: string;
  done_dirs?: number;
  total_dirs?: number;
  elapsed_ms?: number;
  /** "pause": whether the scan is paused now. */
  paused?: boolean;
}

export interface Status {
  key: string;
  params?: Record<string, unknown>;
}

/** Expand/collapse record of the back/forward history. */
export interface HistoryOp {
  t: 'expand' | 'collapse';
  id: string;
}

/** A press on the canvas until its release: the last point and whether it became a pan. */
export interface DragState {
  lastX: number;
  lastY: number;
  active: boolean;
}

export type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

/**
 * A tile's item as the back end knows it, sent beside its path text: names that are not UTF-8 show
 * U+FFFD for their bad bytes, so two entries can share one path text. `epoch` is the scan the tile
 * belongs to, `idx` a folder node of it (the folder itself, or the folder that lists a file) and
 * `raw` a file name's bytes as its children page gave them.
 */
export interface ItemRef {
  epoch: number;
  idx: number;
  raw?: string;
}

export interface Timers {
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

/** What the views do when the flow changes them. */
export interface FlowView {
  /** Something the views show changed: render again. */
  render(): void;
  hideWelcome(): void;
  setAddress(path: string): void;
}

export interface ScanFlowOptions {
  invoke: Invoke;
  hasHost: boolean;
  /** The page's monotonic clock in ms. */
  now: () => number;
  view: FlowView;
  /** Script heap figures when the web view reports them. */
  heap?: () => { used: number; limit: number } | undefined;
}

/** Least time between two progress events that are taken, in ms. */
export const PROGRESS_GATE_MS = 450;
export const REFRESH_MS = 2000;
export const HEARTBEAT_MS = 2000;
export const HEAP_LOG_MS = 5000;
/** Most file entries one children page asks for. */
export const PAGE_CAP = 5000;
const ELLIPSIS = '\u2026';

/** Error texts of start_scan → the status key that shows them. First matching row wins. */
const START_ERRORS: readonly [string, string][] = [['路径不存在', 'err.scanStart']];

/** True for a path that starts with a drive letter and a colon. */
export function isDrivePath(path: string): boolean {
  return /^[A-Za-z]:/.test(path);
}

/**
 * The drive that holds `path`: by drive letter (any case) for "X:" paths, else the drive whose
 * mount point is the longest prefix of the path that ends on a component boundary.
 */
export function driveOf(path: string, drives: readonly DriveInfo[]): DriveInfo | undefined {
  if (isDrivePath(path)) {
    const want = path.slice(0, 2).toUpperCase();
    return drives.find((d) => typeof d.letter === 'string' && d.letter.toUpperCase() === want);
  }
  let best: DriveInfo | undefined;
  let bestLen = -1;
  for (const d of drives) {
    const m = d.letter;
    if (typeof m !== 'string' || m === '' || isDrivePath(m)) continue;
    const mount = m.length > 1 && m.endsWith('/') ? m.slice(0, -1) : m;
    const inside = mount === '/' ? path.startsWith('/') : path === mount || path.startsWith(mount + '/');
    if (inside && mount.length > bestLen) {
      best = d;
      bestLen = mount.length;
    }
  }
  return best;
}

/** The path a drive card scans: "C:" gets a backslash, a mount point is used as it is. */
export function drivePickPath(letter: string): string {
  return letter.endsWith(':') ? letter + '\\' : letter;
}

/** The progress percent: never below the last one shown, at most 100. */
export function progressPercent(opts: {
  elapsedMs: number;
  bytes: number;
  driveUsed: number;
  doneDirs: number;
  totalDirs: number;
  lastShown: number;
}): number {
  const timePart = Math.min(20, (opts.elapsedMs / 30000) * 20);
  const bytesPart = opts.driveUsed > 0 ? (opts.bytes / opts.driveUsed) * 100 : 0;
  const dirsPart = opts.totalDirs > 0 ? (opts.doneDirs / opts.totalDirs) * 100 : 0;
  const v = Math.max(timePart, Math.min(bytesPart, dirsPart), opts.lastShown);
  return Math.min(100, Math.floor(v + 0.5));
}

function num(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

export class ScanFlow {
  // The flow record.
  scanning = false;
  paused = false;
  opUndo: HistoryOp[] = [];
  opRedo: HistoryOp[] = [];
  scanEpoch = 0;
  curEpoch = 0;
  driveUsedBytes = 0;
  scanStartAt = 0;
  lastShownPct = 0;
  lastProgUpdate = 0;
  dbgCount = 0;
  smoke = false;
  status: Status = { key: 'status.ready' };
  selected: unknown = null;
  suppressNextClick = false;
  dragState: DragState | null = null;
  pct = 0;
  progressDone = false;
  progressText = '0%';

  /** Epoch whose "cancel" leaves the status as it is (see startScan). */
  private keepStatusOnCancelOf = 0;
  /** The path text a scan's "start" put in the address box, and that scan's epoch. */
  private addressOf: { text: string; epoch: number } | undefined;

  /** The drive list of the last successful list_drives. */
  drives: DriveInfo[] = [];
  renderer: FlowRenderer | undefined;

  private readonly invoke: Invoke;
  private readonly hasHost: boolean;
  private readonly now: () => number;
  private readonly view: FlowView;
  private readonly heap?: () => { used: number; limit: number } | undefined;

  constructor(opts: ScanFlowOptions) {
    this.invoke = opts.invoke;
    this.hasHost = opts.hasHost;
    this.now = opts.now;
    this.view = opts.view;
    this.heap = opts.heap;
  }

  /** A command whose refusal nobody looks at. */
  private fire(cmd: string, args?: Record<string, unknown>): void {
    try {
      this.invoke(cmd, args).catch(() => {});
    } catch {
      // ignored like a refusal
    }
  }

  setStatus(key: string, params?: Record<string, unknown>): void {
    this.status = params ? { key, params } : { key };
    this.view.render();
  }

  smokeLog(msg: string): void {
    if (!this.smoke) return;
    this.dbgCount++;
    if (this.dbgCount % 500 === 0 || msg.startsWith('start') || msg.startsWith('done')) {
      this.fire('debug_log', { msg: `${this.dbgCount}|${msg}` });
    }
  }

  /** Asks for a scan of a typed or picked path; the view follows when its "start" event comes. */
  async startScan(text: string, item?: ItemRef): Promise<void> {
    // A typed path is trimmed; a tile's path is its folder's own, blanks and all.
    const path = item ? text : text.trim();
    if (path === '') return;
    const wasFollowing = this.scanning;
    if (this.scanning) {
      this.fire('cancel_scan');
      this.scanning = false;
    }
    const previous = this.curEpoch;
    const predicted = ++this.scanEpoch;
    this.curEpoch = predicted;
    try {
      await this.invoke('start_scan', item ? { path, ...item } : { path });
    } catch (e) {
      const err = errorText(e);
      this.fire('debug_log', { msg: `start_scan failed for ${path}: ${err}` });
      // The back end made no scan of the predicted epoch: go back to the one we had, so the tree
      // on screen can still be browsed and exported.
      if (this.curEpoch === predicted) {
        this.curEpoch = previous;
        // The scan this one replaced was cancelled above; its "cancel" event, now of our epoch
        // again, must not cover the error with "Canceled".
        if (wasFollowing) this.keepStatusOnCancelOf = previous;
      }
      if (this.scanEpoch === predicted) this.scanEpoch = predicted - 1;
      const row = START_ERRORS.find(([pattern]) => err.includes(pattern));
      this.setStatus(row ? row[1] : 'err.generic');
    }
  }

  /**
   * Enter in the address box. While the box holds exactly the text the current scan put there, that
   * scan's root goes with it: its text is lossy for a name that is not UTF-8, and trimmed it would
   * lose a name's trailing blank, so by text alone it could name another folder. Any other text is
   * a typed path.
   */
  scanAddress(text: string): Promise<void> {
    const own = this.addressOf;
    if (own && own.text === text && own.epoch === this.curEpoch) return this.startScan(text, { epoch: own.epoch, idx: 0 });
    return this.startScan(text);
  }

  /** The "start" event: a new scan view of `path`. */
  private beginScanView(path: string): void {
    const r = this.renderer!;
    r.store.reset(path);
    // The view of the tree just dropped means nothing for this one: zoomed into it, the new map
    // would show as a few unlabelled blocks with no empty space to double-click back out.
    r.resetView();
    r.resetExpansion();
    // Tile ids hold node indexes of the tree just dropped: the same id names another item of the
    // new tree, so a selection kept across would show and open the wrong thing.
    r.selectedId = undefined;
    r.hoverId = undefined;
    this.selected = null;
    this.opUndo = [];
    this.opRedo = [];
    this.view.hideWelcome();
    this.view.setAddress(path);
    this.addressOf = { text: path, epoch: this.curEpoch };
    this.scanning = true;
    this.paused = false;
    this.view.render();

    this.driveUsedBytes = 0;
    const epoch = this.curEpoch;
    if (this.hasHost) {
      this.invoke('list_drives').then(
        (list) => {
          if (!Array.isArray(list) || this.curEpoch !== epoch) return;
          const d = driveOf(path, list as DriveInfo[]);
          if (!d) return;
          const total = num(d.total);
          const free = num(d.free);
          this.driveUsedBytes = Math.max(0, total - free);
          this.renderer?.setDriveInfo(this.driveUsedBytes, free);
        },
        () => {},
      );
    }

    this.progressDone = false;
    this.pct = 0;
    this.progressText = '0%';
    this.scanStartAt = this.now();
    this.lastShownPct = 0;
    this.setStatus('status.scanning', { p: path });
  }

  onScanEvent(payload: ScanEvent): void {
    const r = this.renderer;
    if (!r || !payload || typeof payload !== 'object') return;
    const epoch = num(payload.epoch);
    const t = payload.t;
    if (epoch !== this.curEpoch) {
      if (!this.scanning && epoch > this.curEpoch && (t === 'progress' || t === 'done')) {
        this.curEpoch = epoch;
        this.scanning = t === 'progress';
        this.scanStartAt = this.now();
        this.fetchPage(0);
        if (t === 'progress') this.setStatus('status.scanning', { p: ELLIPSIS });
        else this.view.render();
      }
      if (t !== 'start') return;
    }
    switch (t) {
      case 'start': {
        this.keepStatusOnCancelOf = 0;
        this.curEpoch = epoch;
        const path = typeof payload.path === 'string' ? payload.path : '';
        this.beginScanView(path);
        this.fetchPage(0);
        this.smokeLog(`start: ${path}`);
        break;
      }
      case 'progress': {
        const now = this.now();
        if (now - this.lastProgUpdate < PROGRESS_GATE_MS) return;
        this.lastProgUpdate = now;
        const pct = progressPercent({
          elapsedMs: now - this.scanStartAt,
          bytes: num(payload.bytes),
          driveUsed: this.driveUsedBytes,
          doneDirs: num(payload.done_dirs),
          totalDirs: num(payload.total_dirs),
          lastShown: this.lastShownPct,
        });
        this.lastShownPct = pct;
        this.pct = pct;
        this.progressText = `${pct}%`;
        this.view.render();
        break;
      }
      case 'done': {
        this.scanning = false;
        this.refreshPages();
        r.dataChanged();
        this.progressDone = true;
        this.pct = 100;
        this.progressText = '100%';
        const root = r.store.get(r.store.rootIdx);
        if (root) {
          const dirs = root.children.filter((c) => c.d).length;
          this.smokeLog(`done: children=${root.children.length} dirs=${dirs} rootSize=${root.size}`);
        }
        this.setStatus('status.done');
        if (this.smoke) this.fire('smoke_done', { stats: payload });
        break;
      }
      case 'pause': {
        // The back end's pause of the scan followed: the button reads as the walk is, also on a
        // page loaded again, which hears the pause after the scan's start.
        if (!this.scanning) break;
        const paused = payload.paused === true;
        if (paused === this.paused) break;
        this.paused = paused;
        this.view.render();
        break;
      }
      case 'cancel': {
        this.scanning = false;
        this.refreshPages();
        r.dataChanged();
        this.progressDone = false;
        this.pct = 0;
        this.progressText = '';
        this.lastShownPct = 0;
        if (this.keepStatusOnCancelOf === epoch) {
          this.keepStatusOnCancelOf = 0;
          this.view.render();
        } else {
          this.setStatus('status.canceled');
        }
        break;
      }
      default:
        break;
    }
  }

  /** Fetches one folder's children page and attaches it when its epoch is still current. */
  fetchPage(idx: number): Promise<void> {
    const r = this.renderer;
    if (!r || !this.hasHost) return Promise.resolve();
    const epoch = this.curEpoch;
    let call: Promise<unknown>;
    try {
      call = this.invoke('list_children', { epoch, idx, cap: PAGE_CAP });
    } catch {
      return Promise.resolve();
    }
    return call.then(
      (reply) => {
        const page = reply as ChildrenPage | null | undefined;
        if (!page || typeof page !== 'object' || page.epoch !== this.curEpoch) return;
        const store = r.store;
        if (store.rootIdx === undefined) {
          // An adopted scan (the page never heard its "start"): the first root page builds the
          // tree, so the scan shows at all.
          if (page.idx !== 0) return;
          store.reset(page.path);
          this.view.hideWelcome();
        }
        store.attach(page);
        r.dataChanged();
        this.view.render();
      },
      () => {},
    );
  }

  /** The root's page, then the page of every expanded folder; replies attach as they come. */
  refreshPages(): void {
    const r = this.renderer;
    if (!r) return;
    this.fetchPage(0);
    for (const id of r.expanded) {
      const idx = idxOfId(id);
      if (idx >= 0) this.fetchPage(idx);
    }
  }

  /** Loads the drive list again; a refusal keeps the one there. */
  async loadDrives(): Promise<DriveInfo[]> {
    try {
      const list = await this.invoke('list_drives');
      this.drives = Array.isArray(list) ? (list as DriveInfo[]) : list == null ? [] : this.drives;
      this.view.render();
    } catch {
      // keep the list
    }
    return this.drives;
  }

  /** Start-up, once the renderer exists: smoke flag, user rules, drive list, one after another. */
  async startup(): Promise<void> {
    try {
      this.smoke = (await this.invoke('is_smoke_mode')) === true;
    } catch {
      this.smoke = false;
    }
    this.smokeLog(`smoke mode: ${this.smoke ? 'true' : 'false'}`);
    try {
      const rules = await this.invoke('load_user_rules');
      if (Array.isArray(rules) && rules.length > 0) this.renderer?.setUserRules(rules);
    } catch {
      // no user rules
    }
    await this.loadDrives();
    if (!this.hasHost) this.enterPreview();
  }

  /** Without a host: a fixed demonstration tree instead of the welcome view. */
  enterPreview(): void {
    const r = this.renderer;
    if (!r) return;
    this.view.hideWelcome();
    const root = r.store.reset('C:\\');
    root.loaded = true;
    root.children = [
      { n: 'Windows', d: true, s: 0 },
      { n: 'Users', d: true, s: 0 },
      { n: 'Program Files', d: true, s: 0 },
      { n: 'pagefile.sys', d: false, s: 8_500_000_000 },
      { n: 'hiberfil.sys', d: false, s: 12_000_000_000 },
      { n: 'swapfile.sys', d: false, s: 500_000_000 },
    ];
    root.size = 141_000_000_000;
    root.files = 440_000;
    root.dirs = 800_000;
    r.dataChanged();
    this.view.render();
  }

  /** The page's timers: refresh and heartbeat every 2 s, the heap line every 5 s. */
  startTimers(timers: Timers): () => void {
    const handles = [
      timers.setInterval(() => {
        if (this.scanning) this.refreshPages();
      }, REFRESH_MS),
      timers.setInterval(() => this.fire('scan_heartbeat'), HEARTBEAT_MS),
      timers.setInterval(() => {
        if (!this.scanning) return;
        const h = this.heap?.();
        if (!h) return;
        const mb = (v: number) => Math.round(v / 1048576);
        this.fire('debug_log', { msg: `frontend heap used=${mb(h.used)}MB limit=${mb(h.limit)}MB` });
      }, HEAP_LOG_MS),
    ];
    return () => {
      for (const h of handles) timers.clearInterval(h);
    };
  }

  /** The scan_event listener: the smoke line of every event, then the flow. */
  handleHostEvent(payload: ScanEvent): void {
    this.smokeLog(`ev:${payload && typeof payload === 'object' ? payload.t : ''}`);
    this.onScanEvent(payload);
  }
}
