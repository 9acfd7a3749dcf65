// Endless motions: the CSS animation in a browser and on a GPU; on a window drawn on the CPU a spinner
// steps by the page's timer, once a second at most, and a pulse stands still.
import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EndlessMotion, STEP_MS, type Motion } from './EndlessMotion';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

/** The element's inline style every 10 ms over `ms`, the changes kept. */
async function looksOver(element: HTMLElement, ms: number) {
  const looks = [element.getAttribute('style') ?? ''];
  for (let t = 0; t < ms; t += 10) {
    await act(() => vi.advanceTimersByTimeAsync(10));
    const now = element.getAttribute('style') ?? '';
    if (now !== looks[looks.length - 1]) looks.push(now);
  }
  return looks;
}

const MOTIONS: [Motion, 'steps' | 'stands still'][] = [
  ['animate-spin', 'steps'],
  ['order-pulse', 'stands still'],
  ['animate-pulse', 'stands still'],
];

describe('EndlessMotion', () => {
  it.each(MOTIONS)('%s keeps its CSS animation where the window is not drawn on the CPU', async (motion) => {
    render(<EndlessMotion motion={motion} className="h-2 w-2" data-testid="moving" />);
    const element = screen.getByTestId('moving');
    expect(element).toHaveClass(motion, 'h-2', 'w-2');
    expect(await looksOver(element, 1000)).toEqual(['']);
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each(MOTIONS)('%s, drawn on the CPU, %s without its CSS animation', async (motion, expected) => {
    vi.stubGlobal('__CORVELA_CPU_PAINTING__', true);
    const view = render(<EndlessMotion motion={motion} className="h-2 w-2" data-testid="moving" />);
    const element = screen.getByTestId('moving');
    expect(element).not.toHaveClass(motion);
    expect(element).toHaveClass('h-2', 'w-2');
    const seconds = 3;
    const looks = await looksOver(element, seconds * 1000);
    if (expected === 'steps') {
      // Every step a new look, never more than one a second.
      expect(looks.length - 1).toBeGreaterThanOrEqual(seconds - 1);
      expect(looks.length - 1).toBeLessThanOrEqual(seconds);
      expect(looks.slice(1).every((l) => l.includes('rotate('))).toBe(true);
    } else {
      expect(looks).toHaveLength(1);
      expect(vi.getTimerCount()).toBe(0);
    }
    view.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('steps every spinner shown with one timer, which stops with the last', async () => {
    vi.stubGlobal('__CORVELA_CPU_PAINTING__', true);
    const view = render(
      <>
        <EndlessMotion motion="animate-spin" data-testid="first" />
        <EndlessMotion motion="animate-spin" data-testid="second" />
      </>,
    );
    expect(vi.getTimerCount()).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(STEP_MS * 3));
    expect(screen.getByTestId('first').getAttribute('style')).toBe(screen.getByTestId('second').getAttribute('style'));
    view.rerender(<EndlessMotion motion="animate-spin" data-testid="first" />);
    expect(vi.getTimerCount()).toBe(1);
    view.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('draws still without a motion', () => {
    vi.stubGlobal('__CORVELA_CPU_PAINTING__', true);
    render(<EndlessMotion motion={null} className="inline-block" data-testid="still" />);
    expect(screen.getByTestId('still').className).toBe('inline-block');
    expect(vi.getTimerCount()).toBe(0);
  });
});
