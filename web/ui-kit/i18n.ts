// Translation over flat dictionaries whose texts hold placeholders ("{n}"), and the translation
// instance that views read as an external store.
import { detectLang, isLangCode, type LangCode } from './languages';
import { defaultStorage, ListenerSet, readStored, writeStored, type StorageLike } from './storage';

export type Dict = Readonly<Record<string, string>>;
export type Dicts = Readonly<Partial<Record<string, Dict>>>;
export type Params = Readonly<Record<string, unknown>>;

function lookup(table: Dict | undefined, key: string): string | undefined {
  if (!table || !Object.hasOwn(table, key)) return undefined;
  return table[key];
}

/**
 * The text for `key` in `lang` (else English, else the key itself), with every "{name}" of each
 * parameter replaced by its value, one parameter after the other. Nothing is escaped: render the
 * result as text, never as markup.
 */
export function translate(dicts: Dicts, lang: string, key: string, params?: Params): string {
  const own = Object.hasOwn(dicts, lang) ? dicts[lang] : undefined;
  let text = lookup(own, key) ?? lookup(Object.hasOwn(dicts, 'en') ? dicts.en : undefined, key) ?? key;
  if (params) {
    for (const name of Object.keys(params)) {
      // split/join: a value holding "$&" or "$1" is inserted literally.
      text = text.split(`{${name}}`).join(String(params[name]));
    }
  }
  return text;
}

export interface NavigatorLike {
  language?: string;
}

export interface I18nOptions {
  dict: Dicts;
  storageKey?: string;
  storage?: StorageLike;
  navigator?: NavigatorLike;
  defaultLang?: string;
}

export interface I18n {
  getLang(): string;
  setLang(code: unknown): void;
  subscribe(listener: () => void): () => void;
  init(): void;
  t(key: string, params?: Params): string;
}

export function createI18n(options: I18nOptions): I18n {
  const dict = options.dict;
  const storageKey = options.storageKey ?? 'ksk.lang';
  const storage = 'storage' in options ? options.storage : defaultStorage();
  const nav: NavigatorLike | undefined =
    'navigator' in options ? options.navigator : (globalThis as { navigator?: NavigatorLike }).navigator;
  let lang: string = options.defaultLang ?? 'zh';
  const listeners = new ListenerSet();

  return {
    getLang: () => lang,
    setLang(code: unknown) {
      if (!isLangCode(code)) return;
      lang = code;
      listeners.emit();
      writeStored(storage, storageKey, code);
    },
    subscribe: (listener) => listeners.subscribe(listener),
    init() {
      const stored = readStored(storage, storageKey);
      if (isLangCode(stored)) {
        lang = stored;
        return;
      }
      const tag = nav?.language;
      if (typeof tag === 'string' && tag !== '') lang = detectLang(tag);
    },
    t: (key, params) => translate(dict, lang, key, params),
  };
}

export type { LangCode };
