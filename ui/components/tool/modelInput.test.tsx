// The model a tool page takes from the pipeline when it opens without one: the newest among the
// kinds that page reads, whatever was written since of the other kinds.
import { cleanup, render } from '@testing-library/react';
import type { ComponentType } from 'react';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import CloudFormatConvertPage from '../../pages/modeling/CloudFormatConvertPage';
import CloudUVUnwrapPage from '../../pages/modeling/CloudUVUnwrapPage';
import HollowPage from '../../pages/modeling/HollowPage';
import ModelRepairPage from '../../pages/modeling/ModelRepairPage';
import OrientationPage from '../../pages/modeling/OrientationPage';
import SizeToolPage from '../../pages/modeling/SizeToolPage';
import TexturePage from '../../pages/modeling/TexturePage';
import { useCloudFormatConvertStore } from '../../stores/modeling/useCloudFormatConvertStore';
import { useCloudUVUnwrapStore } from '../../stores/modeling/useCloudUVUnwrapStore';
import { useHollowStore } from '../../stores/modeling/useHollowStore';
import { useModelRepairStore } from '../../stores/modeling/useModelRepairStore';
import { useOrientationStore } from '../../stores/modeling/useOrientationStore';
import { useSizeToolStore } from '../../stores/modeling/useSizeToolStore';
import { useTextureStore } from '../../stores/modeling/useTextureStore';
import { usePipelineStore, type ModelSlot } from '../../stores/usePipelineStore';

const FILES: Record<ModelSlot, string> = {
  generatedModel: '/m/generated.glb',
  convertedModel: '/m/converted.glb',
  repairedModel: '/m/repaired.stl',
  hollowedModel: '/m/hollowed.stl',
  scaledModel: '/m/scaled.stl',
};

interface Adopting {
  page: string;
  Page: ComponentType;
  /** The slots the page reads. */
  takes: ModelSlot[];
  input(): string | null;
  reset(): void;
}

const TOOL: ModelSlot[] = ['hollowedModel', 'repairedModel', 'convertedModel', 'generatedModel'];

const PAGES: Adopting[] = [
  {
    page: 'repair',
    Page: ModelRepairPage,
    takes: ['convertedModel', 'generatedModel'],
    input: () => useModelRepairStore.getState().params.inputPath,
    reset: () => useModelRepairStore.getState().reset(),
  },
  {
    page: 'hollowing',
    Page: HollowPage,
    takes: ['repairedModel', 'convertedModel', 'generatedModel'],
    input: () => useHollowStore.getState().params.inputPath,
    reset: () => useHollowStore.getState().reset(),
  },
  {
    page: 'size tool',
    Page: SizeToolPage,
    takes: TOOL,
    input: () => useSizeToolStore.getState().params.inputPath,
    reset: () => useSizeToolStore.getState().reset(),
  },
  {
    page: 'orientation',
    Page: OrientationPage,
    takes: TOOL,
    input: () => useOrientationStore.getState().inputPath,
    reset: () => useOrientationStore.getState().reset(),
  },
  {
    page: 'texture',
    Page: TexturePage,
    takes: TOOL,
    input: () => useTextureStore.getState().config.inputPath,
    reset: () => useTextureStore.getState().reset(),
  },
  {
    page: 'cloud format conversion',
    Page: CloudFormatConvertPage,
    takes: TOOL,
    input: () => useCloudFormatConvertStore.getState().inputPath,
    reset: () => useCloudFormatConvertStore.getState().reset(),
  },
  {
    page: 'cloud UV unwrap',
    Page: CloudUVUnwrapPage,
    takes: TOOL,
    input: () => useCloudUVUnwrapStore.getState().inputPath,
    reset: () => useCloudUVUnwrapStore.getState().reset(),
  },
];

const SLOTS = Object.keys(FILES) as ModelSlot[];

/** Every slot filled, each written at its own time: `order` from oldest to newest. */
function fillPipeline(order: readonly ModelSlot[]) {
  usePipelineStore.getState().reset();
  usePipelineStore.setState((s) => ({
    data: { ...s.data, ...FILES },
    modelTimes: Object.fromEntries(order.map((slot, i) => [slot, 1000 + i])),
  }));
}

// Each slot in turn written last, the others in the table's order before it; and the table's order
// reversed, so that each page's own kinds are found in either order among themselves.
const ORDERS: ModelSlot[][] = [
  ...SLOTS.map((last) => [...SLOTS.filter((s) => s !== last), last]),
  [...SLOTS].reverse(),
];

const ROWS = PAGES.flatMap((p) => ORDERS.map((order) => ({ ...p, order, newest: order[order.length - 1] })));

beforeEach(() => {
  localStorage.clear();
  for (const p of PAGES) p.reset();
});
afterEach(() => {
  cleanup();
  for (const p of PAGES) p.reset();
  usePipelineStore.getState().reset();
});

describe('first display without a model', () => {
  it.each(ROWS)(
    '$page with $newest written last takes the newest of the kinds it reads',
    ({ Page, takes, order, input }) => {
      fillPipeline(order);
      render(
        <MemoryRouter>
          <Page />
        </MemoryRouter>,
      );
      const expected = [...order].reverse().find((slot) => takes.includes(slot))!;
      expect(input()).toBe(FILES[expected]);
    },
  );

  it.each(PAGES)('$page with only other kinds in the pipeline stays without a model', ({ Page, takes, input }) => {
    usePipelineStore.getState().reset();
    const others = SLOTS.filter((slot) => !takes.includes(slot));
    usePipelineStore.setState((s) => ({
      data: { ...s.data, ...Object.fromEntries(others.map((slot) => [slot, FILES[slot]])) },
      modelTimes: Object.fromEntries(others.map((slot, i) => [slot, 1000 + i])),
    }));
    render(
      <MemoryRouter>
        <Page />
      </MemoryRouter>,
    );
    expect(input() || '').toBe('');
  });
});
