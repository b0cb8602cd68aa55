import { describe, expect, it, vi } from 'vitest';
import { detectLang, isLangCode, LANGUAGE_BCP47, LANGUAGE_CHOICES, LANGUAGE_CODES, LANGUAGES } from './languages';
import { createI18n, translate } from './i18n';
import { createThemeController, THEME_MODES, type MediaQueryLike } from './theme';
import type { StorageLike } from './storage';

class FakeStorage implements StorageLike {
  data = new Map<string, string>();
  writes: [string, string][] = [];
  constructor(init: Record<string, string> = {}) {
    for (const [k, v] of Object.entries(init)) this.data.set(k, v);
  }
  getItem(k: string) {
    return this.data.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.writes.push([k, v]);
    this.data.set(k, v);
  }
}
const throwingStorage: StorageLike = {
  getItem() {
    throw new Error('denied');
  },
  setItem() {
    throw new Error('denied');
  },
};

describe('language table', () => {
  it('holds the five languages in display order with derived lists', () => {
    expect(LANGUAGE_CODES).toEqual(['zh', 'en', 'de', 'ja', 'es']);
    expect(Object.keys(LANGUAGES)).toEqual(LANGUAGE_CODES);
    expect(LANGUAGE_CHOICES.map((c) => c.label)).toEqual(['中文', 'English', 'Deutsch', '日本語', 'Español']);
    expect(LANGUAGE_BCP47).toEqual({ zh: 'zh-CN', en: 'en-US', de: 'de-DE', ja: 'ja-JP', es: 'es-ES' });
    expect(LANGUAGE_CODES.filter((c) => LANGUAGES[c].maxButtonChars !== undefined)).toEqual(['de']);
  });

  it.each([
    ['zh', true], ['es', true], ['fr', false], ['ZH', false], ['zh-CN', false],
    ['toString', false], ['__proto__', false], ['constructor', false], [undefined, false], [3, false],
  ])('isLangCode(%j) is %s', (v, want) => {
    expect(isLangCode(v)).toBe(want);
  });

  it.each([
    ['zh-TW', 'zh'], ['zh-Hant-HK', 'zh'], ['ZH', 'zh'], ['de-CH', 'de'], ['ja', 'ja'], ['es-419', 'es'],
    ['DE-at', 'de'], ['en-GB', 'en'], ['fr-FR', 'en'], ['pt-BR', 'en'], ['', 'en'], [undefined, 'en'], [42, 'en'],
    ['jav', 'ja'], ['desk', 'de'],
  ])('detectLang(%j) → %s', (tag, want) => {
    expect(detectLang(tag)).toBe(want);
  });
});

describe('translate', () => {
  const dicts = {
    en: { hi: 'Hello {n}', two: '{n} and {n}', chain: '{a}/{b}', empty: 'x', dollar: 'v={v}', only: 'en only' },
    zh: { hi: '你好 {n}', empty: '' },
  };
  it.each([
    ['zh', 'hi', { n: 'A' }, '你好 A'],
    ['fr', 'hi', { n: 'A' }, 'Hello A'], // no table for fr → English
    ['zh', 'only', undefined, 'en only'], // missing in zh → English
    ['zh', 'nowhere', undefined, 'nowhere'], // found nowhere → key
    ['zh', 'empty', undefined, ''], // an empty text counts as found
    ['en', 'two', { n: 3 }, '3 and 3'],
    ['en', 'chain', { a: '{b}', b: 'B' }, 'B/B'], // later params replace inside earlier insertions
    ['en', 'chain', { a: 1 }, '1/{b}'], // unknown placeholders stay
    ['en', 'dollar', { v: '$& $1 $$' }, 'v=$& $1 $$'], // no replacement patterns
    ['en', 'constructor', undefined, 'constructor'], // never an inherited member
    ['toString', 'hi', { n: 1 }, 'Hello 1'],
  ])('translate(%s, %s, %j) → %j', (lang, key, params, want) => {
    expect(translate(dicts, lang, key, params as Record<string, unknown> | undefined)).toBe(want);
  });
});

