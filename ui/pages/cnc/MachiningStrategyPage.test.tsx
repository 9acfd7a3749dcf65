// The machining strategy page: slider texts, the feed calculation shown beyond the slider's range,
// the editor following positions, the preset warning and the plan download.
import { fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useToastStore } from '../../services/feedback/toast';
import { useMachiningStrategyStore } from '../../stores/cnc/useMachiningStrategyStore';
import MachiningStrategyPage, { sliderText } from './MachiningStrategyPage';

const s = () => useMachiningStrategyStore.getState();
const toasts = () => useToastStore.getState().toasts.map((t) => [t.type, t.message]);
const click = (name: string | RegExp) => fireEvent.click(screen.getByRole('button', { name }));
const tab = (name: string) => fireEvent.click(screen.getByRole('tab', { name }));

const readText = (blob: Blob) =>
  new Promise<string>((resolve) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.readAsText(blob);
  });

function show() {
  render(
    <MemoryRouter>
      <MachiningStrategyPage />
    </MemoryRouter>,
  );
}

beforeEach(() => {
  localStorage.clear();
  s().reset();
  useToastStore.setState({ toasts: [] });
});
afterEach(() => vi.restoreAllMocks());

describe('slider texts', () => {
  it.each([
    [0.05, 0.005, 'mm/tooth', '0.050 mm/tooth'],
    [0.25, 0.05, undefined, '0.3'],
    [0.5, 0.1, 'mm', '0.5 mm'],
    [12.5, 0.5, 'mm', '12.5 mm'],
    [4, 1, undefined, '4'],
    [38400, 100, 'mm/min', '38400 mm/min'],
  ])('%d at step %d shows %s', (value, step, unit, text) => expect(sliderText(value, step, unit)).toBe(text));
});

describe('MachiningStrategyPage', () => {
  it('adds operations, calculates a feed beyond the slider and lists it', () => {
    show();
    expect(screen.getByText('未选择模型')).toBeTruthy();
    expect(screen.getByRole('button', { name: '导出策略' })).toHaveProperty('disabled', true);
    click(/粗加工/);
    expect(toasts()).toContainEqual(['info', '已添加: 粗加工']);
    expect(screen.getByTestId('corner-note').textContent).toBe('1 个加工策略');
    expect(screen.queryByTestId('strategy-editor')).toBeNull();
    const id = s().strategies[0].id;
    s().updateStrategy(id, { spindleSpeed: 24000 });
    s().updateTool(id, { fluteCount: 8 });
    s().updateMaterial(id, { feedPerTooth: 0.2 });
    click('编辑');
    tab('切削');
    click('自动计算进给速率 (S × Z × fz)');
    expect(s().strategies[0].feedRate).toBe(38400);
    expect(toasts()).toContainEqual(['info', '计算进给: 38400 mm/min']);
    const list = screen.getByTestId('strategy-list');
    expect(within(list).getByText('24000 RPM / 38400 mm/min')).toBeTruthy();
    expect(within(list).getByText('立铣刀 Ø10mm')).toBeTruthy();
  });

  it('keeps the editor at its position after a move and closes it on removal', () => {
    show();
    click(/粗加工/);
    click(/钻孔/);
    fireEvent.click(screen.getAllByRole('button', { name: '编辑' })[1]);
    tab('刀具');
    expect(screen.getByRole('button', { name: '钻头', pressed: true })).toBeTruthy();
    fireEvent.click(screen.getAllByRole('button', { name: '↑' })[1]);
    expect(s().editingIndex).toBe(1);
    expect(screen.getByRole('button', { name: '立铣刀', pressed: true })).toBeTruthy();
    expect(screen.getAllByRole('button', { name: '↑' })[0]).toHaveProperty('disabled', true);
    fireEvent.click(screen.getAllByRole('button', { name: '×' })[0]);
    expect(screen.queryByTestId('strategy-editor')).toBeNull();
  });

  it('warns on an empty preset name and offers a saved preset', () => {
    show();
    click(/精加工/);
    click('编辑');
    const field = screen.getByPlaceholderText('预设名称');
    fireEvent.change(field, { target: { value: '   ' } });
    click('保存');
    expect(toasts()).toContainEqual(['warning', '请输入预设名称']);
    fireEvent.change(field, { target: { value: ' 球刀 4 ' } });
    click('保存');
    expect(s().toolPresets.map((p) => p.name)).toEqual(['球刀 4']);
    expect((field as HTMLInputElement).value).toBe('');
    tab('刀具');
    expect(screen.getByText('快速应用预设')).toBeTruthy();
    expect(screen.getByRole('button', { name: '球刀 4' })).toBeTruthy();
  });

  it('downloads the plan as "machining-strategy.json" without a model', async () => {
    const blobs: Blob[] = [];
    vi.spyOn(URL, 'createObjectURL').mockImplementation((b) => {
      blobs.push(b as Blob);
      return 'blob:x';
    });
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
    const names: string[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      names.push(this.download);
    });
    show();
    click(/轮廓/);
    click('导出策略');
    expect(names).toEqual(['machining-strategy.json']);
    expect(blobs[0].type).toBe('application/json');
    const plan = JSON.parse(await readText(blobs[0]));
    expect(Object.keys(plan)).toEqual(['modelName', 'strategies', 'exportedAt']);
    expect(plan.strategies[0].operationType).toBe('contouring');
    expect(toasts()).toContainEqual(['success', '策略配置已导出']);
  });
});
