// The main page's root component: owns the scan flow and the view state, creates the treemap
// renderer on the canvas, and renders the title bar, toolbar, breadcrumb and filter, canvas area,
// status bar, toasts, settings view, update dialog and drive picker.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState, useSyncExternalStore } from 'react';
import { createThemeController } from '../ui-kit/theme';
import { UpdateDialog } from '../ui-kit/UpdateDialog';
import { useUpdateController } from '../ui-kit/useUpdateController';
import { errorText, getHost, hasHost, invoke, listen, showToast, type Unlisten } from './bridge';
import type { TreemapController } from './interaction';
import { drivePickPath, ScanFlow, type ScanEvent } from './scanFlow';
import { SettingsPage } from './SettingsPage';
import { exportLang, t } from './texts';
import { kitLang, TitleBar } from './TitleBar';
import { getAppVersion, updaterAdapter } from './updater';
import { useLangTag } from './useLang';
import { TreemapView } from './TreemapView';
import { CrumbBar, DrivePicker, StatusBar, Toolbar, WelcomeView } from './views';

function readHeap(): { used: number; limit: number } | undefined {
  const m = (performance as unknown as { memory?: { usedJSHeapSize: number; jsHeapSizeLimit: number } }).memory;
  return m && typeof m.usedJSHeapSize === 'number' ? { used: m.usedJSHeapSize, limit: m.jsHeapSizeLimit } : undefined;
}

/** The last component of a path, cut at the last backslash or slash. */
export function fileNameOf(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/')) + 1);
}

/** True when Enter may open the selected tile: focus on the page body or the canvas, no dialog open. */
export function enterMayOpen(doc: Document, overlayOpen: boolean): boolean {
  if (overlayOpen) return false;
  if (doc.querySelector('dialog[open]')) return false;
  const a = doc.activeElement;
  return !a || a === doc.body || a === doc.documentElement || a.id === 'treemap';
}

