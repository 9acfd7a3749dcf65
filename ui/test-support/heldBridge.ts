/**
 * A fake host whose bridge runs wait for the test: run N gets "task-N" and ends when the test says.
 * Other commands are answered by `otherCommand`.
 */
import { installFakeHost } from './fakeHost';

export function installHeldBridge(otherCommand: Parameters<typeof installFakeHost>[0] = () => null) {
  let n = 0;
  const sent: Record<string, unknown>[] = [];
  const host = installFakeHost((cmd, args) => {
    if (cmd !== 'run_sidecar_task') return otherCommand(cmd, args);
    sent.push(args.params as Record<string, unknown>);
    return `task-${++n}`;
  });
  return {
    host,
    /** The parameters of each run, in order. */
    sent,
    /** Delivers an event of run `task` (counted from 1). */
    emit(task: number, event: unknown) {
      host.emit('sidecar-progress', { task_id: `task-${task}`, event });
    },
  };
}

/** A fake host that refuses to start any bridge, as the host does when the program is missing. */
export function installRefusingBridge(text = 'sidecar 不存在: /opt/binaries/glb_optimizer_bridge') {
  return installFakeHost((cmd) => {
    if (cmd === 'run_sidecar_task') throw text;
    return null;
  });
}
