// The order page's rows are drawn again only for the orders a reload changed.
import { act, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { beforeEach, expect, it, vi } from 'vitest';
import * as orderMeta from '../../services/cloud/orderMeta';
import type { CloudTask } from '../../services/cloud/tasks';
import { useTaskStore } from '../../stores/useTaskStore';
import CreationOrderPage from './CreationOrderPage';

const listTasks = vi.fn();
vi.mock('../../services/cloud/tasks', () => ({
  listTasks: () => listTasks(),
  getBizTypes: () => Promise.resolve({ data: null }),
}));
// Each row writes its order's short time once per drawing: the count of calls per time is the
// count of drawings per row.
vi.mock('../../services/cloud/orderMeta', async (original) => {
  const real = await original<typeof orderMeta>();
  return { ...real, formatShortTime: vi.fn(real.formatShortTime) };
});

const order = (id: number, status: number): CloudTask => ({
  id,
  orderNo: 'N' + id,
  taskType: 1,
  status,
  taskParams: JSON.stringify({ prompt: '作品 ' + id }),
  createdAt: `2026-03-0${id}T08:00:00Z`,
});

beforeEach(() => useTaskStore.getState().reset());

it('a reload that changes one order draws its row only', async () => {
  const answer = (second: number) => ({ data: [order(1, 2), order(2, second), order(3, 2)] });
  listTasks.mockResolvedValueOnce(answer(1)).mockResolvedValueOnce(answer(2));
  render(
    <MemoryRouter>
      <CreationOrderPage />
    </MemoryRouter>,
  );
  await screen.findByText('作品 3');
  const drawings = vi.mocked(orderMeta.formatShortTime);
  drawings.mockClear();

  await act(() => useTaskStore.getState().refresh());

  expect(drawings.mock.calls.map(([time]) => time)).toEqual([order(2, 2).createdAt]);
  expect(screen.getAllByTestId('order-row')).toHaveLength(3);
});
