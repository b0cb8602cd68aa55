// The main page's views around the treemap: toolbar, breadcrumb and filter, welcome view with the
// drive cards, drive picker and status bar. The root component owns the state; these read it and
// call back.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { isolateName, isolatePath } from './bidi';
import { NO_PARENT, dirId, idxOfId, type TreeStore } from './store';
import type { DriveInfo, ScanFlow, Status } from './scanFlow';
import { formatBytes, t } from './texts';

/** What the views read and call on the treemap renderer. */
export interface ViewRenderer {
  readonly store: TreeStore;
  readonly expanded: ReadonlySet<string>;
  lastExpandedId?: string | null;
  showFreeSpace: boolean;
  showUnscanned: boolean;
  collapseAll(): void;
  dataChanged(): void;
  setFilter(text: string): void;
}

/** A tile as the status bar shows it. */
export interface SelectedTile {
  item: { name: string; size: number };
}

/** The treemap's operations that the toolbar and breadcrumb call (drill history). */
export interface DrillOps {
  readonly renderer: ViewRenderer;
  back(): void;
  forward(): void;
  collapse(id: string, recorded?: boolean): void;
}

// Icons: 14 × 14 line drawings on a 16 × 16 grid in the current text colour.
function Icon({ children }: { children: ReactNode }) {
  return (
    <svg width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      {children}
    </svg>
  );
}

export function FreeSpaceIcon() {
  return (
    <Icon>
      <circle cx="8" cy="8" r="6" />
      <circle cx="8" cy="8" r="2.5" />
    </Icon>
  );
}

export function UnscannedIcon() {
  return (
    <Icon>
      <rect x="2" y="2" width="12" height="12" rx="2.5" strokeDasharray="2 2" />
      <path d="M6.3 6.4a1.8 1.8 0 1 1 2.5 1.7c-.5.2-.8.6-.8 1.1v.3" />
      <path d="M8 11.4v.1" />
    </Icon>
  );
}

export function GearIcon() {
  return (
    <Icon>
      <circle cx="8" cy="8" r="2.2" />
      <path d="M8 1.5v1.8M8 12.7v1.8M1.5 8h1.8M12.7 8h1.8M3.4 3.4l1.3 1.3M11.3 11.3l1.3 1.3M3.4 12.6l1.3-1.3M11.3 4.7l1.3-1.3" />
    </Icon>
  );
}

// Toolbar -----------------------------------------------------------------------------------------

export interface ToolbarProps {
  flow: ScanFlow;
  drill: DrillOps | undefined;
  address: string;
  onAddress: (text: string) => void;
  onScanButton: () => void;
  onPause: () => void;
  onStop: () => void;
  onExport: () => void;
  onToggleSettings: () => void;
  /** The flag toggles changed something that shows. */
  onChanged: () => void;
}

/**
 * The address box. An <input> shows its text as one run, so a direction override in one name
 * (U+202E) reverses the rest of the path after it. While the box does not have the focus the text
 * is shown over it name by name, each an isolate of its own, as the breadcrumb shows it; the box
 * itself keeps the text exactly as typed or set, and that is what Enter scans (see
 * ScanFlow.scanAddress). Enter hands the focus back to the page (as a browser's address bar does),
 * so the path shows so at once.
 */
export function AddressBox(p: { flow: ScanFlow; address: string; onAddress: (text: string) => void }) {
  const [editing, setEditing] = useState(false);
  const shown = isolatePath(p.address);
  const cover = !editing && shown !== p.address;
  return (
    <span className="addr-box">
      <input
        id="addr"
        type="text"
        className={cover ? 'covered' : undefined}
        spellCheck={false}
        autoComplete="off"
        placeholder={t('addr.placeholder')}
        value={p.address}
        onChange={(e) => p.onAddress(e.target.value)}
        onFocus={() => setEditing(true)}
        onBlur={() => setEditing(false)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') void p.flow.scanAddress(e.currentTarget.value);
        }}
        onKeyUp={(e) => {
          // On the key's release, once the window's own Enter handling has seen the box focused.
          if (e.key === 'Enter' && e.currentTarget.value.trim() !== '') e.currentTarget.blur();
        }}
      />
      {cover ? (
        <span className="addr-shown" aria-hidden="true">
          {shown}
        </span>
      ) : null}
    </span>
  );
}

