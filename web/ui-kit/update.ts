// The update flow without a view: check for an offer, download and install it with a progress
// figure, relaunch on request; optionally one scheduled check (and periodic ones). Views read the
// snapshot as an external store. Only the adapter knows the host.
import { ListenerSet } from './storage';

export type UpdatePhase = 'idle' | 'offered' | 'downloading' | 'ready' | 'error';

export interface UpdateOffer {
  version: string;
  notes?: string;
}

export interface UpdaterAdapter {
  /** An offer, or nothing when up to date; a rejection is a failed check. */
  check(): Promise<UpdateOffer | null | undefined | void>;
  /** Resolves once the offered update is downloaded and installed; reports percent done. */
  downloadAndInstall(progress: (percent: number) => void): Promise<unknown>;
  /** Restarts the program; not awaited. A throw or a rejected promise counts as a failed relaunch. */
  relaunch(): unknown;
}

export interface UpdateSnapshot {
  readonly phase: UpdatePhase;
  readonly version: string | null;
  readonly notes: string;
  readonly percent: number;
}

export type CheckResult = 'available' | 'up-to-date' | 'error';

export interface UpdateControllerOptions {
  checkSchedule?: { initialDelayMs: number; intervalMs?: number };
  dedupeDownloads?: boolean;
}

export interface UpdateController {
  subscribe(listener: () => void): () => void;
  getSnapshot(): UpdateSnapshot;
  /** Never rejects. */
  checkNow(): Promise<CheckResult>;
  accept(): void;
  dismiss(): void;
  retry(): void;
  installAndRelaunch(): void;
  startSchedule(): void;
  dispose(): void;
}

export const INITIAL_UPDATE_SNAPSHOT: UpdateSnapshot = Object.freeze({ phase: 'idle', version: null, notes: '', percent: 0 });

/** Whole percent 0..99 (only "ready" shows 100); anything not a finite number is 0. */
export function clampPercent(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 0;
  return Math.min(99, Math.max(0, Math.floor(value)));
}

type DownloadFn = UpdaterAdapter['downloadAndInstall'];

/** One running download per adapter download function for the whole page. */
const inFlightDownloads = new WeakMap<DownloadFn, Promise<unknown>>();

function settled<T>(run: () => T | Promise<T>): Promise<T> {
  try {
    return Promise.resolve(run());
  } catch (e) {
    return Promise.reject(e);
  }
}

function asOffer(result: unknown): UpdateOffer | null {
  if (result === null || typeof result !== 'object') return null;
  const r = result as { version?: unknown; notes?: unknown };
  return {
    version: typeof r.version === 'string' ? r.version : String(r.version ?? ''),
    notes: typeof r.notes === 'string' ? r.notes : '',
  };
}

export function createUpdateController(adapter: UpdaterAdapter, options: UpdateControllerOptions = {}): UpdateController {
  const schedule = options.checkSchedule;
  const dedupe = options.dedupeDownloads !== false;
  const listeners = new ListenerSet();
  let snap: UpdateSnapshot = INITIAL_UPDATE_SNAPSHOT;
  let pending: UpdateOffer | null = null;
  let checking: Promise<CheckResult> | null = null;
  let delayTimer: ReturnType<typeof setTimeout> | null = null;
  let periodTimer: ReturnType<typeof setInterval> | null = null;

  function update(patch: Partial<UpdateSnapshot>): void {
    let changed = false;
    for (const k of Object.keys(patch) as (keyof UpdateSnapshot)[]) {
      if (snap[k] !== patch[k]) changed = true;
    }
    if (!changed) return;
    snap = Object.freeze({ ...snap, ...patch });
    listeners.emit();
  }

  function onProgress(value: unknown): void {
    if (snap.phase === 'downloading') update({ percent: clampPercent(value) });
  }

  function startDownload(): void {
    if (!pending || snap.phase === 'downloading' || snap.phase === 'ready') return;
    update({ phase: 'downloading', percent: 0 });
    const fn = adapter.downloadAndInstall;
    let p: Promise<unknown>;
    if (dedupe) {
      const running = inFlightDownloads.get(fn);
      if (running) {
        p = running;
      } else {
        p = settled(() => fn.call(adapter, onProgress));
        inFlightDownloads.set(fn, p);
        const forget = () => {
          if (inFlightDownloads.get(fn) === p) inFlightDownloads.delete(fn);
        };
        p.then(forget, forget);
      }
    } else {
      p = settled(() => fn.call(adapter, onProgress));
    }
    p.then(
      () => {
        if (snap.phase === 'downloading') update({ phase: 'ready', percent: 100 });
      },
      () => {
        if (snap.phase === 'downloading') update({ phase: 'error' });
      },
    );
  }

  const controller: UpdateController = {
    subscribe: (listener) => listeners.subscribe(listener),
    getSnapshot: () => snap,
    checkNow() {
      if (snap.phase !== 'idle') return Promise.resolve('available');
      if (checking) return checking;
      const p = settled(() => adapter.check()).then(
        (result): CheckResult => {
          checking = null;
          pending = asOffer(result);
          if (!pending) return 'up-to-date';
          update({ phase: 'offered', version: pending.version, notes: pending.notes ?? '', percent: 0 });
          return 'available';
        },
        (): CheckResult => {
          checking = null;
          return 'error';
        },
      );
      checking = p;
      return p;
    },
    accept() {
      if (snap.phase === 'offered') startDownload();
    },
    dismiss() {
      if (snap.phase !== 'offered' && snap.phase !== 'error') return;
      pending = null;
      update({ phase: 'idle', version: null, notes: '', percent: 0 });
    },
    retry() {
      if (snap.phase === 'error') startDownload();
    },
    installAndRelaunch() {
      if (snap.phase !== 'ready') return;
      // A relaunch that fails leaves the dialog in "error" (Later / Retry) instead of a modal
      // with no way out.
      const failed = () => {
        if (snap.phase === 'ready') update({ phase: 'error' });
      };
      let r: unknown;
      try {
        r = adapter.relaunch();
      } catch {
        failed();
        return;
      }
      if (r && typeof (r as { then?: unknown }).then === 'function') {
        (r as Promise<unknown>).then(undefined, failed);
      }
    },
    startSchedule() {
      if (!schedule || delayTimer !== null || periodTimer !== null) return;
      delayTimer = setTimeout(() => {
        delayTimer = null;
        void controller.checkNow();
        if (schedule.intervalMs !== undefined && periodTimer === null) {
          periodTimer = setInterval(() => void controller.checkNow(), schedule.intervalMs);
        }
      }, schedule.initialDelayMs);
    },
    dispose() {
      if (delayTimer !== null) clearTimeout(delayTimer);
      if (periodTimer !== null) clearInterval(periodTimer);
      delayTimer = null;
      periodTimer = null;
    },
  };
  return controller;
}
