// The main page's texts: one translation instance over the five dictionaries, the page language
// tag ("zh-CN" for Chinese, the bare code otherwise), rule-text lookup and the compact byte text.
import { createI18n, type I18n, type Params } from '../ui-kit/i18n';
import { defaultStorage, readStored, writeStored, type StorageLike } from '../ui-kit/storage';
import type { NavigatorLike } from '../ui-kit/i18n';
import { de } from './dict/de';
import { en, type TextKey } from './dict/en';
import { es } from './dict/es';
import { ja } from './dict/ja';
import { zh } from './dict/zh';

export type { TextKey };
export const DICTS = Object.freeze({ en, zh, de, ja, es });
export const LANG_STORAGE_KEY = 'orv_lang';

export interface PageTextsOptions {
  storage?: StorageLike;
  navigator?: NavigatorLike;
  document?: { documentElement: { lang: string } };
}

export interface PageTexts {
  i18n: I18n;
  t(key: TextKey | string, params?: Params): string;
  translateIfKey(text: string): string;
  currentLangTag(): string;
  onLangChange(listener: () => void): () => void;
  setLangTag(tag: string): void;
  syncHtmlLang(): void;
}

/** "zh" → "zh-CN"; every other code stays. */
export function toLangTag(code: string): string {
  return code === 'zh' ? 'zh-CN' : code;
}

/** The language the report export asks for: Chinese when the page shows Chinese, else English. */
export function exportLang(tag: string): 'zh' | 'en' {
  return tag === 'zh-CN' ? 'zh' : 'en';
}

/** Makes the page's translation instance and runs its start-up (stored "zh-CN" → "zh", init, html lang). */
export function createPageTexts(options: PageTextsOptions = {}): PageTexts {
  const storage = 'storage' in options ? options.storage : defaultStorage();
  const doc = 'document' in options ? options.document : (globalThis as { document?: PageTextsOptions['document'] }).document;
  const i18n = createI18n({
    dict: DICTS,
    storageKey: LANG_STORAGE_KEY,
    storage,
    defaultLang: 'en',
    ...('navigator' in options ? { navigator: options.navigator } : {}),
  });

  const texts: PageTexts = {
    i18n,
    t: (key, params) => i18n.t(key, params),
    translateIfKey: (text) => (typeof text === 'string' && Object.hasOwn(en, text) ? i18n.t(text) : text),
    currentLangTag: () => toLangTag(i18n.getLang()),
    onLangChange: (listener) => i18n.subscribe(listener),
    setLangTag(tag: string) {
      if (tag === texts.currentLangTag()) return;
      i18n.setLang(tag === 'zh-CN' ? 'zh' : tag);
    },
    syncHtmlLang() {
      try {
        if (doc) doc.documentElement.lang = toLangTag(i18n.getLang());
      } catch {
        // a document without a root element: nothing to label
      }
    },
  };

  // An earlier form of the stored value was the tag itself.
  if (readStored(storage, LANG_STORAGE_KEY) === 'zh-CN') writeStored(storage, LANG_STORAGE_KEY, 'zh');
  i18n.init();
  texts.syncHtmlLang();
  i18n.subscribe(texts.syncHtmlLang);
  return texts;
}

const UNITS = ['KB', 'MB', 'GB', 'TB', 'PB'] as const;

/** Compact byte text: "1023 B", "1.5 KB", "100 KB", "1024 PB" (one decimal below 100, none above). */
export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  let v = n / 1024;
  let u = 0;
  while (v >= 1024 && u < UNITS.length - 1) {
    v /= 1024;
    u++;
  }
  return `${v >= 100 ? v.toFixed(0) : v.toFixed(1)} ${UNITS[u]}`;
}

/** The page's one translation instance. */
export const pageTexts: PageTexts = createPageTexts();
export const i18n = pageTexts.i18n;
export const t = pageTexts.t;
export const translateIfKey = pageTexts.translateIfKey;
export const currentLangTag = pageTexts.currentLangTag;
export const onLangChange = pageTexts.onLangChange;
export const setLangTag = pageTexts.setLangTag;
export const syncHtmlLang = pageTexts.syncHtmlLang;
