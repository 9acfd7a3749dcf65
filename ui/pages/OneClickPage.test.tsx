// The one-click page with its executors held by the test: each step starts by itself once, the pauses
// survive leaving the page, manual slicing starts the slice on return, and failure, retry (or the
// size tool for a model too large) and cancel.
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useNavigate } from 'react-router-dom';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useToastStore } from '../services/feedback/toast';
import { sizeOperation, useSizeToolStore } from '../stores/modeling/useSizeToolStore';
import { STEP_EXECUTORS } from '../stores/oneClickSteps';
import { useOneClickStore, type StepId } from '../stores/useOneClickStore';
import OneClickPage from './OneClickPage';

vi.mock('../stores/oneClickSteps', async (importOriginal) => {
  const real = await importOriginal<typeof import('../stores/oneClickSteps')>();
  const never = () => vi.fn(() => new Promise<never>(() => {}));
  return {
    ...real,
    STEP_EXECUTORS: { preprocess: never(), generate: never(), repair: never(), convert: never(), slice: never() },
  };
});
const executors = vi.mocked(STEP_EXECUTORS);

function Elsewhere() {
  const navigate = useNavigate();
  return (
    <button type="button" onClick={() => navigate('/one-click')}>
      back
    </button>
  );
}

const open = () =>
  render(
    <MemoryRouter initialEntries={['/one-click']}>
      <Routes>
        <Route path="/one-click" element={<OneClickPage />} />
        <Route path="*" element={<Elsewhere />} />
      </Routes>
    </MemoryRouter>,
  );

const at = (currentStep: StepId, extra: object = {}) =>
  useOneClickStore.setState({ currentStep, imageUrl: 'blob:me', ...extra });
const click = (name: string) => fireEvent.click(screen.getByRole('button', { name }));

beforeEach(() => {
  vi.clearAllMocks();
  useOneClickStore.getState().reset();
  useToastStore.setState({ toasts: [] });
});

describe('OneClickPage', () => {
  it('a current step starts by itself once, however often the page draws', () => {
    at('repair');
    open();
    act(() => useOneClickStore.getState().setStepProgress(40, '修复中'));
    expect(executors.repair).toHaveBeenCalledOnce();
    expect(screen.getByTestId('step-status').textContent).toBe('修复中40%');
  });

  it('a pause survives leaving the page; manual slicing starts the slice on return', () => {
    at('slice', { paused: true });
    const view = open();
    expect(screen.getByText('格式转换已完成！请确认是否继续切片。')).toBeTruthy();
    click('手动配置切片');
    expect(screen.getByRole('button', { name: 'back' })).toBeTruthy();
    expect(executors.slice).not.toHaveBeenCalled();
    click('back');
    expect(executors.slice).toHaveBeenCalledOnce();
    view.unmount();

    at('generate', { paused: true, running: false });
    open();
    expect(screen.getByTestId('step-status').textContent).toBe('⏸ 等待确认后继续');
    expect(executors.generate).not.toHaveBeenCalled();
    click('开始 AI 建模');
    expect(executors.generate).toHaveBeenCalledOnce();
  });

  it('a failed step: retry on the left, the error in the details list, and it runs again', () => {
    at('convert', {
      steps: { ...useOneClickStore.getState().steps, convert: { step: 'convert', status: 'error', error: 'E' } },
    });
    open();
    expect(executors.convert).not.toHaveBeenCalled();
    expect(within(screen.getByRole('region', { name: '流程详情' })).getByText('❌ E')).toBeTruthy();
    click('重试');
    expect(executors.convert).toHaveBeenCalledOnce();
  });

  it("a slice stopped by the model's size: the size tool opens on the STL to write a copy, the user's switch untouched", () => {
    useSizeToolStore.getState().reset();
    at('slice', {
      ctx: { stlPath: '/o/big_print.stl' },
      steps: { ...useOneClickStore.getState().steps, slice: { step: 'slice', status: 'error', error: '超出' } },
    });
    open();
    click('打开尺寸工具');
    expect(screen.getByRole('button', { name: 'back' })).toBeTruthy();
    const size = useSizeToolStore.getState();
    expect(size.params).toMatchObject({ inputPath: '/o/big_print.stl', operation: 'analyze' });
    expect(sizeOperation(size)).toBe('scale');
  });

  it('cancel at the coin pause resets the run', () => {
    at('generate', { paused: true });
    open();
    click('取消');
    expect(useOneClickStore.getState().currentStep).toBe('upload');
    expect(screen.getByText('上传你的照片')).toBeTruthy();
    expect(useToastStore.getState().toasts.map((t) => t.message)).toEqual(['流程已重置']);
  });

  it('the final screen offers the printer only with a G-code', () => {
    at('done', { ctx: {} });
    const view = open();
    const bambu = () => screen.getByRole('button', { name: '📡 下发到 Bambu 打印' }) as HTMLButtonElement;
    expect([bambu().disabled, bambu().hasAttribute('title')]).toEqual([true, false]);
    expect(bambu()).toHaveAccessibleDescription('需先生成 G-code 才能下发打印');
    expect(screen.getByText('模型文件已生成，切片需安装切片器后完成')).toBeTruthy();
    view.unmount();
    at('done', { ctx: { gcodePath: '/o/m.gcode' } });
    open();
    expect(bambu().disabled).toBe(false);
    expect(screen.queryByText('需先生成 G-code 才能下发打印')).toBeNull();
    expect(screen.getByText('G-code 已生成，可直接下发打印')).toBeTruthy();
  });
});
