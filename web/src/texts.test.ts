import { describe, expect, it, vi } from 'vitest';
import { BUILTIN_RULES } from './rules';
import { createPageTexts, DICTS, exportLang, formatBytes, toLangTag } from './texts';
import type { StorageLike } from '../ui-kit/storage';

const placeholders = (s: string) => [...new Set(s.match(/\{[^{}]*\}/g) ?? [])].sort();

class FakeStorage implements StorageLike {
  data = new Map<string, string>();
  constructor(init: Record<string, string> = {}) {
    for (const [k, v] of Object.entries(init)) this.data.set(k, v);
  }
  getItem(k: string) {
    return this.data.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.data.set(k, v);
  }
}

describe('dictionaries', () => {
  const enKeys = Object.keys(DICTS.en).sort();

  it('English has 123 keys: 76 page keys, 36 reasons, 11 actions', () => {
    expect(enKeys).toHaveLength(123);
    expect(enKeys.filter((k) => k.startsWith('rule.reason.'))).toHaveLength(36);
    expect(enKeys.filter((k) => k.startsWith('rule.action.'))).toHaveLength(11);
  });

  it.each(['zh', 'de', 'ja', 'es'] as const)('%s has exactly the English keys, the same placeholders and no empty text', (lang) => {
    const dict: Record<string, string> = DICTS[lang];
    expect(Object.keys(dict).sort()).toEqual(enKeys);
    for (const key of enKeys) {
      expect(placeholders(dict[key]), `${lang} ${key}`).toEqual(placeholders((DICTS.en as Record<string, string>)[key]));
      expect(dict[key].trim(), `${lang} ${key}`).not.toBe('');
    }
  });

  it('every reason and action of the built-in table exists in all five', () => {
    for (const rule of BUILTIN_RULES) {
      for (const dict of Object.values(DICTS)) {
        expect(Object.hasOwn(dict, rule.reason), rule.reason).toBe(true);
        expect(Object.hasOwn(dict, rule.action), rule.action).toBe(true);
      }
    }
  });

  it('German button texts keep within the German budget', () => {
    for (const key of ['btn.scan', 'btn.pause', 'btn.resume', 'btn.stop', 'btn.export', 'btn.settings', 'common.cancel', 'set.openLogsBtn']) {
      expect([...(DICTS.de as Record<string, string>)[key]].length, key).toBeLessThanOrEqual(24);
    }
  });
});

describe('page translation instance', () => {
  it('rewrites a stored zh-CN to zh before init and labels the document', () => {
    const storage = new FakeStorage({ orv_lang: 'zh-CN' });
    const doc = { documentElement: { lang: 'en' } };
    const texts = createPageTexts({ storage, navigator: { language: 'de-DE' }, document: doc });
    expect(storage.data.get('orv_lang')).toBe('zh');
    expect(texts.i18n.getLang()).toBe('zh');
    expect(texts.currentLangTag()).toBe('zh-CN');
    expect(doc.documentElement.lang).toBe('zh-CN');
    expect(texts.t('status.ready')).toBe('就绪');
    texts.setLangTag('ja');
    expect(doc.documentElement.lang).toBe('ja');
    expect(storage.data.get('orv_lang')).toBe('ja');
  });

  it.each([
    [undefined, 'fr-FR', 'en'],
    [undefined, 'de-AT', 'de'],
    [undefined, undefined, 'en'],
    ['es', 'de-AT', 'es'],
    ['xx', 'ja-JP', 'ja'],
  ])('stored %j with browser language %j starts in %s', (stored, language, want) => {
    const storage = new FakeStorage(stored ? { orv_lang: stored } : {});
    const texts = createPageTexts({ storage, navigator: { language }, document: undefined });
    expect(texts.i18n.getLang()).toBe(want);
  });

  it('setLangTag maps zh-CN back to zh and does nothing for the current tag', () => {
    const texts = createPageTexts({ storage: new FakeStorage({ orv_lang: 'zh' }), navigator: undefined, document: undefined });
    const l = vi.fn();
    texts.onLangChange(l);
    texts.setLangTag('zh-CN');
    expect(l).not.toHaveBeenCalled();
    texts.setLangTag('en');
    texts.setLangTag('zh-CN');
    expect(l).toHaveBeenCalledTimes(2);
    expect(texts.i18n.getLang()).toBe('zh');
  });

  it('translateIfKey translates English keys only; other texts pass through', () => {
    const texts = createPageTexts({ storage: undefined, navigator: { language: 'en-US' }, document: undefined });
    expect(texts.translateIfKey('rule.reason.cacheDir')).toBe('Cache folder');
    expect(texts.translateIfKey('my own reason')).toBe('my own reason');
    expect(texts.translateIfKey('constructor')).toBe('constructor');
    expect(texts.translateIfKey('')).toBe('');
    texts.setLangTag('zh-CN');
    expect(texts.translateIfKey('rule.reason.cacheDir')).toBe('缓存目录');
    expect(texts.t('export.saved', { n: 'a$&b.html' })).toBe('报告已保存：a$&b.html');
  });

  it('a throwing document or storage does not stop the page', () => {
    const bad: StorageLike = { getItem: () => { throw new Error('x'); }, setItem: () => { throw new Error('x'); } };
    const doc = { documentElement: Object.defineProperty({} as { lang: string }, 'lang', { set() { throw new Error('ro'); } }) };
    const texts = createPageTexts({ storage: bad, navigator: { language: 'es-MX' }, document: doc });
    expect(texts.i18n.getLang()).toBe('es');
    expect(() => texts.setLangTag('de')).not.toThrow();
  });

  it('language tags and the export language', () => {
    expect(['zh', 'en', 'de', 'ja', 'es'].map(toLangTag)).toEqual(['zh-CN', 'en', 'de', 'ja', 'es']);
    expect(exportLang('zh-CN')).toBe('zh');
    expect(['en', 'de', 'ja', 'es'].map(exportLang)).toEqual(['en', 'en', 'en', 'en']);
  });
});

describe('formatBytes', () => {
  it.each([
    [0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'], [102_390, '100.0 KB'], [102_400, '100 KB'],
    [1_048_575, '1024 KB'], [1_048_576, '1.0 MB'], [1_073_741_824, '1.0 GB'], [1024 ** 4 * 5.25, '5.3 TB'],
    [1024 ** 5, '1.0 PB'], [1024 ** 6, '1024 PB'], [1024 * 1.05, '1.1 KB'], [1024 * 99.95, '100.0 KB'],
  ])('%d → %s', (n, want) => {
    expect(formatBytes(n)).toBe(want);
  });
});