export function App() {
  const lang = useLangTag();
  const [, bump] = useReducer((n: number) => n + 1, 0);
  const [welcome, setWelcome] = useState(hasHost);
  const [address, setAddress] = useState('');
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [updateBusy, setUpdateBusy] = useState(false);
  const [version, setVersion] = useState('');
  const [treemap, setTreemap] = useState<TreemapController | undefined>(undefined);
  const treemapRef = useRef<TreemapController | undefined>(undefined);

  // Plain mirrors of view state for the window listeners.
  const settingsRef = useRef(false);
  const pickerRef = useRef(false);
  const welcomeRef = useRef(welcome);
  const busyRef = useRef(false);
  welcomeRef.current = welcome;

  const flow = useMemo(
    () =>
      new ScanFlow({
        invoke,
        hasHost,
        now: () => performance.now(),
        heap: readHeap,
        view: {
          render: () => bump(),
          hideWelcome: () => setWelcome(false),
          setAddress: (p) => setAddress(p),
        },
      }),
    [],
  );

  const theme = useMemo(() => createThemeController({ storageKey: 'orv_theme' }), []);
  const themePref = useSyncExternalStore(theme.subscribe, theme.getPref, theme.getPref);
  const dark = useSyncExternalStore(theme.subscribe, theme.isDark, theme.isDark);

  const updates = useUpdateController(updaterAdapter, { checkSchedule: { initialDelayMs: 10000 } });
  const snapshot = updates.getSnapshot();

  const openSettings = useCallback((open: boolean) => {
    settingsRef.current = open;
    setSettingsOpen(open);
  }, []);
  const openPicker = useCallback((open: boolean) => {
    pickerRef.current = open;
    setPickerOpen(open);
  }, []);

  // The treemap made its renderer (its effects run before ours): the flow drives it from now on.
  const onTreemapReady = useCallback(
    (ctl: TreemapController) => {
      treemapRef.current = ctl;
      flow.renderer = ctl.renderer;
      setTreemap(ctl);
    },
    [flow],
  );

  // Mount: the subscriptions, the timers, the start-up calls.
  useEffect(() => {
    const r = treemapRef.current?.renderer;
    const stopThemeWatch = theme.init();

    let alive = true;
    const unlisteners: Unlisten[] = [];
    const keep = (p: Promise<Unlisten>) =>
      p.then(
        (u) => {
          if (alive) unlisteners.push(u);
          else u();
        },
        () => {},
      );
    keep(listen<ScanEvent>('scan_event', (e) => flow.handleHostEvent(e.payload)));
    keep(listen('open-settings', () => openSettings(true)));

    const stopTimers = flow.startTimers({
      setInterval: (fn, ms) => window.setInterval(fn, ms),
      clearInterval: (h) => window.clearInterval(h as number),
    });

    if (hasHost) {
      getAppVersion().then(
        (v) => {
          if (alive) setVersion(v);
        },
        () => {},
      );
    } else {
      const w = window as unknown as Record<string, unknown>;
      w.__demoFeed = (list: ScanEvent[]) => {
        for (const ev of list) flow.onScanEvent(ev);
      };
      w.__rd = r;
    }
    void flow.startup();

    return () => {
      alive = false;
      for (const u of unlisteners) u();
      stopTimers();
      stopThemeWatch();
    };
  }, [flow, theme, openSettings]);

  const openSelected = useCallback(() => {
    treemapRef.current?.openTile(flow.selected as Parameters<TreemapController['openTile']>[0]);
  }, [flow]);

  // Keyboard: Escape closes settings or the welcome view; Enter opens the selected tile.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        if (settingsRef.current) {
          openSettings(false);
          return;
        }
        // Escape in a dialog (the drive picker, the update dialog) closes that dialog only.
        if (pickerRef.current || document.querySelector('dialog[open]')) return;
        if (welcomeRef.current && !flow.scanning) setWelcome(false);
      } else if (e.key === 'Enter') {
        if (!enterMayOpen(document, settingsRef.current || pickerRef.current)) return;
        const ctl = treemapRef.current;
        if (!ctl || ctl.renderer.selectedId === undefined) return;
        ctl.openTile(ctl.renderer.itemById(ctl.renderer.selectedId));
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [flow, openSettings]);

  const doExport = useCallback(() => {
    if (flow.scanning || flow.curEpoch === 0) return;
    invoke<string>('export_scan_report', { epoch: flow.curEpoch, lang: exportLang(lang) }).then(
      (path) => {
        const p = typeof path === 'string' ? path : '';
        showToast('ok', t('export.saved', { n: fileNameOf(p) }));
        invoke('open_explorer', { path: p }).catch(() => {});
      },
      (e) => showToast('err', t('export.failed', { e: errorText(e) })),
    );
  }, [flow, lang]);

  const checkUpdate = useCallback(() => {
    if (busyRef.current) return;
    busyRef.current = true;
    setUpdateBusy(true);
    void updates.checkNow().then((result) => {
      if (result === 'up-to-date') showToast('ok', t('upd.upToDate'));
      else if (result === 'error') showToast('err', t('upd.checkFail'));
      busyRef.current = false;
      setUpdateBusy(false);
    });
  }, [updates]);

  const pick = useCallback((letter: string) => void flow.startScan(drivePickPath(letter)), [flow]);

  const closeWindow = useCallback(() => {
    const win = getHost()?.currentWindow;
    if (win) Promise.resolve().then(() => win.close()).catch(() => {});
  }, []);

  const code = kitLang(lang);

  return (
    <>
      <TitleBar title="Orvane" lang={lang} onClose={closeWindow} />
      <Toolbar
        flow={flow}
        drill={treemap}
        address={address}
        onAddress={setAddress}
        onScanButton={() => {
          openPicker(true);
          void flow.loadDrives();
        }}
        onPause={() => {
          flow.paused = !flow.paused;
          void invoke('set_paused', { paused: flow.paused });
          bump();
        }}
        onStop={() => {
          void invoke('cancel_scan');
          flow.setStatus('status.stopping');
        }}
        onExport={doExport}
        onToggleSettings={() => openSettings(!settingsRef.current)}
        onChanged={bump}
      />
      <CrumbBar drill={treemap} />
      <TreemapView flow={flow} theme={dark ? 'dark' : 'light'} onReady={onTreemapReady} onChange={bump}>
        {welcome ? (
          <WelcomeView
            drives={flow.drives}
            onPick={pick}
            onBackground={() => {
              if (!flow.scanning) setWelcome(false);
            }}
          />
        ) : null}
      </TreemapView>
      <StatusBar flow={flow} onOpenSelected={openSelected} />
      <div id="toasts" aria-live="polite" />
      {settingsOpen ? (
        <SettingsPage
          themePref={themePref}
          onThemePref={(m) => theme.setPref(m)}
          onClose={() => openSettings(false)}
          version={version}
          updateBusy={updateBusy}
          updateHidden={!hasHost}
          onCheckUpdate={checkUpdate}
        />
      ) : null}
      <UpdateDialog
        snapshot={snapshot}
        lang={code}
        onAccept={() => updates.accept()}
        onDismiss={() => updates.dismiss()}
        onRetry={() => updates.retry()}
        onInstall={() => updates.installAndRelaunch()}
      />
      <DrivePicker open={pickerOpen} drives={flow.drives} onPick={pick} onClose={() => openPicker(false)} />
    </>
  );
}
