// What the pointer does on the treemap, and the drill history: hover tooltips, selection, drilling
// in and out with back/forward, Ctrl+wheel zoom about the pointer, drag to pan, double-click reset,
// the context menu's entries and actions, opening in the file manager and copying.
//
// `TreemapController` holds the operations the toolbar, breadcrumb, status bar and keyboard call;
// `bindPointer` wires the canvas and window listeners to it. The texts, the command call and the
// clipboard come in from outside, so both run against fakes in unit tests.
import { isolateName, isolatePath } from './bidi';
import type { Band, Tile, TileItem, TreemapRenderer } from './renderer';
import { PAGE_CAP, type DragState, type HistoryOp, type Invoke, type ItemRef } from './scanFlow';
import { idxOfId, NO_PARENT, type ChildrenPage } from './store';

export type { DragState, HistoryOp, Invoke, ItemRef };

/** The fields and operations of the page's flow record (the scan flow) used here. */
export interface InteractionFlow {
  selected: unknown;
  suppressNextClick: boolean;
  dragState: DragState | null;
  curEpoch: number;
  opUndo: HistoryOp[];
  opRedo: HistoryOp[];
  setStatus(key: string, params?: Record<string, unknown>): void;
  startScan(path: string, item?: ItemRef): unknown;
}

export interface TreemapTexts {
  t(key: string, params?: Record<string, unknown>): string;
  formatBytes(n: number): string;
  translateIfKey(text: string): string;
  /** A count with the locale's digit grouping. */
  formatCount?(n: number): string;
}

export interface ClipboardEnv {
  /** The async clipboard writer, when the web view offers one. */
  writeText?: (text: string) => Promise<void>;
  /** Fallback: a temporary text area and the document's copy command. */
  document?: Document;
}

export interface ControllerDeps {
  renderer: TreemapRenderer;
  flow: InteractionFlow;
  invoke: Invoke;
  hasHost: boolean;
  texts: TreemapTexts;
  /** The views that show history or selection must render again. */
  changed?: () => void;
  clipboard?: () => ClipboardEnv;
}

export const DRAG_THRESHOLD = 4;
export const ZOOM_STEP = 1.15;
export const TIP_OFFSET = 14;
export const MENU_MARGIN = 4;

// Texts -----------------------------------------------------------------------------------------

