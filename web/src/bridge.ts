// The pages' link to the native host: named commands, named events, the host's window, app,
// opener, process and updater bindings, and the toast stack. The host injects
// window.__ORV_HOST__ before any page script runs; without it (a page opened in a plain browser)
// every command is refused at once and every listener is inert.

/** Event object handed to a listener: the event's JSON payload under `payload`. */
export interface HostEvent<T = unknown> {
  event?: string;
  payload: T;
}

export type Unlisten = () => void;

export interface HostWindow {
  minimize(): Promise<unknown>;
  toggleMaximize(): Promise<unknown>;
  isMaximized(): Promise<unknown>;
  onResized(cb: (e: HostEvent) => void): Promise<Unlisten>;
  close(): Promise<unknown>;
  startDragging(): Promise<unknown>;
  hide(): Promise<unknown>;
}

/** One event of an update download: "Started" {contentLength?}, "Progress" {chunkLength}, "Finished". */
export interface UpdaterEvent {
  event: string;
  data?: { contentLength?: number; chunkLength?: number };
}

/** What the host's updater check answers when there is a newer version. */
export interface HostUpdate {
  version: string;
  body?: string | null;
  downloadAndInstall?: (onEvent: (e: UpdaterEvent) => void) => Promise<unknown>;
}

export interface OrvHost {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (e: HostEvent) => void): Promise<Unlisten>;
  currentWindow?: HostWindow;
  app?: { getVersion(): Promise<unknown> };
  opener?: { openUrl(url: string): Promise<unknown> };
  process?: { exit?(code: number): Promise<unknown>; relaunch(): Promise<unknown> };
  updater?: {
    check(): Promise<HostUpdate | null | undefined>;
    downloadAndInstall?: (onEvent: (e: UpdaterEvent) => void) => Promise<unknown>;
  };
}

/** The refusal of every command when the page runs without the host. */
export const NO_HOST = 'no host: the page is not running inside Orvane';

function findHost(): OrvHost | undefined {
  try {
    const h = (globalThis as { __ORV_HOST__?: OrvHost }).__ORV_HOST__;
    return h && typeof h.invoke === 'function' ? h : undefined;
  } catch {
    return undefined;
  }
}

// Taken once, when the script loads: a host that shows up later does not count.
const host: OrvHost | undefined = findHost();

/** True when the page runs inside the host. Never changes after load. */
export const hasHost: boolean = host !== undefined;

/** The host object (undefined without a host). */
export function getHost(): OrvHost | undefined {
  return host;
}

/** The text of a refusal or error: a text as it is, else its `message`, else its string form. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e && typeof e === 'object' && 'message' in e) return String((e as { message: unknown }).message);
  return String(e);
}

/** Calls a command of the back end; refused with the command's error text. */
export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  if (!host) return Promise.reject(NO_HOST);
  try {
    return Promise.resolve(host.invoke(cmd, args)) as Promise<T>;
  } catch (e) {
    return Promise.reject(errorText(e));
  }
}

/** Subscribes to a host event; resolves to the unsubscribe function (a no-op without a host). */
export function listen<T = unknown>(event: string, handler: (e: HostEvent<T>) => void): Promise<Unlisten> {
  if (!host) return Promise.resolve(() => {});
  try {
    return Promise.resolve(host.listen(event, handler as (e: HostEvent) => void));
  } catch (e) {
    return Promise.reject(errorText(e));
  }
}

export type ToastKind = 'ok' | 'err';

/**
 * Shows a message in #toasts: appended below the ones there, faded in on the next frame, faded
 * out after `ms` and removed 200 ms later. The text is plain text, never markup.
 */
export function showToast(kind: ToastKind, text: string, ms = 3500): void {
  const doc = (globalThis as { document?: Document }).document;
  const stack = doc?.getElementById('toasts');
  if (!doc || !stack) return;
  const el = doc.createElement('div');
  el.className = `toast ${kind}`;
  el.textContent = text;
  stack.appendChild(el);
  requestAnimationFrame(() => el.classList.add('show'));
  setTimeout(() => {
    el.classList.remove('show');
    setTimeout(() => el.remove(), 200);
  }, ms);
}

/**
 * Sends uncaught script errors and unhandled refusals to the back end's log as "ERR: " and
 * "REJ: " lines. The hooks swallow their own refusal: without a host it would otherwise come
 * back through the refusal hook for ever.
 */
export function installErrorHooks(target: Window = window, send = invoke): void {
  const log = (msg: string) => {
    try {
      send('debug_log', { msg }).catch(() => {});
    } catch {
      // nothing more to do
    }
  };
  target.addEventListener('error', (e: ErrorEvent) => {
    log(`ERR: ${e.message} @${e.lineno}`);
  });
  target.addEventListener('unhandledrejection', (e: PromiseRejectionEvent) => {
    log(`REJ: ${errorText(e.reason)}`);
  });
}
