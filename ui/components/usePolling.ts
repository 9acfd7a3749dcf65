/**
 * Calls an asynchronous `fn` again and again while `enabled`: the next call starts `interval` after
 * the previous one ended, so calls never overlap. It ends when `fn` reports done, throws, or the
 * time-out since the start passes; turning `enabled` off or unmounting stops it silently.
 */
import { useEffect, useRef, useState } from 'react';
import { asError } from '../services/errors';

export interface PollingOptions<T> {
  fn(): Promise<{ done: boolean; data?: T }>;
  interval?: number;
  timeout?: number;
  enabled: boolean;
  onComplete?(data: T | undefined): void;
  onError?(error: Error): void;
  onTick?(data: T | undefined): void;
}

export const POLLING_TIMEOUT_MESSAGE = '轮询超时，请稍后重试';

export function usePolling<T>({
  fn,
  interval = 3_000,
  timeout = 600_000,
  enabled,
  onComplete,
  onError,
  onTick,
}: PollingOptions<T>) {
  const [isPolling, setIsPolling] = useState(false);
  const [tickCount, setTickCount] = useState(0);
  // The latest callbacks, so a page's re-render does not restart the loop.
  const callbacks = useRef({ fn, onComplete, onError, onTick });
  useEffect(() => {
    callbacks.current = { fn, onComplete, onError, onTick };
  });
  const stopRef = useRef<() => void>(() => {});

  useEffect(() => {
    if (!enabled) return;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const started = Date.now();
    const stop = () => {
      stopped = true;
      if (timer !== undefined) clearTimeout(timer);
      setIsPolling(false);
    };
    stopRef.current = stop;

    const tick = async () => {
      if (stopped) return;
      if (Date.now() - started > timeout) {
        stop();
        callbacks.current.onError?.(new Error(POLLING_TIMEOUT_MESSAGE));
        return;
      }
      let result: { done: boolean; data?: T };
      try {
        result = await callbacks.current.fn();
      } catch (e) {
        if (stopped) return;
        stop();
        callbacks.current.onError?.(asError(e));
        return;
      }
      if (stopped) return;
      setTickCount((n) => n + 1);
      callbacks.current.onTick?.(result.data);
      if (result.done) {
        stop();
        callbacks.current.onComplete?.(result.data);
        return;
      }
      timer = setTimeout(tick, interval);
    };

    timer = setTimeout(() => {
      setIsPolling(true);
      setTickCount(0);
      void tick();
    }, 0);
    return stop;
  }, [enabled, interval, timeout]);

  return { isPolling, tickCount, stop: () => stopRef.current() };
}
