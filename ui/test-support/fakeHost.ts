/** A stand-in for the shell's page internals: records commands, answers them, delivers events. */
import { vi } from 'vitest';
import type { EventCallback } from '../platform/core';

type Handler = (cmd: string, args: Record<string, unknown>) => unknown;

export function installFakeHost(answer: Handler = () => null) {
  const listeners = new Map<number, { event: string; handler: EventCallback }>();
  let nextId = 1;
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown>) => {
    if (cmd === 'plugin:event|listen' || cmd === 'plugin:event|unlisten') return null;
    return answer(cmd, args);
  });
  window.__CORVELA_INTERNALS__ = {
    invoke,
    registerListener(event, handler) {
      const id = nextId++;
      listeners.set(id, { event, handler });
      return id;
    },
    unregisterListener(_event, id) {
      listeners.delete(id);
    },
  };
  return {
    invoke,
    /** Commands called so far, in order, without the event channel's own. */
    calls: () => invoke.mock.calls.map(([cmd]) => cmd).filter((c) => !c.startsWith('plugin:event|')),
    emit(event: string, payload: unknown = null) {
      for (const l of [...listeners.values()]) if (l.event === event) l.handler({ event, id: 0, payload });
    },
    listenerCount: (event: string) => [...listeners.values()].filter((l) => l.event === event).length,
  };
}

/** A host whose bridge start answers with `taskId` and then plays `events` for that task. */
export function installPlayingHost(taskId: string, events: unknown[]) {
  const host = installFakeHost((cmd) => {
    if (cmd !== 'run_sidecar_task') return null;
    queueMicrotask(() => {
      for (const event of events) host.emit('sidecar-progress', { task_id: taskId, event });
    });
    return taskId;
  });
  return host;
}

export function removeFakeHost() {
  delete window.__CORVELA_INTERNALS__;
}

/** Answers the host's `http_request` by really sending the request, as the host would. */
export async function forwardHttpRequest(args: Record<string, unknown>) {
  const res = await fetch(String(args.url), {
    method: String(args.method),
    headers: (args.headers ?? {}) as Record<string, string>,
    body: (args.body as string | null) ?? undefined,
  });
  return { status: res.status, headers: {}, body: await res.text() };
}