export function escapeHtml(text: string): string {
  return String(text).replace(/[&<>"]/g, (c) => (c === '&' ? '&amp;' : c === '<' ? '&lt;' : c === '>' ? '&gt;' : '&quot;'));
}

function countText(tx: TreemapTexts, n: number): string {
  return tx.formatCount ? tx.formatCount(n) : n.toLocaleString();
}

/** "" without files, else " · 1 file" / " · 1,234 files". */
export function fileCountPart(files: number, tx: TreemapTexts): string {
  if (!files) return '';
  return ' \u00b7 ' + (files === 1 ? tx.t('unit.file', { n: 1 }) : tx.t('unit.files', { n: countText(tx, files) }));
}

/** Per cent of the root with one decimal; "0" without a root size. */
function pctText(size: number, rootSize: number): string {
  return rootSize > 0 ? ((size / rootSize) * 100).toFixed(1) : '0';
}

/** The tile tooltip's markup; every data text is escaped, every name isolated (see bidi.ts). */
export function tooltipHtml(tile: Tile, rootSize: number, tx: TreemapTexts): string {
  const it = tile.item;
  const lines: string[] = [
    `<b>${escapeHtml(isolateName(it.name))}</b>`,
    escapeHtml(isolatePath(it.path)),
    escapeHtml(tx.formatBytes(it.size) + fileCountPart(it.files, tx)),
    it.special ? '' : escapeHtml(tx.t('tip.pct', { p: pctText(it.size, rootSize) })),
  ];
  if (it.isDir) lines.push(escapeHtml(tx.t('tip.expandHint')));
  if (!it.special) lines.push(escapeHtml(tx.t('tip.openHint')));
  if (it.denied) lines.push(`<span class="rule-red">${escapeHtml(tx.t('tip.denied'))}</span>`);
  else if (it.timedOut) lines.push(`<span class="rule-red">${escapeHtml(tx.t('tip.timedOut'))}</span>`);
  if (it.rule) {
    // A user rule's state is free text: it picks the class and the mark, it never becomes markup.
    const green = it.rule.state === 'green';
    const mark = green ? '\u2705' : '\u{1F6D1}';
    const text = `${mark} ${tx.translateIfKey(it.rule.reason)} \u00b7 ${tx.translateIfKey(it.rule.action)}`;
    lines.push(`<span class="rule-${green ? 'green' : 'red'}">${escapeHtml(text)}</span>`);
  }
  return lines.join('<br>');
}

export function bandTooltipHtml(band: Band, tx: TreemapTexts): string {
  return [`<b>${escapeHtml(isolateName(band.name))}</b>`, escapeHtml(tx.formatBytes(band.size)), escapeHtml(tx.t('tip.collapseBand'))].join('<br>');
}

/**
 * Tooltip placement inside the canvas area, from window coordinates and the tooltip's measured
 * size: 14 px right of and below the pointer, pulled back so that its right and bottom edges stay
 * inside, and never past the left or top edge (a tooltip larger than the canvas starts there).
 */
export function tooltipPosition(
  px: number, py: number,
  canvas: { left: number; top: number; width: number; height: number },
  tip: { width: number; height: number },
): { left: number; top: number } {
  return {
    left: Math.max(0, Math.min(px - canvas.left + TIP_OFFSET, canvas.width - tip.width)),
    top: Math.max(0, Math.min(py - canvas.top + TIP_OFFSET, canvas.height - tip.height)),
  };
}

/**
 * What the back end gets beside a tile's path text to reach that tile's own entry: the scan's epoch,
 * the folder's own node for a folder tile, else the node of the folder whose page listed the item,
 * and a file name's bytes when its page gave them. Nothing for the special tiles or before a scan.
 */
export function itemRef(item: TileItem, epoch: number): ItemRef | undefined {
  if (item.special || !(epoch > 0)) return undefined;
  const own = item.isDir ? idxOfId(item.id) : NO_PARENT;
  if (own !== NO_PARENT) return { epoch, idx: own };
  if (item.folderIdx === undefined || item.folderIdx < 0) return undefined;
  return item.raw === undefined ? { epoch, idx: item.folderIdx } : { epoch, idx: item.folderIdx, raw: item.raw };
}

export type MenuAct = 'open' | 'copy-path' | 'copy-name' | 'rescan';

export interface MenuModel {
  entries: Array<{ act: MenuAct; label: string }>;
  /** The information line: "name · size" (plain text). */
  info: string;
}

export function menuModel(tile: Tile, tx: TreemapTexts): MenuModel {
  const entries: MenuModel['entries'] = [
    { act: 'open', label: tx.t('ctx.open') },
    { act: 'copy-path', label: tx.t('ctx.copyPath') },
    { act: 'copy-name', label: tx.t('ctx.copyName') },
  ];
  if (tile.item.isDir) entries.push({ act: 'rescan', label: tx.t('ctx.rescan') });
  return { entries, info: `${isolateName(tile.item.name)} \u00b7 ${tx.formatBytes(tile.item.size)}` };
}

/** The menu kept 4 px inside the canvas area. */
export function clampMenu(x: number, y: number, menuW: number, menuH: number, canvasW: number, canvasH: number): { left: number; top: number } {
  return { left: Math.min(x, canvasW - menuW - MENU_MARGIN), top: Math.min(y, canvasH - menuH - MENU_MARGIN) };
}

// Operations ------------------------------------------------------------------------------------

export class TreemapController {
  readonly renderer: TreemapRenderer;
  readonly flow: InteractionFlow;
  private readonly deps: ControllerDeps;

  constructor(deps: ControllerDeps) {
    this.deps = deps;
    this.renderer = deps.renderer;
    this.flow = deps.flow;
  }

  private changed(): void {
    this.deps.changed?.();
  }

  /** Expands a folder, fetching its page first when it is not listed yet. */
  async expand(id: string, recorded = true): Promise<void> {
    const f = this.flow;
    const r = this.renderer;
    if (recorded) {
      f.opUndo.push({ t: 'expand', id });
      f.opRedo = [];
    }
    const idx = idxOfId(id);
    const node = r.store.get(idx);
    if (node && node.loaded) {
      r.expandDir(id);
    } else if (idx >= 0) {
      const epoch = f.curEpoch;
      let reply: unknown;
      try {
        reply = await this.deps.invoke('list_children', { epoch, idx, cap: PAGE_CAP });
      } catch {
        reply = undefined; // the record stays; undoing it collapses nothing
      }
      const page = reply as ChildrenPage | null | undefined;
      if (page && typeof page === 'object' && page.epoch === f.curEpoch) {
        r.store.attach(page);
        r.expandDir(id);
        r.dataChanged();
      }
    }
    this.changed();
  }

  collapse(id: string, recorded = true): void {
    const f = this.flow;
    if (recorded) {
      f.opUndo.push({ t: 'collapse', id });
      f.opRedo = [];
    }
    this.renderer.collapseDir(id);
    this.changed();
  }

  back(): void {
    const op = this.flow.opUndo.pop();
    if (!op) return;
    if (op.t === 'expand') this.collapse(op.id, false);
    else void this.expand(op.id, false);
    this.flow.opRedo.push(op);
    this.changed();
  }

  forward(): void {
    const op = this.flow.opRedo.pop();
    if (!op) return;
    if (op.t === 'expand') void this.expand(op.id, false);
    else this.collapse(op.id, false);
    this.flow.opUndo.push(op);
    this.changed();
  }

  /** Shows the tile in the file manager (with a host; a refusal is ignored). */
  openTile(tile: Tile | null | undefined): void {
    if (!tile || !this.deps.hasHost) return;
    try {
      this.deps.invoke('open_explorer', { path: tile.item.path, ...itemRef(tile.item, this.flow.curEpoch) }).catch(() => {});
    } catch {
      // ignored like a refusal
    }
  }

  /** Copies with the async clipboard, else through a text area and the copy command; then the status. */
  async copyText(text: string): Promise<void> {
    const env = this.deps.clipboard ? this.deps.clipboard() : defaultClipboard();
    if (env.writeText) {
      try {
        await env.writeText(text);
      } catch {
        // the status still reports the text
      }
    } else if (env.document) {
      const doc = env.document;
      const area = doc.createElement('textarea');
      area.value = text;
      area.setAttribute('readonly', '');
      area.style.position = 'fixed';
      area.style.left = '-9999px';
      doc.body.appendChild(area);
      try {
        area.select();
        doc.execCommand('copy');
      } catch {
        // ignored
      }
      area.remove();
    }
    this.flow.setStatus('status.copied', { p: text });
  }

  /** Runs a context menu entry on its tile. */
  menuAction(act: MenuAct, tile: Tile): void {
    if (act === 'open') this.openTile(tile);
    else if (act === 'copy-path') void this.copyText(tile.item.path);
    else if (act === 'copy-name') void this.copyText(tile.item.name);
    else if (act === 'rescan' && tile.item.isDir) void this.flow.startScan(tile.item.path, itemRef(tile.item, this.flow.curEpoch));
    this.renderer.schedule(true);
  }

  /** A click at a canvas point: collapse a band, expand a folder tile, or select. */
  clickAt(sx: number, sy: number, texts: TreemapTexts): 'band' | 'expand' | 'select' {
    const r = this.renderer;
    const band = r.bandAt(sx, sy);
    if (band) {
      this.collapse(band.id);
      return 'band';
    }
    const tile = r.pick(sx, sy);
    if (tile && tile.item.isDir) {
      void this.expand(tile.item.id);
      return 'expand';
    }
    r.selectedId = tile ? tile.item.id : undefined;
    r.schedule(true);
    if (tile) {
      const it = tile.item;
      // The path goes in last: placeholders are filled one after the other, so a later one would
      // replace a "{s}" or "{f}" inside the path.
      this.flow.setStatus('sel.statusLine', { s: texts.formatBytes(it.size), f: fileCountPart(it.files, texts), p: it.path });
      this.flow.selected = tile;
    } else {
      this.flow.selected = null;
    }
    this.changed();
    return 'select';
  }
}

function defaultClipboard(): ClipboardEnv {
  const nav = (globalThis as { navigator?: Navigator }).navigator;
  const doc = (globalThis as { document?: Document }).document;
  const clip = nav?.clipboard;
  if (clip && typeof clip.writeText === 'function') return { writeText: (t) => clip.writeText(t) };
  return { document: doc };
}

// Pointer ---------------------------------------------------------------------------------------

export interface PointerBinding {
  canvas: HTMLCanvasElement;
  tooltip: HTMLElement;
  controller: TreemapController;
  texts: () => TreemapTexts;
  /** Open the context menu at canvas (x, y) on a tile, or close it (null). */
  setMenu(menu: { x: number; y: number; tile: Tile } | null): void;
  win?: Window;
  doc?: Document;
}

/** Adds the canvas, window and document listeners; returns their remover. */
export function bindPointer(b: PointerBinding): () => void {
  const { canvas, tooltip, controller } = b;
  const win = b.win ?? window;
  const doc = b.doc ?? document;
  const r = controller.renderer;
  const flow = controller.flow;
  let press: { x: number; y: number } | null = null;
  const lastPointer = { x: 0, y: 0 };

  const local = (e: MouseEvent) => {
    const box = canvas.getBoundingClientRect();
    return { x: e.clientX - box.left, y: e.clientY - box.top, box };
  };
  const hideTip = () => {
    tooltip.style.display = 'none';
  };
  const showTip = (html: string, e: MouseEvent, box: DOMRect) => {
    tooltip.innerHTML = html;
    // Measured at the area's top-left corner, where it has the whole width to take: placed further
    // right, an absolutely placed box shrinks to the room left of the edge and wraps narrower.
    tooltip.style.left = '0px';
    tooltip.style.top = '0px';
    tooltip.style.display = 'block';
    const pos = tooltipPosition(e.clientX, e.clientY, box, { width: tooltip.offsetWidth, height: tooltip.offsetHeight });
    tooltip.style.left = `${pos.left}px`;
    tooltip.style.top = `${pos.top}px`;
  };

  const onDown = (e: MouseEvent) => {
    if (e.button !== 0) return;
    const p = local(e);
    press = { x: p.x, y: p.y };
    flow.dragState = { lastX: p.x, lastY: p.y, active: false };
  };
  const onUp = (e: MouseEvent) => {
    // Only a release on the canvas is followed by a click there; elsewhere nothing would clear
    // the flag and the user's next click would be lost.
    if (flow.dragState?.active && e.target === canvas) flow.suppressNextClick = true;
    flow.dragState = null;
    press = null;
    r.endPan();
  };
  const onMove = (e: MouseEvent) => {
    lastPointer.x = e.clientX;
    lastPointer.y = e.clientY;
    const p = local(e);
    const drag = flow.dragState;
    if (drag) {
      const dx = p.x - drag.lastX;
      const dy = p.y - drag.lastY;
      if (!drag.active && press && Math.abs(p.x - press.x) + Math.abs(p.y - press.y) > DRAG_THRESHOLD) {
        drag.active = true;
        hideTip(); // it would stay behind over the moving map
        r.beginPan();
      }
      if (drag.active) r.panBy(dx, dy);
      drag.lastX = p.x;
      drag.lastY = p.y;
      return;
    }
    const band = r.bandAt(p.x, p.y);
    if (band) {
      if (r.hoverBandId !== band.id) {
        r.hoverBandId = band.id;
        r.hoverId = undefined;
        r.schedule(true);
      }
      showTip(bandTooltipHtml(band, b.texts()), e, p.box);
      return;
    }
    r.hoverBandId = undefined;
    const tile = r.pick(p.x, p.y);
    const id = tile ? tile.item.id : undefined;
    if (id !== r.hoverId) {
      r.hoverId = id;
      r.schedule(true);
    }
    if (tile) {
      const root = r.store.get(r.store.rootIdx);
      showTip(tooltipHtml(tile, root ? root.size : 0, b.texts()), e, p.box);
    } else {
      hideTip();
    }
  };
  const onWheel = (e: WheelEvent) => {
    if (!e.ctrlKey) return;
    e.preventDefault();
    const p = local(e);
    r.zoomAt(e.deltaY < 0 ? ZOOM_STEP : 1 / ZOOM_STEP, p.x, p.y);
  };
  const onLeave = () => {
    r.hoverId = undefined;
    r.hoverBandId = undefined;
    hideTip();
    r.schedule(true);
  };
  const onClick = (e: MouseEvent) => {
    if (flow.suppressNextClick) {
      flow.suppressNextClick = false;
      return;
    }
    const p = local(e);
    if (r.bandAt(p.x, p.y)) hideTip();
    controller.clickAt(p.x, p.y, b.texts());
  };
  const onContext = (e: MouseEvent) => {
    e.preventDefault();
    const p = local(e);
    const tile = r.pick(p.x, p.y);
    if (tile) hideTip(); // the menu takes its place
    b.setMenu(tile ? { x: p.x, y: p.y, tile } : null);
  };
  const onDouble = (e: MouseEvent) => {
    const p = local(e);
    if (!r.pick(p.x, p.y)) r.resetView();
  };
  const onResize = () => r.invalidateLayout();
  const onFocus = () => r.schedule(true);
  const onVisible = () => {
    if (doc.visibilityState === 'visible') r.schedule(true);
  };

  canvas.addEventListener('mousedown', onDown);
  canvas.addEventListener('mousemove', onMove);
  canvas.addEventListener('wheel', onWheel, { passive: false });
  canvas.addEventListener('mouseleave', onLeave);
  canvas.addEventListener('click', onClick);
  canvas.addEventListener('contextmenu', onContext);
  canvas.addEventListener('dblclick', onDouble);
  win.addEventListener('mouseup', onUp);
  win.addEventListener('resize', onResize);
  win.addEventListener('focus', onFocus);
  doc.addEventListener('visibilitychange', onVisible);
  // The canvas's container changes size also without the window (maximised padding): watch it.
  const Observer = (win as { ResizeObserver?: typeof ResizeObserver }).ResizeObserver;
  const boxObserver = Observer && canvas.parentElement ? new Observer(() => r.fitContainer()) : undefined;
  if (boxObserver && canvas.parentElement) boxObserver.observe(canvas.parentElement);
  return () => {
    boxObserver?.disconnect();
    canvas.removeEventListener('mousedown', onDown);
    canvas.removeEventListener('mousemove', onMove);
    canvas.removeEventListener('wheel', onWheel);
    canvas.removeEventListener('mouseleave', onLeave);
    canvas.removeEventListener('click', onClick);
    canvas.removeEventListener('contextmenu', onContext);
    canvas.removeEventListener('dblclick', onDouble);
    win.removeEventListener('mouseup', onUp);
    win.removeEventListener('resize', onResize);
    win.removeEventListener('focus', onFocus);
    doc.removeEventListener('visibilitychange', onVisible);
  };
}
