// The theme preference (system, light or dark), kept in local storage and shown by the class
// "light" on the root element; the sheets are dark by default.
import { defaultStorage, ListenerSet, readStored, writeStored, type StorageLike } from './storage';

export type ThemeMode = 'system' | 'light' | 'dark';
export const THEME_MODES: readonly ThemeMode[] = Object.freeze(['system', 'light', 'dark'] as ThemeMode[]);

const DARK_QUERY = '(prefers-color-scheme: dark)';

export function isThemeMode(value: unknown): value is ThemeMode {
  return value === 'system' || value === 'light' || value === 'dark';
}

export interface MediaQueryLike {
  matches: boolean;
  addEventListener?: (type: 'change', listener: () => void) => void;
  removeEventListener?: (type: 'change', listener: () => void) => void;
}

export interface DocumentLike {
  documentElement: { classList: { toggle(token: string, force?: boolean): boolean } };
}

export interface ThemeOptions {
  storageKey?: string;
  storage?: StorageLike;
  matchMedia?: (query: string) => MediaQueryLike | null | undefined;
  document?: DocumentLike;
}

export interface ThemeController {
  getPref(): ThemeMode;
  setPref(mode: unknown): void;
  subscribe(listener: () => void): () => void;
  isDark(): boolean;
  apply(): void;
  init(): () => void;
}

export function createThemeController(options: ThemeOptions = {}): ThemeController {
  const storageKey = options.storageKey ?? 'ksk.theme';
  const storage = 'storage' in options ? options.storage : defaultStorage();
  const g = globalThis as { matchMedia?: (q: string) => MediaQueryLike; document?: DocumentLike };
  const matchMedia =
    'matchMedia' in options ? options.matchMedia : typeof g.matchMedia === 'function' ? g.matchMedia.bind(globalThis) : undefined;
  const doc = 'document' in options ? options.document : g.document;

  const stored = readStored(storage, storageKey);
  let pref: ThemeMode = isThemeMode(stored) ? stored : 'system';
  const listeners = new ListenerSet();
  let dispose: (() => void) | undefined;

  const query = (): MediaQueryLike | null | undefined => (matchMedia ? matchMedia(DARK_QUERY) : undefined);

  const controller: ThemeController = {
    getPref: () => pref,
    setPref(mode: unknown) {
      if (!isThemeMode(mode)) return;
      pref = mode;
      listeners.emit();
      writeStored(storage, storageKey, mode);
      controller.apply();
    },
    subscribe: (listener) => listeners.subscribe(listener),
    isDark() {
      if (pref === 'dark') return true;
      if (pref === 'light') return false;
      if (!matchMedia) return true; // no media matching at all: the system counts as dark
      const mq = query();
      return mq ? mq.matches : true;
    },
    apply() {
      if (!doc) return;
      doc.documentElement.classList.toggle('light', !controller.isDark());
    },
    init() {
      controller.apply();
      if (dispose) return dispose;
      const mq = query();
      if (!mq || typeof mq.addEventListener !== 'function') return () => {};
      const onChange = () => {
        if (pref !== 'system') return;
        controller.apply();
        listeners.emit();
      };
      mq.addEventListener('change', onChange);
      const own = () => {
        mq.removeEventListener?.('change', onChange);
        if (dispose === own) dispose = undefined;
      };
      dispose = own;
      return own;
    },
  };
  return controller;
}