export function Toolbar(p: ToolbarProps) {
  const { flow, drill } = p;
  const renderer = drill?.renderer;
  const canExport = !flow.scanning && flow.curEpoch !== 0;
  const drilled = !!renderer && renderer.expanded.size > 0;
  const toggle = (key: 'showFreeSpace' | 'showUnscanned') => {
    if (!renderer) return;
    renderer[key] = !renderer[key];
    renderer.dataChanged();
    p.onChanged();
  };
  return (
    <div id="toolbar">
      <button type="button" id="btn-scan" className="primary" title={t('btn.scanTitle')} disabled={flow.scanning} onClick={p.onScanButton}>
        {t('btn.scan')}
      </button>
      <button type="button" id="btn-pause" title={t('btn.pauseTitle')} disabled={!flow.scanning} onClick={p.onPause}>
        {flow.paused ? t('btn.resume') : t('btn.pause')}
      </button>
      <button type="button" id="btn-stop" title={t('btn.stopTitle')} disabled={!flow.scanning} onClick={p.onStop}>
        {t('btn.stop')}
      </button>
      <button
        type="button"
        id="btn-export"
        title={canExport ? t('btn.exportTitle') : t('btn.exportNeedScan')}
        disabled={!canExport}
        onClick={p.onExport}
      >
        {t('btn.export')}
      </button>
      <span className="tb-sep" />
      <button type="button" id="btn-back" title={t('btn.backTitle')} disabled={flow.opUndo.length === 0} onClick={() => drill?.back()}>
        {'\u2190'}
      </button>
      <button type="button" id="btn-fwd" title={t('btn.fwdTitle')} disabled={flow.opRedo.length === 0} onClick={() => drill?.forward()}>
        {'\u2192'}
      </button>
      <button
        type="button"
        id="btn-up"
        title={t('btn.upTitle')}
        disabled={!drilled}
        onClick={() => {
          const last = renderer?.lastExpandedId;
          if (last) drill?.collapse(last);
        }}
      >
        {'\u2191'}
      </button>
      <button
        type="button"
        id="btn-root"
        title={t('btn.rootTitle')}
        disabled={!drilled}
        onClick={() => {
          renderer?.collapseAll();
          p.onChanged();
        }}
      >
        {'\u2302'}
      </button>
      <span className="tb-sep" />
      <button
        type="button"
        id="btn-free"
        className={renderer?.showFreeSpace ? 'on' : undefined}
        title={t('btn.freeTitle')}
        onClick={() => toggle('showFreeSpace')}
      >
        <FreeSpaceIcon />
      </button>
      <button
        type="button"
        id="btn-unscanned"
        className={renderer?.showUnscanned ? 'on' : undefined}
        title={t('btn.unscannedTitle')}
        onClick={() => toggle('showUnscanned')}
      >
        <UnscannedIcon />
      </button>
      <span className="tb-sep" />
      <AddressBox flow={flow} address={p.address} onAddress={p.onAddress} />
      <span className="tb-sep" />
      <button type="button" id="btn-settings" title={t('btn.settings')} aria-label={t('btn.settings')} onClick={p.onToggleSettings}>
        <GearIcon />
      </button>
    </div>
  );
}

// Breadcrumb and filter ----------------------------------------------------------------------------

export interface Crumb {
  id: string;
  name: string;
  isLast: boolean;
}

/** The drill chain from the root down to the last expanded folder (or just the root). */
export function breadcrumbModel(store: TreeStore, lastExpandedId: string | null | undefined): Crumb[] {
  const root = store.get(store.rootIdx);
  if (!root) return [];
  let start = root;
  if (lastExpandedId) {
    const node = store.get(idxOfId(lastExpandedId));
    if (node) start = node;
  }
  const chain = [];
  const seen = new Set<number>();
  for (let node = start; node && !seen.has(node.idx); ) {
    chain.push(node);
    seen.add(node.idx);
    if (node.idx === root.idx || node.pidx === NO_PARENT) break;
    const parent = store.get(node.pidx);
    if (!parent) break;
    node = parent;
  }
  chain.reverse();
  return chain.map((n, i) => ({ id: dirId(n.idx), name: n.name, isLast: i === chain.length - 1 }));
}

export const FILTER_DELAY_MS = 250;

export function CrumbBar({ drill }: { drill: DrillOps | undefined }) {
  const renderer = drill?.renderer;
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const crumbs = renderer ? breadcrumbModel(renderer.store, renderer.lastExpandedId) : [];
  const parts: ReactNode[] = [];
  crumbs.forEach((c, i) => {
    if (i > 0) {
      parts.push(
        <span key={`sep-${i}`} className="crumb-sep">
          {'\u203a'}
        </span>,
      );
    }
    parts.push(
      <span
        key={c.id}
        className={c.isLast ? 'crumb current' : 'crumb'}
        onClick={() => {
          if (!c.isLast && renderer?.expanded.has(c.id)) drill?.collapse(c.id);
        }}
      >
        {isolatePath(c.name)}
      </span>,
    );
  });
  return (
    <div id="crumbbar">
      <div id="breadcrumb">{parts}</div>
      <input
        id="filter"
        type="text"
        spellCheck={false}
        autoComplete="off"
        placeholder={t('filter.placeholder')}
        onInput={(e) => {
          const text = e.currentTarget.value;
          clearTimeout(timer.current);
          timer.current = setTimeout(() => {
            timer.current = undefined;
            renderer?.setFilter(text);
          }, FILTER_DELAY_MS);
        }}
        onKeyDown={(e) => {
          if (e.key !== 'Escape') return;
          const box = e.currentTarget;
          box.value = '';
          clearTimeout(timer.current);
          timer.current = undefined;
          renderer?.setFilter('');
          box.blur();
        }}
      />
    </div>
  );
}

