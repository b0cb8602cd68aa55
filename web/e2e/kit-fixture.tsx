// A gallery page of the kit's components for the browser tests: every component once, and the
// update dialog over a real controller whose adapter the test drives through window.__KIT__.
// Built by kit.e2e.test.ts into a classic bundle; linked with the built tokens.css and main.css.
import { createRoot } from 'react-dom/client';
import {
  AboutPanel,
  GeneralSettings,
  SegmentedControl,
  SettingRow,
  TrayMenu,
  UpdateDialog,
  useUpdateController,
  WinHeader,
  type UpdateController,
  type UpdaterAdapter,
  type UpdateOffer,
} from '../ui-kit';

interface Pending<T> {
  resolve(v: T): void;
  reject(e: unknown): void;
}

const log: string[] = [];
let check: Pending<UpdateOffer | null> | null = null;
let download: (Pending<unknown> & { progress(p: number): void }) | null = null;
let relaunchFails = false;

const adapter: UpdaterAdapter = {
  check: () => {
    log.push('check');
    return new Promise<UpdateOffer | null>((resolve, reject) => (check = { resolve, reject }));
  },
  downloadAndInstall: (progress) => new Promise((resolve, reject) => (download = { resolve, reject, progress })),
  relaunch: () => {
    log.push('relaunch');
    return relaunchFails ? Promise.reject(new Error('spawn failed')) : undefined;
  },
};
// Set by the gallery on its first render (the controller lives in the view, as on the main page).
let controller!: UpdateController;

let windowEscapes = 0;
window.addEventListener('keydown', (e) => {
  if (e.key === 'Escape') windowEscapes++;
});

(window as unknown as { __KIT__: unknown }).__KIT__ = {
  log,
  snapshot: () => controller.getSnapshot(),
  /** The scheduled check (200 ms after mount) answers nothing. */
  answerNothing: () => check?.resolve(null),
  offer(version: string, notes?: string) {
    const p = controller.checkNow();
    check?.resolve({ version, notes });
    return p;
  },
  progress: (p: number) => download?.progress(p),
  finish: () => download?.resolve(undefined),
  fail: () => download?.reject(new Error('stalled')),
  failRelaunch(on: boolean) {
    relaunchFails = on;
  },
  windowEscapes: () => windowEscapes,
};

const noop = () => log.push('noop');

function Gallery() {
  controller = useUpdateController(adapter, { checkSchedule: { initialDelayMs: 200 } });
  const snapshot = controller.getSnapshot();
  return (
    <div id="gallery">
      <WinHeader title="Orvane" lang="en" onMinimize={noop} onMaximize={noop} onClose={noop} />
      <section id="general" style={{ padding: 16 }}>
        <GeneralSettings lang="en" onLang={noop} theme="light" onTheme={noop} />
        <SettingRow label="Hinted" hint="A hint under the row">
          <SegmentedControl value="b" options={[{ value: 'a', label: 'A' }, { value: 'b', label: 'B' }, { value: 'c', label: 'C', disabled: true }]} onChange={noop} ariaLabel="Seg" />
        </SettingRow>
        <div className="ksk-control" id="buttons">
          <button type="button" id="btn-plain" className="ksk-btn" onClick={() => log.push('plain')}>
            Plain
          </button>
          <button type="button" id="btn-disabled" className="ksk-btn" disabled onClick={() => log.push('disabled')}>
            Disabled
          </button>
          <button type="button" className="ksk-btn ksk-btn-primary">Primary</button>
          <button type="button" className="ksk-btn ksk-btn-ghost">Ghost</button>
          <button type="button" className="ksk-btn ksk-btn-danger">Danger</button>
        </div>
      </section>
      <section id="about" style={{ padding: 16, width: 480 }}>
        <AboutPanel
          labels={{ appName: 'Application', version: 'Version', checkUpdate: 'Check for updates', checking: 'Checking…', terms: 'Terms of use', privacy: 'Privacy', contact: 'Contact us', report: 'Report a problem', openLogs: 'Log folder', openLogsBtn: 'Open', aboutHint: 'A hint' }}
          appName="Orvane"
          version="0.9.8"
          onUpdateCheck={noop}
          onOpenLogs={noop}
          onOpenUrl={(u) => log.push(u)}
          reportSubject="Orvane Problem Report"
        />
      </section>
      <section id="progress" style={{ padding: 16, width: 300 }}>
        <div className="ksk-update-progress" id="track-0">
          <div className="ksk-update-bar" style={{ width: '0%' }} />
        </div>
        <div className="ksk-update-progress" id="track-100">
          <div className="ksk-update-bar" style={{ width: '100%' }} />
        </div>
      </section>
      <section id="tray" style={{ padding: 16 }}>
        <TrayMenu items={[{ action: 'prefs', label: 'Preferences...' }, { sep: true }, { action: 'quit', label: 'Quit', danger: true }]} onAction={noop} brand="Orvane" version="0.9.8" lang="en" />
      </section>
      <UpdateDialog
        snapshot={snapshot}
        lang="en"
        onAccept={controller.accept}
        onDismiss={controller.dismiss}
        onRetry={controller.retry}
        onInstall={controller.installAndRelaunch}
      />
    </div>
  );
}

createRoot(document.getElementById('root')!).render(<Gallery />);
