// The polling loop with fake timers: spacing from the end of one call, done, errors, time-out, and
// stopping by `enabled` or unmount without a late call.
import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { POLLING_TIMEOUT_MESSAGE, usePolling, type PollingOptions } from './usePolling';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

/** A poll function answering from a script; each call takes `callMs` of fake time. */
function scripted(answers: Array<{ done: boolean; data?: number } | Error>, callMs = 0) {
  let i = 0;
  return vi.fn(async () => {
    const answer = answers[Math.min(i++, answers.length - 1)];
    if (callMs) await new Promise((r) => setTimeout(r, callMs));
    if (answer instanceof Error) throw answer;
    return answer;
  });
}

function start(options: Partial<PollingOptions<number>> & Pick<PollingOptions<number>, 'fn'>) {
  const handlers = { onComplete: vi.fn(), onError: vi.fn(), onTick: vi.fn() };
  const hook = renderHook(
    (props: { enabled: boolean }) =>
      usePolling<number>({ interval: 1000, timeout: 10_000, ...handlers, ...options, enabled: props.enabled }),
    {
      initialProps: { enabled: true },
    },
  );
  return { ...handlers, hook };
}

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

describe('usePolling', () => {
  it('calls at once, then interval after each call ended, until done', async () => {
    const fn = scripted(
      [
        { done: false, data: 1 },
        { done: false, data: 2 },
        { done: true, data: 3 },
      ],
      300,
    );
    const { onComplete, onTick, hook } = start({ fn });
    await advance(0);
    expect(fn).toHaveBeenCalledTimes(1);
    await advance(300 + 999);
    expect(fn).toHaveBeenCalledTimes(1);
    await advance(1);
    expect(fn).toHaveBeenCalledTimes(2);
    await advance(1300 + 300);
    expect(fn).toHaveBeenCalledTimes(3);
    expect(onTick.mock.calls.map(([d]) => d)).toEqual([1, 2, 3]);
    expect(onComplete).toHaveBeenCalledWith(3);
    expect(hook.result.current).toMatchObject({ isPolling: false, tickCount: 3 });
    await advance(5000);
    expect(fn).toHaveBeenCalledTimes(3);
  });

  it.each([
    ['an error', new Error('boom'), 'boom'],
    ['a thrown text', 'plain' as unknown as Error, 'plain'],
  ])('%s stops the loop and reaches onError', async (_name, thrown, message) => {
    const fn = vi.fn(async () => {
      throw thrown;
    });
    const { onError, onComplete, hook } = start({ fn });
    await advance(0);
    expect(onError).toHaveBeenCalledTimes(1);
    expect(onError.mock.calls[0][0]).toBeInstanceOf(Error);
    expect(onError.mock.calls[0][0].message).toBe(message);
    expect(onComplete).not.toHaveBeenCalled();
    expect(hook.result.current.isPolling).toBe(false);
  });

  it('gives up with the time-out text once the time-out has passed since the start', async () => {
    const fn = scripted([{ done: false }]);
    const { onError } = start({ fn, timeout: 2500 });
    await advance(2000);
    expect(fn).toHaveBeenCalledTimes(3);
    await advance(1000);
    expect(fn).toHaveBeenCalledTimes(3);
    expect(onError.mock.calls[0][0].message).toBe(POLLING_TIMEOUT_MESSAGE);
  });

  it.each([
    ['enabled turning off', (hook: ReturnType<typeof start>['hook']) => hook.rerender({ enabled: false })],
    ['unmounting', (hook: ReturnType<typeof start>['hook']) => hook.unmount()],
  ])('%s while a call is under way drops its answer and schedules nothing', async (_name, stopBy) => {
    const fn = scripted([{ done: true, data: 9 }], 500);
    const { onComplete, onTick, onError, hook } = start({ fn });
    await advance(100);
    stopBy(hook);
    await advance(5000);
    expect(fn).toHaveBeenCalledTimes(1);
    expect(onComplete).not.toHaveBeenCalled();
    expect(onTick).not.toHaveBeenCalled();
    expect(onError).not.toHaveBeenCalled();
  });

  it('stop() ends the loop at once', async () => {
    const fn = scripted([{ done: false }]);
    const { hook } = start({ fn });
    await advance(0);
    act(() => hook.result.current.stop());
    await advance(5000);
    expect(fn).toHaveBeenCalledTimes(1);
    expect(hook.result.current.isPolling).toBe(false);
  });
});
