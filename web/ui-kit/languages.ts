// The five interface languages of the kit, in the order every language choice is shown.

export type LangCode = 'zh' | 'en' | 'de' | 'ja' | 'es';

export interface LanguageInfo {
  /** The language's own name: the text of a language choice. */
  readonly native: string;
  /** BCP 47 tag. */
  readonly bcp47: string;
  /** English name. */
  readonly enName: string;
  /** Optional budget of characters for a button text in that language. */
  readonly maxButtonChars?: number;
}

export const LANGUAGES: Readonly<Record<LangCode, LanguageInfo>> = Object.freeze({
  zh: Object.freeze({ native: '中文', bcp47: 'zh-CN', enName: 'Chinese' }),
  en: Object.freeze({ native: 'English', bcp47: 'en-US', enName: 'English' }),
  de: Object.freeze({ native: 'Deutsch', bcp47: 'de-DE', enName: 'German', maxButtonChars: 24 }),
  ja: Object.freeze({ native: '日本語', bcp47: 'ja-JP', enName: 'Japanese' }),
  es: Object.freeze({ native: 'Español', bcp47: 'es-ES', enName: 'Spanish' }),
});

export const LANGUAGE_CODES: readonly LangCode[] = Object.freeze(['zh', 'en', 'de', 'ja', 'es'] as LangCode[]);

/** Language choices in table order: value = code, label = native name. */
export const LANGUAGE_CHOICES: readonly { readonly value: LangCode; readonly label: string }[] = Object.freeze(
  LANGUAGE_CODES.map((code) => Object.freeze({ value: code, label: LANGUAGES[code].native })),
);

/** Code → BCP 47 tag. */
export const LANGUAGE_BCP47: Readonly<Record<LangCode, string>> = Object.freeze(
  Object.fromEntries(LANGUAGE_CODES.map((code) => [code, LANGUAGES[code].bcp47])) as Record<LangCode, string>,
);

/** True only for one of the five codes themselves (never an inherited property name). */
export function isLangCode(value: unknown): value is LangCode {
  return typeof value === 'string' && Object.hasOwn(LANGUAGES, value);
}

/** Language code for a browser language tag ("zh-TW" → zh, "de-CH" → de, anything unknown → en). */
export function detectLang(tag: unknown): LangCode {
  if (typeof tag !== 'string' || tag === '') return 'en';
  const lower = tag.toLowerCase();
  if (lower.startsWith('zh')) return 'zh';
  let best: LangCode | undefined;
  for (const code of LANGUAGE_CODES) {
    if (code === 'zh' || code === 'en') continue;
    if (!lower.startsWith(code.toLowerCase())) continue;
    // Longest first; the earlier entry of the table wins among equal lengths.
    if (best === undefined || code.length > best.length) best = code;
  }
  return best ?? 'en';
}
