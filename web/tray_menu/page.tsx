// The tray pop-up page: theme and language read once at load, the menu rendered, the window fitted
// to the menu (each fit is also the page's heartbeat), and the window hidden on blur, on Escape and
// once at load. Everything the page touches comes in through `TrayPageEnv`, so tests can drive it.
import { TrayMenu, type TrayMenuEntry } from '../ui-kit/TrayMenu';
import { readStored, type StorageLike } from '../ui-kit/storage';
import type { MediaQueryLike } from '../ui-kit/theme';

export const TRAY_WIDTH = 210;
export const CLOSE_DELAY_MS = 100;
const DARK_QUERY = '(prefers-color-scheme: dark)';

type TrayMode = 'system' | 'light' | 'dark';

/** The stored theme as the pop-up takes it: the three modes as they are, anything else "system". */
export function trayThemeMode(stored: string | null): TrayMode {
  return stored === 'light' || stored === 'dark' || stored === 'system' ? stored : 'system';
}

/** The page language from the stored value and the browser language (see the labels table). */
export function trayLang(stored: string | null, browserLang: unknown): string {
  const v = stored ?? '';
  if (v.startsWith('zh')) return 'zh';
  if (v !== '') return v;
  const tag = typeof browserLang === 'string' ? browserLang.toLowerCase() : '';
  for (const code of ['de', 'ja', 'es', 'zh']) {
    if (tag.startsWith(code)) return code;
  }
  return 'en';
}

export const TRAY_LABELS: Readonly<Record<'zh' | 'en' | 'de' | 'ja' | 'es', { prefs: string; quit: string }>> = Object.freeze({
  zh: { prefs: '首选项...', quit: '退出' },
  en: { prefs: 'Preferences...', quit: 'Quit' },
  de: { prefs: 'Einstellungen', quit: 'Beenden' },
  ja: { prefs: '環境設定', quit: '終了' },
  es: { prefs: 'Preferencias', quit: 'Salir' },
});

export function trayItems(lang: string): TrayMenuEntry[] {
  const l = Object.hasOwn(TRAY_LABELS, lang) ? TRAY_LABELS[lang as keyof typeof TRAY_LABELS] : TRAY_LABELS.en;
  return [{ action: 'prefs', label: l.prefs }, { sep: true }, { action: 'quit', label: l.quit }];
}

export function TrayMenuApp({ lang, onAction }: { lang: string; onAction: (action: string) => void }) {
  return <TrayMenu items={trayItems(lang)} onAction={onAction} lang={lang} />;
}

interface ClassListLike {
  add(token: string): void;
  remove(token: string): void;
  toggle(token: string, force?: boolean): boolean;
}

export interface TrayRootLike {
  classList: ClassListLike;
  scrollHeight: number;
}

export interface TrayPageEnv {
  /** The page's window: listeners and the fit hook go here. */
  window: { addEventListener(type: string, listener: (e: { key?: string }) => void): void; __kxTrayFit?: () => void };
  /** The root element (class `light`). */
  documentElement: { classList: ClassListLike };
  /** `#tray-root`. */
  root: TrayRootLike;
  storage?: StorageLike;
  navigator?: { language?: unknown };
  matchMedia?: (query: string) => MediaQueryLike | null | undefined;
  ResizeObserver?: new (callback: () => void) => { observe(target: never): void };
  /** The host bridge's invoke (refuses at once without a host). */
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  /** The page's own window from the host, or none without a host. */
  hostWindow?: { hide(): unknown } | null;
  render(lang: string, onAction: (action: string) => void): void;
}

export interface TrayPage {
  lang: string;
  mode: TrayMode;
  fit(): void;
  close(): void;
}

function quietly(run: () => unknown): void {
  try {
    const r = run();
    if (r && typeof (r as { then?: unknown }).then === 'function') (r as Promise<unknown>).then(undefined, () => {});
  } catch {
    // refused or gone: nothing to do
  }
}

export function startTrayPage(env: TrayPageEnv): TrayPage {
  // 1. Theme, read once; a "system" mode follows the system's change.
  const mode = trayThemeMode(readStored(env.storage, 'orv_theme'));
  let mq: MediaQueryLike | null | undefined;
  try {
    mq = env.matchMedia ? env.matchMedia(DARK_QUERY) : undefined;
  } catch {
    mq = undefined;
  }
  const applyTheme = () => {
    // Without media matching the system counts as dark, as with the main page's theme helper.
    const systemLight = mq ? !mq.matches : false;
    env.documentElement.classList.toggle('light', mode === 'light' || (mode === 'system' && systemLight));
  };
  applyTheme();
  if (mq && typeof mq.addEventListener === 'function') mq.addEventListener('change', applyTheme);

  // 2. Language.
  const lang = trayLang(readStored(env.storage, 'orv_lang'), env.navigator?.language);

  // 3. The menu.
  env.render(lang, (action) => quietly(() => env.invoke('tray_menu_action', { action })));

  let lastHeight: number | undefined;
  const fit = () =>
    quietly(() => {
      lastHeight = Math.ceil(env.root.scrollHeight) + 2;
      return env.invoke('resize_tray_menu', { width: TRAY_WIDTH, height: lastHeight });
    });
  // An observation that finds the height the last fit sent changes nothing: a view that lays out
  // only once it is shown delivers its first observation right after the show's own fit, and the
  // window must be fitted once per show.
  const fitOnChange = () =>
    quietly(() => {
      if (Math.ceil(env.root.scrollHeight) + 2 !== lastHeight) fit();
    });
  const hide = () => {
    const w = env.hostWindow;
    if (w) quietly(() => w.hide());
  };
  const close = () => {
    env.root.classList.add('closing');
    setTimeout(() => {
      env.root.classList.remove('closing');
      hide();
    }, CLOSE_DELAY_MS);
  };

  // 4. The fit hook the back end calls after each show; 5. a fit on every size change.
  env.window.__kxTrayFit = fit;
  if (env.ResizeObserver) {
    try {
      new env.ResizeObserver(() => fitOnChange()).observe(env.root as never);
    } catch {
      // no observer: the back end's fit hook still runs after each show
    }
  }

  // 6. Blur and Escape close the menu.
  env.window.addEventListener('blur', () => close());
  env.window.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') close();
  });

  // 7. Start hidden.
  hide();
  return { lang, mode, fit, close };
}
