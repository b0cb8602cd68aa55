// The About card: product name, version with the update check, four link rows, the log folder.
import { ABOUT_LINKS } from './config';
import { ExternalIcon } from './icons';

export interface AboutLabels {
  appName: string;
  version: string;
  checkUpdate: string;
  checking: string;
  terms: string;
  privacy: string;
  contact: string;
  report: string;
  openLogs?: string;
  openLogsBtn?: string;
  aboutHint?: string;
}

export interface AboutPanelProps {
  labels: AboutLabels;
  appName: string;
  version: string;
  checking?: boolean;
  updateHidden?: boolean;
  onUpdateCheck?: () => void;
  onOpenLogs?: () => void;
  onOpenUrl: (url: string) => void;
  reportSubject: string;
}

export function AboutPanel({
  labels,
  appName,
  version,
  checking = false,
  updateHidden = false,
  onUpdateCheck,
  onOpenLogs,
  onOpenUrl,
  reportSubject,
}: AboutPanelProps) {
  const links: [string, string][] = [
    [labels.terms, ABOUT_LINKS.terms],
    [labels.privacy, ABOUT_LINKS.privacy],
    [labels.contact, `mailto:${ABOUT_LINKS.support}`],
    [labels.report, `mailto:${ABOUT_LINKS.support}?subject=${encodeURIComponent(reportSubject)}`],
  ];
  return (
    <div className="ksk-about">
      <div className="ksk-about-body">
        <div className="ksk-about-head">
          <span className="ksk-about-head-label">{labels.appName}</span>
          <span className="ksk-about-app">{appName}</span>
        </div>
        <div className="ksk-about-row">
          <span className="ksk-about-label">{labels.version}</span>
          <div className="ksk-about-control ksk-version">
            {updateHidden ? null : <span className="ksk-version-num">{version ? `v${version}` : '\u2026'}</span>}
            {!updateHidden && onUpdateCheck ? (
              <button type="button" className="ksk-btn" disabled={checking} onClick={() => onUpdateCheck()}>
                {checking ? labels.checking : labels.checkUpdate}
              </button>
            ) : null}
          </div>
        </div>
        {links.map(([label, target], i) => (
          <button key={i} type="button" className="ksk-about-link" onClick={() => onOpenUrl(target)}>
            <span className="ksk-about-label">{label}</span>
            <ExternalIcon />
          </button>
        ))}
        {labels.openLogs && onOpenLogs ? (
          <div className="ksk-about-row">
            <span className="ksk-about-label">{labels.openLogs}</span>
            <div className="ksk-about-control">
              <button type="button" className="ksk-btn" onClick={() => onOpenLogs()}>
                {labels.openLogsBtn ?? labels.openLogs}
              </button>
            </div>
          </div>
        ) : null}
        {labels.aboutHint ? <p className="ksk-about-hint">{labels.aboutHint}</p> : null}
      </div>
    </div>
  );
}
