/**
 * Page side of the desktop shell: command invocation and host events.
 *
 * The host injects `window.__CORVELA_INTERNALS__` at document start (see host/shell/ipc_script.js).
 * Everything here degrades to "no host" when that object is absent (a plain browser).
 */

export interface HostEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventCallback<T = unknown> = (event: HostEvent<T>) => void;
export type UnlistenFn = () => Promise<void>;

interface Internals {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  registerListener(event: string, handler: EventCallback): number;
  unregisterListener(event: string, id: number): void;
}

declare global {
  interface Window {
    __CORVELA_INTERNALS__?: Internals;
  }
}

function internals(): Internals | undefined {
  return typeof window === 'undefined' ? undefined : window.__CORVELA_INTERNALS__;
}

/** True when the page runs inside the desktop shell. */
export function hasHost(): boolean {
  return internals() !== undefined;
}

/**
 * Calls a host command (`get_app_info`) or a plug-in command (`plugin:fs|exists`).
 * Rejects with the command's message text, or, for a failure the host names by kind (a SQLite
 * result code, "BAD_MESSAGE" for a call it cannot read), with an Error carrying that `code`.
 */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const host = internals();
  if (!host) return Promise.reject(new Error(`invoke ${cmd}: the desktop shell is not available`));
  return host.invoke(cmd, args) as Promise<T>;
}

/** Subscribes to a host event; resolves once the host has registered the subscription. */
export async function listen<T = unknown>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  const host = internals();
  if (!host) throw new Error(`listen ${event}: the desktop shell is not available`);
  // The host delivers whatever payload the event carries; the caller's T names what it expects.
  const id = host.registerListener(event, handler as EventCallback);
  try {
    await host.invoke('plugin:event|listen', { event, handler: id });
  } catch (e) {
    host.unregisterListener(event, id);
    throw e;
  }
  return async () => {
    host.unregisterListener(event, id);
    await host.invoke('plugin:event|unlisten', { event, eventId: id });
  };
}

/** Subscribes for exactly one delivery. */
export async function once<T = unknown>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  // Still undefined when the event arrives before `listen` has resolved: that delivery is handled,
  // later ones are ignored, and the subscription ends when the caller unlistens.
  let unlisten: UnlistenFn | undefined = undefined;
  let fired = false;
  unlisten = await listen<T>(event, (e) => {
    if (fired) return;
    fired = true;
    handler(e);
    void unlisten?.();
  });
  return unlisten;
}
