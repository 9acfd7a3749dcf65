// The tool path page: the figures with their gaps, the 50-line preview and its colours, the plan
// the next run uses, failures in the red box, and export feedback that follows a real save only.
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useToastStore } from '../../services/feedback/toast';
import { removeFakeHost } from '../../test-support/fakeHost';
import { installPluginHost } from '../../test-support/fakePlugins';
import { useMachiningStrategyStore } from '../../stores/cnc/useMachiningStrategyStore';
import { statsOf, useToolpathStore, type ToolpathState } from '../../stores/cnc/useToolpathStore';
import ToolpathPage from './ToolpathPage';

// The page's 3D view of the model is the viewer's own concern; its lazy load finishing in the middle
// of a test would add a load failure of the absent model to the toasts under test.
vi.mock('../../components/viewer/ModelViewer', () => ({
  default: ({ modelUrl }: { modelUrl: string }) => <p>{`viewer:${modelUrl}`}</p>,
}));

const toasts = () => useToastStore.getState().toasts.map((t) => [t.type, t.message]);
const click = (name: string) => fireEvent.click(screen.getByRole('button', { name }));
const PROGRAM = '; job\nG0 Z10\nG1 Z-1 F200\nM30';

const completed = (change: Partial<ToolpathState> = {}) => ({
  modelPath: '/jobs/bracket.stl',
  modelName: 'bracket',
  generated: true,
  outputPath: '/jobs/bracket.gcode',
  engine: 'opencamlib',
  gcodePreview: PROGRAM.split('\n'),
  stats: statsOf({ total_lines: 4, rapid_moves: 1, cutting_moves: 1, estimated_time: 125, estimated_material: 3.5 }),
  ...change,
});

function show(change: Partial<ToolpathState> = {}) {
  useToolpathStore.setState(change);
  render(
    <MemoryRouter>
      <ToolpathPage />
    </MemoryRouter>,
  );
}

beforeEach(() => {
  localStorage.clear();
  useToolpathStore.getState().reset();
  useMachiningStrategyStore.getState().reset();
  useToastStore.setState({ toasts: [] });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
});

describe('ToolpathPage', () => {
  it.each([
    [{ estimated_time: 125, estimated_material: 3.5 }, '2h 5min', '3.5 g'],
    [{ estimated_time: 45 }, '45 min', '—'],
    [{ estimated_time: 0, tool_changes: 0 }, '—', '—'],
  ])('stats %j show the time %s and the material %s', (raw, time, material) => {
    show(completed({ stats: statsOf({ total_lines: 4, ...raw }) }));
    const figures = screen.getByTestId('toolpath-stats').textContent;
    expect(figures).toContain(time + '预估时间');
    expect(figures).toContain(material + '去重量');
    expect(figures).toContain('1换刀次数');
    expect(screen.getByTestId('toolpath-done').textContent).toBe('路径生成完成 (4 行)');
  });

  it('shows a badge only for a named engine', () => {
    show(completed({ engine: null }));
    expect(screen.queryByTestId('engine-badge')).toBeNull();
  });

  it('opens the preview folded, numbered and coloured by kind', () => {
    show(completed());
    expect(screen.queryByTestId('toolpath-preview')).toBeNull();
    click('展开');
    const lines = screen.getAllByTestId('gcode-line');
    expect(lines.map((l) => l.textContent)).toEqual(PROGRAM.split('\n'));
    expect(lines.map((l) => l.parentElement?.className)).toEqual([
      'text-green-400',
      'text-blue-400',
      'text-gray-300',
      'text-yellow-300',
    ]);
    expect(lines[0].previousSibling?.textContent).toBe('  1');
  });

  it('names the plan strategy the next run takes, or the engine’s defaults', () => {
    show({ config: { ...useToolpathStore.getState().config, strategy: 'drill' } });
    expect(screen.getByTestId('toolpath-plan').textContent).toBe('未设置加工策略，刀具与切削参数使用引擎默认值');
    fireEvent.click(screen.getByRole('button', { name: '轮廓' }));
    useMachiningStrategyStore.getState().addStrategy('roughing');
    useMachiningStrategyStore.getState().addStrategy('drilling');
    fireEvent.click(screen.getByRole('button', { name: '钻孔' }));
    const drilling = useMachiningStrategyStore.getState().strategies[1];
    expect(screen.getByTestId('toolpath-plan').textContent).toBe(
      '采用加工策略「钻孔」：Ø6 mm · 2 刃 · ' +
        `${drilling.spindleSpeed} rpm · F${drilling.feedRate} · 切深 5 mm · 步距 0.2`,
    );
  });

  it('shows a failure in the red box', () => {
    show({ modelPath: '/jobs/a.stl', error: '抬刀高度不能高于安全高度' });
    expect(screen.getByRole('alert').textContent).toBe('抬刀高度不能高于安全高度');
  });

  it.each([
    ['a simulated run', { engine: 'mock' }, [['warning', '没有可导出的刀具路径']]],
    ['a run whose file is gone', { outputPath: '/jobs/gone.gcode' }, [['warning', '没有可导出的刀具路径']]],
  ])('exports nothing for %s', async (_what, change, expected) => {
    const fake = installPluginHost({ saveAnswer: '/out/x.gcode' });
    fake.putFile('/jobs/bracket.gcode', PROGRAM);
    show(completed(change));
    click('导出 .gcode');
    await waitFor(() => expect(toasts()).toEqual(expected));
    expect(fake.dialogs).toEqual([]);
  });

  it('says nothing when the save dialog is cancelled', async () => {
    const fake = installPluginHost({ saveAnswer: null });
    fake.putFile('/jobs/bracket.gcode', PROGRAM);
    show(completed());
    click('导出 .gcode');
    await waitFor(() => expect(fake.dialogs).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 20));
    expect(toasts()).toEqual([]);
  });

  it('exports the bridge’s program and says so after the save', async () => {
    const fake = installPluginHost({ saveAnswer: '/out/bracket.nc' });
    fake.addDir('/out');
    fake.putFile('/jobs/bracket.gcode', PROGRAM);
    show(completed());
    click('导出 .nc');
    await waitFor(() => expect(toasts()).toEqual([['success', '已导出 NC 文件']]));
    expect(fake.text('/out/bracket.nc')).toBe(PROGRAM);
    click('清除路径');
    expect(toasts()).toContainEqual(['info', '已清除刀具路径']);
    expect(screen.queryByTestId('toolpath-stats')).toBeNull();
  });
});
