// The split page's sums: the total volume reads like the parts' volumes.
import { render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { beforeEach, expect, it } from 'vitest';
import { useComponentSplitStore } from '../../stores/printing/useComponentSplitStore';
import ComponentSplitPage from './ComponentSplitPage';

beforeEach(() => {
  localStorage.clear();
  useComponentSplitStore.getState().reset();
});

const part = (id: string, volume: number) => ({ id, name: id, color: '#ef4444', selected: true, volume, faces: 1 });

it.each([
  [[1.1, 2.2], '总体积: 3.3 cm³'],
  [[1000.004, 2000.001], '总体积: 3,000.01 cm³'],
])('parts of %j cm³ sum to %s', (volumes, total) => {
  useComponentSplitStore.setState({
    modelPath: '/m/a.stl',
    modelName: 'a',
    components: volumes.map((v, i) => part('p' + i, v)),
  });
  render(
    <MemoryRouter>
      <ComponentSplitPage />
    </MemoryRouter>,
  );
  expect(screen.getByTestId('split-sums').textContent).toContain(total);
});
