// The full-window settings view: General (theme and language) and About (version, update check,
// links, log folder). Made anew each time it opens, so it always starts on General.
import { useState } from 'react';
import { AboutPanel } from '../ui-kit/AboutPanel';
import { GeneralSettings } from '../ui-kit/settings';
import type { ThemeMode } from '../ui-kit/theme';
import { getHost, invoke, showToast } from './bridge';
import { setLangTag, t, toLangTag } from './texts';
import { kitLang, TitleBar } from './TitleBar';
import { useLangTag } from './useLang';

export const SETTINGS_TABS = [
  { id: 'general', labelKey: 'set.general' },
  { id: 'about', labelKey: 'set.about' },
] as const;

export type SettingsTab = (typeof SETTINGS_TABS)[number]['id'];

export interface SettingsPageProps {
  themePref: ThemeMode;
  onThemePref: (mode: ThemeMode) => void;
  onClose: () => void;
  version: string;
  updateBusy: boolean;
  updateHidden: boolean;
  onCheckUpdate: () => void;
}

function openLogs(): void {
  // A refusal is left to the page's unhandled-refusal hook.
  void invoke('open_log_dir').then((ok) => {
    if (ok !== false) return;
    invoke('debug_log', { msg: 'open_log_dir failed: logging dir unavailable' }).catch(() => {});
    showToast('err', t('set.openLogsFail'));
  });
}

function openUrl(url: string): void {
  const opener = getHost()?.opener;
  if (!opener) return;
  try {
    Promise.resolve(opener.openUrl(url)).catch(() => {});
  } catch {
    // nothing is shown
  }
}

export function SettingsPage(props: SettingsPageProps) {
  const lang = useLangTag();
  const [tab, setTab] = useState<SettingsTab>('general');
  const code = kitLang(lang);

  return (
    <div id="settings">
      <TitleBar title="Orvane" lang={lang} onClose={props.onClose} />
      <aside className="set-nav">
        <nav className="set-nav-list" role="navigation">
          {SETTINGS_TABS.map((entry) => (
            <button
              key={entry.id}
              type="button"
              className={entry.id === tab ? 'set-nav-item on' : 'set-nav-item'}
              aria-current={entry.id === tab ? 'page' : undefined}
              onClick={() => setTab(entry.id)}
            >
              {t(entry.labelKey)}
            </button>
          ))}
        </nav>
      </aside>
      <main className="set-content">
        <h1 className="set-pref-title">{t('set.prefs')}</h1>
        <section hidden={tab !== 'general'}>
          <h2>{t('set.general')}</h2>
          <div className="card-group">
            <GeneralSettings
              lang={code}
              onLang={(c) => setLangTag(toLangTag(c))}
              theme={props.themePref}
              onTheme={props.onThemePref}
            />
          </div>
        </section>
        <section hidden={tab !== 'about'}>
          <h2>{t('set.about')}</h2>
          <AboutPanel
            labels={{
              appName: t('set.appName'),
              version: t('set.version'),
              checkUpdate: t('tb.checkUpdate'),
              checking: t('upd.checking'),
              terms: t('about.terms'),
              privacy: t('about.privacy'),
              contact: t('about.contact'),
              report: t('about.report'),
              openLogs: t('set.openLogs'),
              openLogsBtn: t('set.openLogsBtn'),
            }}
            appName="Orvane"
            version={props.version}
            checking={props.updateBusy}
            updateHidden={props.updateHidden}
            onUpdateCheck={props.onCheckUpdate}
            onOpenLogs={openLogs}
            onOpenUrl={openUrl}
            reportSubject="Orvane Problem Report"
          />
        </section>
      </main>
    </div>
  );
}
