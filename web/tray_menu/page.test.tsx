import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startTrayPage, trayItems, trayLang, trayThemeMode, type TrayPageEnv } from './page';
import type { StorageLike } from '../ui-kit/storage';

class FakeClassList {
  set = new Set<string>();
  add(t: string) {
    this.set.add(t);
  }
  remove(t: string) {
    this.set.delete(t);
  }
  toggle(t: string, force?: boolean) {
    const on = force ?? !this.set.has(t);
    if (on) this.set.add(t);
    else this.set.delete(t);
    return on;
  }
  contains(t: string) {
    return this.set.has(t);
  }
}

function fakeMedia(matches: boolean, withListener = true) {
  const listeners: (() => void)[] = [];
  const mq = {
    matches,
    ...(withListener ? { addEventListener: (_t: 'change', l: () => void) => listeners.push(l) } : {}),
    change(m: boolean) {
      mq.matches = m;
      for (const l of listeners) l();
    },
  };
  return mq;
}

function env(opts: { stored?: Record<string, string>; lang?: unknown; dark?: boolean; noMedia?: boolean; host?: boolean; storage?: StorageLike } = {}) {
  const winListeners = new Map<string, ((e: { key?: string }) => void)[]>();
  const calls: { cmd: string; args?: unknown }[] = [];
  const hides: number[] = [];
  const observed: unknown[] = [];
  const observers: (() => void)[] = [];
  const media = fakeMedia(opts.dark ?? true);
  const html = new FakeClassList();
  const rootEl = { classList: new FakeClassList(), scrollHeight: 98.4 };
  const rendered: { lang: string; onAction: (a: string) => void }[] = [];
  const w: TrayPageEnv['window'] = {
    addEventListener(type, l) {
      winListeners.set(type, [...(winListeners.get(type) ?? []), l]);
    },
  };
  const e: TrayPageEnv = {
    window: w,
    documentElement: { classList: html },
    root: rootEl,
    storage:
      opts.storage ??
      ({
        getItem: (k: string) => opts.stored?.[k] ?? null,
        setItem: () => {
          throw new Error('the tray page never writes');
        },
      } satisfies StorageLike),
    navigator: { language: opts.lang ?? 'en-US' },
    matchMedia: opts.noMedia ? undefined : () => media,
    ResizeObserver: class {
      constructor(cb: () => void) {
        observers.push(cb);
      }
      observe(t: unknown) {
        observed.push(t);
      }
    } as unknown as TrayPageEnv['ResizeObserver'],
    invoke: (cmd, args) => {
      calls.push({ cmd, args });
      return opts.host === false ? Promise.reject('no host') : Promise.resolve(null);
    },
    hostWindow:
      opts.host === false
        ? null
        : {
            hide: () => {
              hides.push(Date.now());
              return Promise.reject('hide refused'); // refusals are swallowed
            },
          },
    render: (lang, onAction) => rendered.push({ lang, onAction }),
  };
  const fire = (type: string, ev: { key?: string } = {}) => {
    for (const l of winListeners.get(type) ?? []) l(ev);
  };
  return { e, w, calls, hides, observed, observers, media, html, rootEl, rendered, fire };
}

describe('tray page: language and theme rules', () => {
  it.each([
    ['zh-TW', 'en-US', 'zh'],
    ['zh-CN', 'en-US', 'zh'],
    ['zh', 'de-DE', 'zh'],
    ['ZH', 'en-US', 'ZH'], // the prefix test is case-sensitive on the stored value
    ['fr', 'de-DE', 'fr'],
    ['en', 'ja-JP', 'en'],
    [null, 'de-AT', 'de'],
    [null, 'DE-at', 'de'],
    [null, 'pt-BR', 'en'],
    [null, 'zh-Hant-HK', 'zh'],
    [null, 'es-419', 'es'],
    [null, undefined, 'en'],
    ['', 'ja', 'ja'],
  ])('stored %s, browser %s → %s', (stored, browser, want) => {
    expect(trayLang(stored, browser)).toBe(want);
  });

  it.each([
    ['fr', ['Preferences...', 'Quit']],
    ['ZH', ['Preferences...', 'Quit']],
    ['de', ['Einstellungen', 'Beenden']],
    ['es', ['Preferencias', 'Salir']],
  ])('labels for %s', (lang, want) => {
    const items = trayItems(lang);
    expect(items.map((i) => ('label' in i ? i.label : '|'))).toEqual([want[0], '|', want[1]]);
  });

  it.each([
    ['light', 'light'],
    ['dark', 'dark'],
    ['system', 'system'],
    ['auto', 'system'],
    [null, 'system'],
  ])('stored theme %s → %s', (stored, want) => {
    expect(trayThemeMode(stored)).toBe(want);
  });

  it.each<{ name: string; stored: Record<string, string>; dark: boolean; light: boolean }>([
    { name: 'dark stored, light system', stored: { orv_theme: 'dark' }, dark: false, light: false },
    { name: 'light stored, dark system', stored: { orv_theme: 'light' }, dark: true, light: true },
    { name: 'system, light system', stored: { orv_theme: 'system' }, dark: false, light: true },
    { name: 'nothing stored, dark system', stored: {}, dark: true, light: false },
  ])('root class: $name', ({ stored, dark, light }) => {
    const t = env({ stored, dark });
    startTrayPage(t.e);
    expect(t.html.contains('light')).toBe(light);
  });

  it('"system" follows a change of the system preference; a fixed mode does not; failing storage reads count as nothing', () => {
    const throwing: StorageLike = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {},
    };
    const t = env({ storage: throwing, dark: true, lang: 'ja-JP' });
    const page = startTrayPage(t.e);
    expect([page.mode, page.lang]).toEqual(['system', 'ja']);
    t.media.change(false);
    expect(t.html.contains('light')).toBe(true);
    t.media.change(true);
    expect(t.html.contains('light')).toBe(false);

    const fixed = env({ stored: { orv_theme: 'dark' } });
    startTrayPage(fixed.e);
    fixed.media.change(false);
    expect(fixed.html.contains('light')).toBe(false);

    const none = env({ noMedia: true, stored: { orv_theme: 'system' } });
    startTrayPage(none.e);
    expect(none.html.contains('light')).toBe(false);
  });
});

