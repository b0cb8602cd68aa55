// The tray page's view of the host bridge: taken once at load. Without a host every command is
// refused at once and the page has no window to hide.
interface HostLike {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  currentWindow?: { hide(): unknown };
}

const host = (globalThis as { __ORV_HOST__?: HostLike }).__ORV_HOST__;

export const hasHost = !!host;

export function invoke(cmd: string, args?: unknown): Promise<unknown> {
  if (!host) return Promise.reject(`no host: ${cmd} is not available in this page`);
  try {
    return Promise.resolve(host.invoke(cmd, args));
  } catch (e) {
    return Promise.reject(e);
  }
}

export const hostWindow: { hide(): unknown } | null = hasHost ? (host!.currentWindow ?? null) : null;
