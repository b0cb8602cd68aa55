// The host's updater and process bindings behind the kit's updater adapter, and the program's
// version for the About panel.
import type { UpdaterAdapter, UpdateOffer } from '../ui-kit/update';
import { errorText, getHost, invoke, type HostUpdate, type OrvHost, type UpdaterEvent } from './bridge';

export const NO_PENDING_UPDATE = 'updater: no pending update (check first)';

export interface UpdaterAdapterDeps {
  /** The host object, or undefined without a host. */
  host: () => OrvHost | undefined;
  /** debug_log; its own failure is dropped. */
  log: (msg: string) => void;
}

export interface HostUpdaterAdapter extends UpdaterAdapter {
  /** The update object of the last check (null when none). */
  pending(): HostUpdate | null;
}

export function createUpdaterAdapter(deps: UpdaterAdapterDeps): HostUpdaterAdapter {
  let pendingHostUpdate: HostUpdate | null = null;

  return {
    pending: () => pendingHostUpdate,

    async check(): Promise<UpdateOffer | undefined> {
      const host = deps.host();
      if (!host) return undefined;
      // A host without an updater binding has no update service: always up to date.
      if (!host.updater || typeof host.updater.check !== 'function') {
        pendingHostUpdate = null;
        return undefined;
      }
      let found: HostUpdate | null | undefined;
      try {
        found = await host.updater.check();
      } catch (e) {
        deps.log(`updater check failed: ${errorText(e)}`);
        throw e;
      }
      pendingHostUpdate = found && typeof found === 'object' && typeof found.version === 'string' ? found : null;
      if (!pendingHostUpdate) return undefined;
      return { version: pendingHostUpdate.version, notes: pendingHostUpdate.body ?? '' };
    },

    downloadAndInstall(progress: (percent: number) => void): Promise<unknown> {
      const update = pendingHostUpdate;
      if (!update) return Promise.reject(new Error(NO_PENDING_UPDATE));
      const host = deps.host();
      const run = update.downloadAndInstall?.bind(update) ?? host?.updater?.downloadAndInstall?.bind(host.updater);
      if (!run) return Promise.reject(new Error(NO_PENDING_UPDATE));
      let total = 0;
      let received = 0;
      const onEvent = (e: UpdaterEvent) => {
        if (!e || typeof e !== 'object') return;
        const data = e.data ?? {};
        if (e.event === 'Started') {
          total = typeof data.contentLength === 'number' && data.contentLength > 0 ? data.contentLength : 0;
        } else if (e.event === 'Progress') {
          received += typeof data.chunkLength === 'number' ? data.chunkLength : 0;
          progress(total > 0 ? Math.floor((received / total) * 100) : 0);
        } else if (e.event === 'Finished') {
          progress(100);
        }
      };
      let started: Promise<unknown>;
      try {
        started = Promise.resolve(run(onEvent));
      } catch (e) {
        started = Promise.reject(e);
      }
      return started.then(
        (v) => {
          deps.log(`updater installed ${update.version}`);
          return v;
        },
        (e) => {
          deps.log(`updater download failed: ${errorText(e)}`);
          throw e;
        },
      );
    },

    relaunch(): unknown {
      const host = deps.host();
      return host?.process?.relaunch();
    },
  };
}

function debugLog(msg: string): void {
  try {
    invoke('debug_log', { msg }).catch(() => {});
  } catch {
    // dropped
  }
}

/** The page's adapter over the real host. */
export const updaterAdapter: HostUpdaterAdapter = createUpdaterAdapter({ host: getHost, log: debugLog });

/** The program's version text; "" without a host or when the host cannot tell. */
export async function getAppVersion(host: OrvHost | undefined = getHost()): Promise<string> {
  if (!host || !host.app) return '';
  const v = await host.app.getVersion();
  return typeof v === 'string' ? v : '';
}
