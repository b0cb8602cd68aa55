// Settings building blocks: a labelled row, a segmented button group, and the theme-and-language
// panel made of them.
import type { ReactNode } from 'react';
import { isLangCode, LANGUAGE_CODES, LANGUAGES } from './languages';
import { generalTexts } from './texts';
import { THEME_MODES, type ThemeMode } from './theme';

export interface SettingRowProps {
  label: string;
  htmlFor?: string;
  hint?: string;
  children?: ReactNode;
}

export function SettingRow({ label, htmlFor, hint, children }: SettingRowProps) {
  return (
    <div className="ksk-row ksk-setrow">
      <label className="ksk-label" htmlFor={htmlFor}>
        {label}
      </label>
      <div className="ksk-control">{children}</div>
      {hint ? <p className="ksk-row-hint">{hint}</p> : null}
    </div>
  );
}

export interface SegmentedOption<V extends string = string> {
  value: V;
  label: string;
  disabled?: boolean;
}

export interface SegmentedControlProps<V extends string = string> {
  value: V;
  options: readonly SegmentedOption<V>[];
  /** Called also when the already chosen option is pressed. */
  onChange: (value: V) => void;
  ariaLabel: string;
  disabled?: boolean;
}

export function SegmentedControl<V extends string = string>({ value, options, onChange, ariaLabel, disabled = false }: SegmentedControlProps<V>) {
  return (
    <div className="ksk-seg" role="group" aria-label={ariaLabel} aria-disabled={disabled ? true : undefined}>
      {options.map((opt) => (
        <button
          key={opt.value}
          type="button"
          className="ksk-seg-opt"
          aria-pressed={opt.value === value}
          disabled={disabled || !!opt.disabled}
          onClick={() => onChange(opt.value)}
        >
          {opt.label}
        </button>
      ))}
    </div>
  );
}

export interface GeneralSettingsProps {
  /** Language code of the texts and the current language choice. */
  lang: string;
  onLang: (code: string) => void;
  theme: ThemeMode;
  onTheme: (mode: ThemeMode) => void;
  disabled?: boolean;
  /** Language codes to offer, in this order; codes the table does not know are dropped. Default all five. */
  langs?: readonly string[];
}

export function GeneralSettings({ lang, onLang, theme, onTheme, disabled = false, langs = LANGUAGE_CODES }: GeneralSettingsProps) {
  const t = generalTexts(lang);
  const themeLabels: Record<ThemeMode, string> = { system: t.themeSystem, light: t.themeLight, dark: t.themeDark };
  const codes = langs.filter(isLangCode);
  return (
    <div className="ksk-general">
      <SettingRow label={t.theme}>
        <SegmentedControl<ThemeMode>
          value={theme}
          options={THEME_MODES.map((m) => ({ value: m, label: themeLabels[m] }))}
          onChange={onTheme}
          ariaLabel={t.theme}
          disabled={disabled}
        />
      </SettingRow>
      <SettingRow label={t.language}>
        <select className="ksk-select" aria-label={t.language} value={lang} disabled={disabled} onChange={(e) => onLang(e.target.value)}>
          {codes.map((code) => (
            <option key={code} value={code}>
              {LANGUAGES[code].native}
            </option>
          ))}
        </select>
      </SettingRow>
    </div>
  );
}