// Drive cards, welcome view and drive picker --------------------------------------------------------

export function DriveCard({ drive, onPick }: { drive: DriveInfo; onPick: (letter: string) => void }) {
  return (
    <button type="button" className="drive" onClick={() => onPick(drive.letter)}>
      <div className="dl">{drive.letter}</div>
      <div className="dk">{drive.kind}</div>
      <div className="dn">{drive.label || ''}</div>
      <div className="ds">{t('drive.capacity', { t: formatBytes(drive.total), f: formatBytes(drive.free) })}</div>
    </button>
  );
}

export function WelcomeView({ drives, onPick, onBackground }: { drives: DriveInfo[]; onPick: (letter: string) => void; onBackground: () => void }) {
  return (
    <div
      id="welcome"
      onClick={(e) => {
        if (e.target === e.currentTarget) onBackground();
      }}
    >
      <h2 id="welcome-title">{t('welcome.title')}</h2>
      <div id="drives">
        {drives.map((d) => (
          <DriveCard key={d.letter} drive={d} onPick={onPick} />
        ))}
      </div>
      <p id="welcome-hint" className="hint">
        {t('welcome.hint')}
      </p>
    </div>
  );
}

export interface DrivePickerProps {
  open: boolean;
  drives: DriveInfo[];
  onPick: (letter: string) => void;
  onClose: () => void;
}

export function DrivePicker({ open, drives, onPick, onClose }: DrivePickerProps) {
  const ref = useRef<HTMLDialogElement>(null);
  useEffect(() => {
    const d = ref.current;
    if (!open || !d) return;
    try {
      if (!d.open) d.showModal();
    } catch {
      // a dialog that cannot open stays closed
    }
    return () => {
      try {
        d.close();
      } catch {
        // ignored
      }
    };
  }, [open]);
  const close = () => {
    try {
      ref.current?.close();
    } catch {
      // ignored
    }
    onClose();
  };
  return (
    <dialog
      id="dlg-scan"
      ref={ref}
      onCancel={(e) => {
        e.preventDefault();
        close();
      }}
      onClose={() => {
        // Closed behind our back (a browser may force a dialog shut on a repeated Escape): tell
        // the page, or the scan button could never open it again.
        if (open) onClose();
      }}
    >
      <h3>{t('welcome.title')}</h3>
      <div id="dlg-scan-drives">
        {drives.map((d) => (
          <DriveCard
            key={d.letter}
            drive={d}
            onPick={(letter) => {
              close();
              onPick(letter);
            }}
          />
        ))}
      </div>
      <p id="dlg-scan-hint">{t('welcome.hint')}</p>
      <div className="dlg-actions">
        <button type="button" className="btn-ghost" onClick={close}>
          {t('common.cancel')}
        </button>
      </div>
    </dialog>
  );
}

// Status bar -----------------------------------------------------------------------------------------

/** The selection button's text. The name goes in last: the texts fill one placeholder after the
 *  other, so a name holding "{s}" must not be seen by a later one. */
export function selectionText(sel: SelectedTile): string {
  return t('sel.selected', { s: formatBytes(sel.item.size), n: isolateName(sel.item.name) });
}

/** The status line; its data text `p` (a path, or a name or path just copied) isolated by name. */
export function statusText(status: Status): string {
  const p = status.params?.p;
  return t(status.key, typeof p === 'string' ? { ...status.params, p: isolatePath(p) } : status.params);
}

export function StatusBar({ flow, onOpenSelected }: { flow: ScanFlow; onOpenSelected: () => void }) {
  const sel = flow.selected as SelectedTile | null;
  return (
    <div id="status">
      <span id="st-stats">{statusText(flow.status)}</span>
      <div id="pbar" className={flow.progressDone ? 'done' : undefined}>
        <div id="pbar-fill" style={{ width: `${flow.pct}%` }} />
        <span id="pbar-text">{flow.progressText}</span>
      </div>
      {sel ? (
        <button type="button" id="st-sel" title={`${t('sel.openInExplorer')} (Enter)`} onClick={onOpenSelected}>
          {selectionText(sel)}
        </button>
      ) : (
        <span className="st-sel-slot" />
      )}
      <span id="st-legend">
        <span className="lg lg-green" />
        {t('legend.clean')}
        {' \u00b7 '}
        <span className="lg lg-red" />
        {t('legend.keep')}
        {' \u00b7 '}
        <span className="lg lg-denied" />
        {t('legend.denied')}
      </span>
    </div>
  );
}
