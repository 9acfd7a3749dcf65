// The size tool's percentage field: what a typed entry does to the scale factor.
import { fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { beforeEach, expect, it } from 'vitest';
import { useSizeToolStore } from '../../stores/modeling/useSizeToolStore';
import SizeToolPage from './SizeToolPage';

beforeEach(() => {
  localStorage.clear();
  useSizeToolStore.getState().reset();
});

it.each([
  ['0 is the smallest scale, 1 %', '0', 0.01],
  ['5000 is held at 1000 %', '5000', 10],
  ['50 halves', '50', 0.5],
  ['an emptied field changes nothing', '', 1],
])('%s', (_case, typed, factor) => {
  render(
    <MemoryRouter>
      <SizeToolPage />
    </MemoryRouter>,
  );
  fireEvent.change(screen.getByRole('spinbutton', { name: '缩放百分比' }), { target: { value: typed } });
  expect(useSizeToolStore.getState().params.scaleFactor).toBe(factor);
});
