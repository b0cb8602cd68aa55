// The treemap's place on the main page: `#canvas-wrap` with the canvas `#treemap`, the overlays the
// page passes in (the welcome view), `#tooltip` and, while open, the context menu `#ctxmenu`.
//
// Props:
//   flow      the page's flow record (the scan flow): selection, drag state, history lists,
//             curEpoch, setStatus and startScan are read and written here. Read once, at mount.
//   theme     "dark" | "light": the renderer follows it.
//   onReady   (controller) once the renderer exists; `controller.renderer` is the page's one
//             renderer, and the controller carries the operations the toolbar, breadcrumb, status
//             bar and keyboard call: expand(id, recorded?), collapse(id, recorded?), back(),
//             forward(), openTile(tile), copyText(text).
//   onChange  the history or the selection changed: render the views that show them again.
//   children  overlays placed right after the canvas inside #canvas-wrap (the welcome view).
//   invoke, hasHost, texts   for tests; by default the host bridge and the page's texts.
//
// The canvas is drawn by the imperative renderer, never through React: the page tells it what
// changed (`dataChanged`, `setFilter`, ...). A language change makes it lay the tiles out again
// here, so the texts made at layout follow. The tooltip is filled and moved without React.
import { useEffect, useLayoutEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from 'react';
import { hasHost as bridgeHasHost, invoke as bridgeInvoke } from './bridge';
import {
  TreemapController, bindPointer, clampMenu, menuModel, type InteractionFlow, type Invoke, type MenuAct, type TreemapTexts,
} from './interaction';
import { TreemapRenderer, type Theme, type Tile } from './renderer';
import { formatBytes, onLangChange, t, translateIfKey } from './texts';

export interface TreemapViewProps {
  flow: InteractionFlow;
  theme: Theme;
  onReady?: (controller: TreemapController) => void;
  onChange?: () => void;
  children?: ReactNode;
  invoke?: Invoke;
  hasHost?: boolean;
  texts?: TreemapTexts;
}

const PAGE_TEXTS: TreemapTexts = { t, formatBytes, translateIfKey };

interface MenuState {
  x: number;
  y: number;
  tile: Tile;
}

export function TreemapView(props: TreemapViewProps) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const tipRef = useRef<HTMLDivElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const ctlRef = useRef<TreemapController | null>(null);
  const propsRef = useRef(props);
  propsRef.current = props;
  const [menu, setMenu] = useState<MenuState | null>(null);

  useEffect(() => {
    const canvas = canvasRef.current;
    const tip = tipRef.current;
    if (!canvas || !tip) return undefined;
    const texts = () => propsRef.current.texts ?? PAGE_TEXTS;
    const renderer = new TreemapRenderer(canvas, {
      t: (key, params) => texts().t(key, params),
      formatBytes: (n) => texts().formatBytes(n),
    });
    renderer.theme = propsRef.current.theme;
    const p = propsRef.current;
    const controller = new TreemapController({
      renderer,
      flow: p.flow,
      invoke: p.invoke ?? bridgeInvoke,
      hasHost: p.hasHost ?? bridgeHasHost,
      texts: texts(),
      changed: () => propsRef.current.onChange?.(),
    });
    ctlRef.current = controller;
    const unbind = bindPointer({ canvas, tooltip: tip, controller, texts, setMenu });
    const unLang = onLangChange(() => renderer.dataChanged());
    renderer.schedule(true);
    p.onReady?.(controller);
    return () => {
      unbind();
      unLang();
      renderer.dispose();
      ctlRef.current = null;
    };
  }, []);

  useEffect(() => {
    ctlRef.current?.renderer.setTheme(props.theme);
  }, [props.theme]);

  // Right after the menu is drawn: keep it 4 px inside the canvas area.
  useLayoutEffect(() => {
    const el = menuRef.current;
    const canvas = canvasRef.current;
    if (!menu || !el || !canvas) return;
    const box = canvas.getBoundingClientRect();
    const pos = clampMenu(menu.x, menu.y, el.offsetWidth, el.offsetHeight, box.width, box.height);
    el.style.left = `${pos.left}px`;
    el.style.top = `${pos.top}px`;
  }, [menu]);

  // Any click in the window and the window losing focus close it.
  useEffect(() => {
    if (!menu) return undefined;
    const close = () => setMenu(null);
    window.addEventListener('click', close);
    window.addEventListener('blur', close);
    return () => {
      window.removeEventListener('click', close);
      window.removeEventListener('blur', close);
    };
  }, [menu]);

  const onMenuClick = (e: ReactMouseEvent<HTMLDivElement>) => {
    const target = e.target as Element | null;
    const mi = target?.closest('.mi');
    if (!mi || mi.classList.contains('disabled') || !menu) return;
    const act = mi.getAttribute('data-act') as MenuAct | null;
    setMenu(null);
    if (act) ctlRef.current?.menuAction(act, menu.tile);
  };

  const model = menu ? menuModel(menu.tile, props.texts ?? PAGE_TEXTS) : null;
  return (
    <div id="canvas-wrap">
      <canvas id="treemap" ref={canvasRef} />
      {props.children}
      <div id="tooltip" ref={tipRef} style={{ display: 'none' }} />
      {menu && model && (
        <div id="ctxmenu" ref={menuRef} style={{ left: `${menu.x}px`, top: `${menu.y}px` }} onClick={onMenuClick}>
          {model.entries.map((entry) => (
            <div key={entry.act} className="mi" data-act={entry.act}>
              {entry.label}
            </div>
          ))}
          <div className="mi-sep" />
          <div className="mi disabled">{model.info}</div>
        </div>
      )}
    </div>
  );
}