describe('createI18n', () => {
  const dict = { en: { k: 'en' }, zh: { k: 'zh' }, de: { k: 'de' } };

  it('init: stored code wins, else the navigator, else the default; no listener, no write', () => {
    const cases: [Record<string, string>, string | undefined, string][] = [
      [{ 'ksk.lang': 'de' }, 'ja-JP', 'de'],
      [{ 'ksk.lang': 'zh-CN' }, 'es-419', 'es'], // not a code: detection decides
      [{}, 'fr-FR', 'en'],
      [{}, '', 'zh'], // empty navigator language keeps the default
      [{}, undefined, 'zh'],
    ];
    for (const [stored, language, want] of cases) {
      const storage = new FakeStorage(stored);
      const i18n = createI18n({ dict, storage, navigator: { language } });
      const l = vi.fn();
      i18n.subscribe(l);
      i18n.init();
      expect(i18n.getLang()).toBe(want);
      expect(l).not.toHaveBeenCalled();
      expect(storage.writes).toEqual([]);
    }
  });

  it('a present navigator option replaces the default even when empty', () => {
    const i18n = createI18n({ dict, storage: undefined, navigator: undefined, defaultLang: 'en' });
    i18n.init();
    expect(i18n.getLang()).toBe('en');
  });

  it('setLang: ignores non-codes; otherwise set, call listeners (also when unchanged), then write', () => {
    const storage = new FakeStorage();
    const i18n = createI18n({ dict, storage, storageKey: 'orv_lang', defaultLang: 'en' });
    const order: string[] = [];
    i18n.subscribe(() => order.push(`listener:${i18n.getLang()}:${storage.data.get('orv_lang') ?? '-'}`));
    i18n.setLang('fr');
    i18n.setLang('__proto__');
    expect(order).toEqual([]);
    expect(storage.writes).toEqual([]);
    i18n.setLang('de');
    i18n.setLang('de');
    expect(order).toEqual(['listener:de:-', 'listener:de:de']);
    expect(storage.writes).toEqual([['orv_lang', 'de'], ['orv_lang', 'de']]);
    expect(i18n.t('k')).toBe('de');
  });

  it('listeners form a set, run in order, and may be removed while running', () => {
    const i18n = createI18n({ dict, storage: undefined, navigator: undefined });
    const calls: string[] = [];
    const a = () => calls.push('a');
    let offB: () => void = () => {};
    const b = () => calls.push('b');
    i18n.subscribe(a);
    i18n.subscribe(a);
    i18n.subscribe(() => {
      calls.push('c');
      offB();
    });
    offB = i18n.subscribe(b);
    i18n.setLang('en');
    expect(calls).toEqual(['a', 'c']); // b was removed by c before its turn
    calls.length = 0;
    i18n.setLang('en');
    expect(calls).toEqual(['a', 'c']);
  });

  it('a failing storage reads as nothing and drops writes; the language still changes', () => {
    const i18n = createI18n({ dict, storage: throwingStorage, navigator: { language: 'de-AT' } });
    i18n.init();
    expect(i18n.getLang()).toBe('de');
    const l = vi.fn();
    i18n.subscribe(l);
    i18n.setLang('zh');
    expect(i18n.getLang()).toBe('zh');
    expect(l).toHaveBeenCalledTimes(1);
  });
});

class FakeMedia implements MediaQueryLike {
  listeners = new Set<() => void>();
  constructor(public matches: boolean) {}
  addEventListener(_t: 'change', l: () => void) {
    this.listeners.add(l);
  }
  removeEventListener(_t: 'change', l: () => void) {
    this.listeners.delete(l);
  }
  flip(matches: boolean) {
    this.matches = matches;
    for (const l of this.listeners) l();
  }
}
function fakeDocument() {
  const classes = new Set<string>();
  return {
    classes,
    documentElement: {
      classList: {
        toggle(token: string, force?: boolean) {
          const on = force ?? !classes.has(token);
          if (on) classes.add(token);
          else classes.delete(token);
          return on;
        },
      },
    },
  };
}

