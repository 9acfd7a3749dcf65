// The comparison page with viewers stood in for: automatic loading, the metrics table, the chip row and the coupling toggle.
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ModelMetrics } from '../../components/viewer/modelMetrics';
import { useModelCompareStore } from '../../stores/modeling/useModelCompareStore';
import { setPipelineModels } from '../../test-support/pipelineModels';
import ModelComparePage from './ModelComparePage';

/** What each fixture path measures; a path without an entry stands for a model the viewer cannot load. */
const MEASURED: Record<string, ModelMetrics> = {
  '/m/holed.glb': {
    faceCount: 10_000,
    vertexCount: 5_002,
    boundingBox: { width: 2, height: 1, depth: 1 },
    volume: 2,
    watertight: false,
  },
  '/m/repaired.glb': {
    faceCount: 5_000,
    vertexCount: 2_502,
    boundingBox: { width: 2, height: 1, depth: 1 },
    volume: 2,
    watertight: true,
  },
};
const coupling: Record<string, boolean> = {};

vi.mock('../../components/viewer/ModelViewer', async () => {
  const { useEffect } = await import('react');
  return {
    default: function FakeViewer(props: { modelUrl: string; cameraSync?: unknown; onLoad(m: ModelMetrics): void }) {
      coupling[props.modelUrl] = props.cameraSync !== undefined;
      useEffect(() => {
        const m = MEASURED[props.modelUrl];
        if (m) props.onLoad(m);
        // Metrics are reported once per model, as the real viewer does.
        // eslint-disable-next-line react-hooks/exhaustive-deps
      }, [props.modelUrl]);
      return <p>{`viewer:${props.modelUrl}`}</p>;
    },
  };
});

const open = () =>
  render(
    <MemoryRouter>
      <ModelComparePage />
    </MemoryRouter>,
  );
const slotLabels = () => screen.queryAllByTestId('compare-slot').map((el) => el.textContent);

beforeEach(() => {
  useModelCompareStore.setState({ slots: [], renderMode: 'solid' });
  for (const k of Object.keys(coupling)) delete coupling[k];
});

describe('model comparison page', () => {
  it('loads the pipeline, tabulates the metrics and compares the second model with the first', async () => {
    setPipelineModels({ generatedModel: '/m/holed.glb', repairedModel: '/m/repaired.glb' });
    open();
    await screen.findByText('viewer:/m/repaired.glb');
    expect(screen.getByText('已加载 2 个模型 · AI 生成 / 修复后')).toBeTruthy();
    // The row of differences appears once both viewers have reported.
    const diff = await screen.findByTestId('compare-diff');
    const table = screen.getByText('指标对比').closest('section') as HTMLElement;
    expect(within(table).getByText('10,000')).toBeTruthy();
    expect(within(table).getByText('✗ 非水密')).toBeTruthy();
    expect(within(table).getByText('✓ 水密')).toBeTruthy();
    expect(diff.textContent).toContain('差异（修复后 vs AI 生成）：');
    expect(within(diff).getByText('面数 -50.0%').className).toContain('green');
    expect(within(diff).getByText('体积 0.0%')).toBeTruthy();
  });

  it('a slot whose viewer failed shows dashes and no difference row', async () => {
    setPipelineModels({ generatedModel: '/m/holed.glb', repairedModel: '/m/broken.glb' });
    open();
    await screen.findByText('viewer:/m/broken.glb');
    expect(screen.getAllByText('—')).toHaveLength(7);
    expect(screen.queryByTestId('compare-diff')).toBeNull();
  });

  it('cleared stays empty until a pipeline model changes; the add list offers what is not shown', async () => {
    setPipelineModels({ generatedModel: '/m/holed.glb', repairedModel: '/m/repaired.glb' });
    open();
    await screen.findByText('viewer:/m/holed.glb');
    fireEvent.click(screen.getByText('清空'));
    expect(screen.getAllByText('管线中暂无模型').length).toBeGreaterThan(0);
    fireEvent.click(screen.getByText('+ 修复后'));
    expect(slotLabels()).toHaveLength(1);
    expect(screen.queryByText('+ 修复后')).toBeNull();
    act(() =>
      setPipelineModels({
        generatedModel: '/m/holed.glb',
        repairedModel: '/m/repaired.glb',
        convertedModel: '/m/c.stl',
      }),
    );
    // Slots are present, so a pipeline change leaves them alone.
    expect(slotLabels()).toHaveLength(1);
    fireEvent.click(screen.getByText('清空'));
    act(() => setPipelineModels({ generatedModel: '/m/holed.glb', repairedModel: '/m/repaired.glb' }));
    await screen.findByText('viewer:/m/repaired.glb');
    expect(slotLabels()).toHaveLength(2);
  });

  it('the coupling toggle detaches and reattaches every viewer', async () => {
    setPipelineModels({ generatedModel: '/m/holed.glb', repairedModel: '/m/repaired.glb' });
    open();
    await screen.findByText('viewer:/m/repaired.glb');
    expect(coupling).toEqual({ '/m/holed.glb': true, '/m/repaired.glb': true });
    fireEvent.click(screen.getByText('视角同步：开启'));
    expect(coupling).toEqual({ '/m/holed.glb': false, '/m/repaired.glb': false });
    fireEvent.click(screen.getByText('视角同步：关闭'));
    expect(coupling).toEqual({ '/m/holed.glb': true, '/m/repaired.glb': true });
  });
});
