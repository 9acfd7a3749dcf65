// Runs of the stores that follow their bridge task's events themselves (STEP conversion, tool path):
// one run at a time, subscribed from the start so that no early event is lost, and a run that a
// reset or another model overtook keeps neither its subscription nor its writes.
import { startWatchedSidecarTask, type SidecarStartOptions, type WatchedSidecarTask } from '../../services/sidecar';
import { createRunTracker, type OwnedRun } from './toolRun';

export type EndRun = (change: () => void) => void;

export interface WatchedRuns<S> {
  /** A new run; the earlier one is dropped. */
  start(): OwnedRun<S>;
  /** Whatever runs now stops writing and listening. */
  drop(): void;
  /**
   * Starts the task of `run` and hands each event object to `handle` with `end`, which applies a
   * terminal change once and stops listening; a failed start ends the run through `failed`.
   */
  follow(
    run: OwnedRun<S>,
    options: SidecarStartOptions,
    handle: (event: Record<string, unknown>, end: EndRun) => void,
    failed: (error: unknown) => void,
  ): Promise<void>;
}

export function createWatchedRuns<S>(set: (change: Partial<S>) => void): WatchedRuns<S> {
  const runs = createRunTracker<S>(set);
  let watched: WatchedSidecarTask | null = null;
  const drop = () => {
    runs.supersede();
    void watched?.stop();
    watched = null;
  };
  return {
    start() {
      drop();
      return runs.start();
    },
    drop,
    async follow(run, options, handle, failed) {
      let ended = false;
      const end: EndRun = (change) => {
        if (ended) return;
        ended = true;
        change();
        if (run.isCurrent()) drop();
      };
      try {
        const task = await startWatchedSidecarTask(options, (event) => {
          if (!ended && event !== null && typeof event === 'object') handle(event as Record<string, unknown>, end);
        });
        // A run that ended among the held events, or was dropped meanwhile, keeps no subscription.
        if (ended || !run.isCurrent()) void task.stop();
        else watched = task;
      } catch (e) {
        end(() => failed(e));
      }
    },
  };
}