describe('createThemeController', () => {
  it('reads the stored preference once; invalid, missing or failing reads give system', () => {
    expect(THEME_MODES).toEqual(['system', 'light', 'dark']);
    for (const [storage, want] of [
      [new FakeStorage({ 'ksk.theme': 'light' }), 'light'],
      [new FakeStorage({ 'ksk.theme': 'auto' }), 'system'],
      [new FakeStorage(), 'system'],
      [throwingStorage, 'system'],
    ] as const) {
      expect(createThemeController({ storage, matchMedia: undefined, document: undefined }).getPref()).toBe(want);
    }
  });

  it('isDark and apply follow the mode and the system preference', () => {
    const media = new FakeMedia(false);
    const doc = fakeDocument();
    const theme = createThemeController({ storage: new FakeStorage(), matchMedia: () => media, document: doc });
    theme.apply();
    expect(theme.isDark()).toBe(false);
    expect(doc.classes.has('light')).toBe(true);
    media.matches = true; // asked afresh each time
    expect(theme.isDark()).toBe(true);
    theme.setPref('light');
    expect(doc.classes.has('light')).toBe(true);
    theme.setPref('dark');
    expect(doc.classes.has('light')).toBe(false);
    // no media matching at all: system counts as dark, and init returns a no-op dispose
    const bare = createThemeController({ storage: undefined, matchMedia: undefined, document: doc });
    expect(bare.isDark()).toBe(true);
    expect(typeof bare.init()).toBe('function');
  });

  it('setPref: ignores non-modes; otherwise set, listeners, write, apply', () => {
    const storage = new FakeStorage();
    const doc = fakeDocument();
    const theme = createThemeController({ storageKey: 'orv_theme', storage, matchMedia: () => new FakeMedia(true), document: doc });
    const seen: string[] = [];
    theme.subscribe(() => seen.push(`${theme.getPref()}:${storage.data.get('orv_theme') ?? '-'}:${doc.classes.has('light')}`));
    theme.setPref('auto');
    theme.setPref('toString');
    expect(seen).toEqual([]);
    theme.setPref('light');
    expect(seen).toEqual(['light:-:false']); // listeners run before the write and before apply
    expect(storage.writes).toEqual([['orv_theme', 'light']]);
    expect(doc.classes.has('light')).toBe(true);
  });

  it('init watches the system once; dispose forgets the watch; changes matter only in system mode', () => {
    const media = new FakeMedia(true);
    const doc = fakeDocument();
    const theme = createThemeController({ storage: new FakeStorage(), matchMedia: () => media, document: doc });
    const l = vi.fn();
    theme.subscribe(l);
    const d1 = theme.init();
    const d2 = theme.init();
    expect(d2).toBe(d1);
    expect(media.listeners.size).toBe(1);
    expect(doc.classes.has('light')).toBe(false);
    media.flip(false);
    expect(doc.classes.has('light')).toBe(true);
    expect(l).toHaveBeenCalledTimes(1);

    theme.setPref('dark');
    l.mockClear();
    media.flip(true);
    media.flip(false);
    expect(l).not.toHaveBeenCalled();
    expect(doc.classes.has('light')).toBe(false);

    d1();
    expect(media.listeners.size).toBe(0);
    const d3 = theme.init();
    expect(d3).not.toBe(d1);
    expect(media.listeners.size).toBe(1);
  });

  it('init without change-listener support returns a no-op dispose', () => {
    const theme = createThemeController({ storage: undefined, matchMedia: () => ({ matches: false }), document: fakeDocument() });
    const d = theme.init();
    expect(() => d()).not.toThrow();
    expect(theme.init()).not.toBe(d);
  });
});
