// The title bar inside the shell: drag, maximise, and the badge of orders still generating.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from '../test-support/fakeHost';
import { computeTaskStats } from '../services/cloud/orderMeta';
import { useTaskStore } from '../stores/useTaskStore';
import type { CloudTask } from '../services/cloud/tasks';
import { TitleBar } from './TitleBar';

const generatingTasks = (n: number): CloudTask[] =>
  Array.from({ length: n }, (_, i) => ({ id: i, orderNo: String(i), taskType: 3, status: 1 }));

function showWithTasks(tasks: CloudTask[]) {
  // A fresh list: the title bar's load is then served by the store's cache.
  useTaskStore.setState({ tasks, stats: computeTaskStats(tasks), lastLoadedAt: Date.now() });
  return render(
    <MemoryRouter>
      <TitleBar />
    </MemoryRouter>,
  );
}

beforeEach(() => useTaskStore.getState().reset());
afterEach(() => {
  removeFakeHost();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('TitleBar', () => {
  it('is not drawn outside the shell', () => {
    const { container } = showWithTasks([]);
    expect(container).toBeEmptyDOMElement();
  });

  it.each([
    [0, null],
    [12, '12 个任务生成中'],
  ])('with %i generating tasks the badge tooltip is %s', (n, tooltip) => {
    installFakeHost();
    showWithTasks(generatingTasks(n));
    const badge = screen.queryByTestId('generating-badge');
    if (tooltip === null) expect(badge).toBeNull();
    else {
      expect(badge).toHaveTextContent(String(n));
      expect(badge).toHaveAttribute('title', tooltip);
      expect(badge).toHaveClass('order-pulse');
    }
  });

  it('on a window drawn on the CPU the badge stands still, with no animation and no timer', async () => {
    vi.useFakeTimers();
    vi.stubGlobal('__CORVELA_CPU_PAINTING__', true);
    installFakeHost();
    showWithTasks(generatingTasks(1));
    const badge = screen.getByTestId('generating-badge');
    expect(badge).not.toHaveClass('order-pulse');
    const look = badge.outerHTML;
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(badge.outerHTML).toBe(look);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('a press on the bar drags the window; a press on a button does not; a double click toggles maximise', async () => {
    const host = installFakeHost((cmd) => (cmd === 'plugin:window|is_maximized' ? false : null));
    showWithTasks([]);
    fireEvent.mouseDown(screen.getByText('3D创作工作台'));
    fireEvent.mouseDown(screen.getByTitle('创作订单'));
    fireEvent.mouseDown(screen.getByRole('button', { name: '关闭' }));
    await waitFor(() => expect(host.calls().filter((c) => c === 'plugin:window|start_dragging')).toHaveLength(1));
    fireEvent.doubleClick(screen.getByText('Corvela'));
    await waitFor(() => expect(host.calls()).toContain('plugin:window|maximize'));
  });
});
