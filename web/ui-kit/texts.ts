// Texts that the kit's components own, in the five interface languages. A language code without a
// table shows English; a missing code means Chinese (the components default `lang` to "zh").

export type TextTable<K extends string> = Readonly<Record<K, string>>;

/** The table for `lang`, or the English one when `lang` has none. */
export function textsFor<K extends string>(tables: Readonly<Record<string, TextTable<K>>>, lang: string): TextTable<K> {
  return Object.hasOwn(tables, lang) ? tables[lang] : tables.en;
}

export type WinHeaderKey = 'minimize' | 'maximize' | 'restore' | 'close';

export const WINHEADER_TEXTS: Readonly<Record<'zh' | 'en' | 'de' | 'ja' | 'es', TextTable<WinHeaderKey>>> = Object.freeze({
  zh: { minimize: '最小化', maximize: '最大化', restore: '还原', close: '关闭' },
  en: { minimize: 'Minimize', maximize: 'Maximize', restore: 'Restore', close: 'Close' },
  de: { minimize: 'Minimieren', maximize: 'Maximieren', restore: 'Wiederherstellen', close: 'Schließen' },
  ja: { minimize: '最小化', maximize: '最大化', restore: '元に戻す', close: '閉じる' },
  es: { minimize: 'Minimizar', maximize: 'Maximizar', restore: 'Restaurar', close: 'Cerrar' },
});

export type GeneralKey = 'theme' | 'language' | 'themeSystem' | 'themeLight' | 'themeDark';

/** English base; the other languages are laid over it key by key. */
export const GENERAL_TEXTS: Readonly<{ en: TextTable<GeneralKey> } & Record<string, Partial<TextTable<GeneralKey>>>> = Object.freeze({
  en: { theme: 'Theme', language: 'Language', themeSystem: 'System', themeLight: 'Light', themeDark: 'Dark' },
  zh: { theme: '主题', language: '语言', themeSystem: '跟随系统', themeLight: '浅色', themeDark: '深色' },
  de: { theme: 'Erscheinungsbild', language: 'Sprache', themeSystem: 'System', themeLight: 'Hell', themeDark: 'Dunkel' },
  ja: { theme: 'テーマ', language: '言語', themeSystem: 'システムに従う', themeLight: 'ライト', themeDark: 'ダーク' },
  es: { theme: 'Tema', language: 'Idioma', themeSystem: 'Sistema', themeLight: 'Claro', themeDark: 'Oscuro' },
});

export function generalTexts(lang: string): TextTable<GeneralKey> {
  const own = lang !== 'en' && Object.hasOwn(GENERAL_TEXTS, lang) ? GENERAL_TEXTS[lang] : undefined;
  return own ? { ...GENERAL_TEXTS.en, ...own } : GENERAL_TEXTS.en;
}

export interface UpdateTexts {
  title(version: string): string;
  later: string;
  installNow: string;
  downloading(percent: number): string;
  ready: string;
  install: string;
  error: string;
  retry: string;
}

export const UPDATE_TEXTS: Readonly<Record<'zh' | 'en' | 'de' | 'ja' | 'es', UpdateTexts>> = Object.freeze({
  zh: {
    title: (v: string) => `发现新版本 ${v}`,
    later: '稍后',
    installNow: '立即更新',
    downloading: (p: number) => `正在下载更新… ${p}%`,
    ready: '更新已下载完成。',
    install: '立即安装并重启',
    error: '更新下载失败。',
    retry: '重试',
  },
  en: {
    title: (v: string) => `New version ${v}`,
    later: 'Later',
    installNow: 'Update now',
    downloading: (p: number) => `Downloading update… ${p}%`,
    ready: 'Update downloaded and ready to install.',
    install: 'Install and Restart',
    error: 'Update download failed.',
    retry: 'Retry',
  },
  de: {
    title: (v: string) => `Neue Version ${v}`,
    later: 'Später',
    installNow: 'Jetzt aktualisieren',
    downloading: (p: number) => `Update wird geladen… ${p}%`,
    ready: 'Update geladen und bereit zur Installation.',
    install: 'Installieren und neu starten',
    error: 'Update-Download fehlgeschlagen.',
    retry: 'Wiederholen',
  },
  ja: {
    title: (v: string) => `新しいバージョン ${v}`,
    later: '後で',
    installNow: '今すぐアップデート',
    downloading: (p: number) => `アップデートをダウンロード中… ${p}%`,
    ready: 'アップデートのダウンロードが完了しました。',
    install: 'インストールして再起動',
    error: 'アップデートのダウンロードに失敗しました。',
    retry: '再試行',
  },
  es: {
    title: (v: string) => `Nueva versión ${v}`,
    later: 'Más tarde',
    installNow: 'Actualizar ahora',
    downloading: (p: number) => `Descargando actualización… ${p}%`,
    ready: 'Actualización descargada y lista para instalar.',
    install: 'Instalar y reiniciar',
    error: 'Error al descargar la actualización.',
    retry: 'Reintentar',
  },
});

export function updateTexts(lang: string): UpdateTexts {
  return Object.hasOwn(UPDATE_TEXTS, lang) ? UPDATE_TEXTS[lang as keyof typeof UPDATE_TEXTS] : UPDATE_TEXTS.en;
}

/** Accessible name of the tray menu. */
export const TRAYMENU_NAMES: Readonly<Record<'zh' | 'en' | 'de' | 'ja' | 'es', string>> = Object.freeze({
  zh: '菜单',
  en: 'Tray menu',
  de: 'Menü',
  ja: 'メニュー',
  es: 'Menú',
});

export function trayMenuName(lang: string): string {
  return Object.hasOwn(TRAYMENU_NAMES, lang) ? TRAYMENU_NAMES[lang as keyof typeof TRAYMENU_NAMES] : TRAYMENU_NAMES.en;
}