describe('tray page: load, fit, actions, close', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('renders in the page language, sets the fit hook, observes #tray-root and hides once', async () => {
    const t = env({ stored: { orv_lang: 'de' } });
    startTrayPage(t.e);
    expect(t.rendered.map((r) => r.lang)).toEqual(['de']);
    expect(typeof t.w.__kxTrayFit).toBe('function');
    expect(t.observed).toEqual([t.rootEl]);
    expect(t.hides).toHaveLength(1);
    await vi.runAllTimersAsync(); // the refused hide is swallowed

    t.observers[0]();
    t.rootEl.scrollHeight = 99;
    t.w.__kxTrayFit!();
    expect(t.calls).toEqual([
      { cmd: 'resize_tray_menu', args: { width: 210, height: 101 } },
      { cmd: 'resize_tray_menu', args: { width: 210, height: 101 } },
    ]);

    t.rendered[0].onAction('quit');
    expect(t.calls.at(-1)).toEqual({ cmd: 'tray_menu_action', args: { action: 'quit' } });
  });

  it('fits once per show: an observation of the height the last fit sent calls nothing', () => {
    const t = env();
    startTrayPage(t.e);
    t.rootEl.scrollHeight = 99;
    t.w.__kxTrayFit!(); // the show's fit, before the view's first observation
    t.observers[0]();
    expect(t.calls).toEqual([{ cmd: 'resize_tray_menu', args: { width: 210, height: 101 } }]);
    t.rootEl.scrollHeight = 120; // the content grew
    t.observers[0]();
    t.observers[0]();
    expect(t.calls.map((c) => c.args)).toEqual([
      { width: 210, height: 101 },
      { width: 210, height: 122 },
    ]);
    t.w.__kxTrayFit!(); // every show still answers, whatever the height
    expect(t.calls).toHaveLength(3);
  });

  it('Escape and blur fade out, hide after 100 ms and restore the opacity; each call has its own timer', () => {
    const t = env();
    startTrayPage(t.e);
    const hides0 = t.hides.length;
    t.fire('keydown', { key: 'Enter' });
    t.fire('keydown', { key: 'Esc' });
    expect(t.rootEl.classList.contains('closing')).toBe(false);

    t.fire('keydown', { key: 'Escape' });
    expect(t.rootEl.classList.contains('closing')).toBe(true);
    vi.advanceTimersByTime(99);
    expect(t.hides.length).toBe(hides0);
    vi.advanceTimersByTime(1);
    expect(t.rootEl.classList.contains('closing')).toBe(false);
    expect(t.hides.length).toBe(hides0 + 1);

    t.fire('blur');
    vi.advanceTimersByTime(50);
    t.fire('blur');
    vi.advanceTimersByTime(50);
    expect(t.hides.length).toBe(hides0 + 2);
    vi.advanceTimersByTime(50);
    expect(t.hides.length).toBe(hides0 + 3);
  });

  it('without a host: commands are refused quietly and hides do nothing', async () => {
    const t = env({ host: false });
    startTrayPage(t.e);
    t.w.__kxTrayFit!();
    t.rendered[0].onAction('prefs');
    t.fire('keydown', { key: 'Escape' });
    await vi.runAllTimersAsync();
    expect(t.calls.map((c) => c.cmd)).toEqual(['resize_tray_menu', 'tray_menu_action']);
  });

  it('a fit that throws while measuring is swallowed', () => {
    const t = env();
    Object.defineProperty(t.rootEl, 'scrollHeight', {
      get() {
        throw new Error('detached');
      },
    });
    startTrayPage(t.e);
    expect(() => t.w.__kxTrayFit!()).not.toThrow();
  });
});
