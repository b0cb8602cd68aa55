// Entry of the tray pop-up page's bundle (tray_menu.js). It imports no style sheet: the build
// makes tray_menu.css from the kit's tokens and main.css.
import { createRoot } from 'react-dom/client';
import { defaultStorage } from '../ui-kit/storage';
import type { MediaQueryLike } from '../ui-kit/theme';
import { getHost, hasHost, invoke } from '../src/bridge';
import { startTrayPage, TrayMenuApp } from './page';

// Like every page of the kit, the pop-up carries the kit's language table with its code list,
// choice list and BCP 47 map (not the code test or the detection), although its own menu labels
// do not need them. Exported, they stay in the bundle on its global `OrvaneTrayMenu`.
export { LANGUAGES, LANGUAGE_CODES, LANGUAGE_CHOICES, LANGUAGE_BCP47 } from '../ui-kit/languages';

// The page's own window, taken once at load; without a host there is none and hides do nothing.
const hostWindow = hasHost ? (getHost()?.currentWindow ?? null) : null;

const root = document.getElementById('tray-root');
if (root) {
  const w = window as unknown as { matchMedia?: (q: string) => MediaQueryLike; __kxTrayFit?: () => void };
  startTrayPage({
    window: w as typeof w & { addEventListener: typeof window.addEventListener },
    documentElement: document.documentElement,
    root,
    storage: defaultStorage(),
    navigator,
    matchMedia: typeof w.matchMedia === 'function' ? (q) => w.matchMedia!(q) : undefined,
    ResizeObserver: typeof ResizeObserver === 'function' ? ResizeObserver : undefined,
    invoke: (cmd, args) => invoke(cmd, args as Record<string, unknown> | undefined),
    hostWindow,
    render(lang, onAction) {
      createRoot(root).render(<TrayMenuApp lang={lang} onAction={onAction} />);
    },
  });
}
