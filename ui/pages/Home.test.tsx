// The start page: the wizard's paths to the dashboard, the mode's rows and tiles, the figures, lists and footer.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultSettings, useSettingsStore } from '../stores/useSettingsStore';
import { useAuthStore } from '../stores/useAuthStore';
import { useModelLibraryStore, type ModelAsset } from '../stores/assets/useModelLibraryStore';
import { usePipelineStore } from '../stores/usePipelineStore';
import { useTaskStore } from '../stores/useTaskStore';
import { computeTaskStats } from '../services/cloud/orderMeta';
import type { CloudTask } from '../services/cloud/tasks';
import Home from './Home';

const fetchUserInfo = vi.fn(async () => {});
const loadTasks = vi.fn(async () => {});

function Where() {
  return <div data-testid="where">{useLocation().pathname}</div>;
}

/** The start page at "/" (or, `withHome` false, the same router with the page left). */
const page = (withHome = true) => (
  <MemoryRouter initialEntries={['/']}>
    <Routes>
      <Route
        path="*"
        element={
          <>
            {withHome && <Home />}
            <Where />
          </>
        }
      />
    </Routes>
  </MemoryRouter>
);

function open() {
  return render(page());
}

const where = () => screen.getByTestId('where').textContent;
const rows = () => screen.getAllByTestId('module-row').map((r) => r.textContent);
const moduleLabels = () => screen.getAllByTestId('module-row').map((r) => r.querySelector('span.block')?.textContent);
const tiles = () => screen.getAllByTestId('quick-action').map((r) => r.querySelector('div')?.textContent);

const model = (i: number, fields: Partial<ModelAsset> = {}): ModelAsset => ({
  id: `m${i}`,
  name: `模型${i}`,
  localPath: '',
  format: 'stl',
  source: 'local_upload',
  status: 'completed',
  tags: [],
  createdAt: new Date(Date.now() - 61 * 60_000).toISOString(),
  ...fields,
});

beforeEach(() => {
  useSettingsStore.setState({ settings: defaultSettings() });
  useAuthStore.setState({ fetchUserInfo, user: null });
  useTaskStore.setState({ loadTasks, tasks: [], stats: computeTaskStats([]) });
  useModelLibraryStore.setState({ models: [], counts: { all: 0, local: 0, server: 0 } });
  usePipelineStore.getState().reset();
  fetchUserInfo.mockClear();
  loadTasks.mockClear();
});

afterEach(() => vi.useRealTimers());

describe('onboarding', () => {
  it('skipping on the first step lands on the simple dashboard after the fade, loads begun meanwhile', () => {
    vi.useFakeTimers();
    open();
    expect(screen.getByTestId('onboarding').style.zIndex).toBe('10000');
    expect(fetchUserInfo).toHaveBeenCalledTimes(1);
    expect(loadTasks).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByText('跳过引导'));
    act(() => vi.advanceTimersByTime(299));
    expect(useSettingsStore.getState().settings.onboardingDone).toBe(false);
    act(() => vi.advanceTimersByTime(1));
    expect(useSettingsStore.getState().settings).toMatchObject({ onboardingDone: true, userMode: 'simple' });
    act(() => vi.advanceTimersByTime(500));
    expect(screen.queryByTestId('onboarding')).toBeNull();
    expect(where()).toBe('/');
    expect(rows()).toHaveLength(3);
  });

  it('choosing the professional mode stores it and opens the generator', () => {
    vi.useFakeTimers();
    open();
    fireEvent.click(screen.getByText('下一步'));
    expect(screen.getByText('AI 极速生成')).toBeTruthy();
    fireEvent.click(screen.getByText('上一步'));
    fireEvent.click(screen.getByText('下一步'));
    fireEvent.click(screen.getByText('下一步'));
    fireEvent.click(screen.getByText('专业模式'));
    act(() => vi.advanceTimersByTime(340));
    expect(useSettingsStore.getState().settings.userMode).toBe('pro');
    expect(where()).toBe('/');
    act(() => vi.advanceTimersByTime(10));
    expect(where()).toBe('/modeling/ai-generate');
  });

  it('leaving the page right after a mode card keeps the generator closed', () => {
    vi.useFakeTimers();
    const { rerender } = open();
    fireEvent.click(screen.getByText('下一步'));
    fireEvent.click(screen.getByText('下一步'));
    fireEvent.click(screen.getByText('简化模式'));
    act(() => vi.advanceTimersByTime(300));
    expect(useSettingsStore.getState().settings).toMatchObject({ onboardingDone: true, userMode: 'simple' });
    rerender(page(false));
    act(() => vi.advanceTimersByTime(1000));
    expect(where()).toBe('/');
  });
});

describe('dashboard', () => {
  it.each([
    ['simple', ['概念设计', '3D 建模', '个人中心'], ['图生 3D', '图生图', '格式转换', '订单管理']],
    [
      'pro',
      ['概念设计', '3D 建模', '打印准备', '数控加工', '资产管理', '个人中心'],
      ['图生 3D', '文生图', '图生图', '格式转换', '组件拆分', '支撑设计', 'STEP 转换', '订单管理'],
    ],
  ] as const)('%s mode rows and tiles', (mode, modules, quick) => {
    useSettingsStore.setState({ settings: { ...defaultSettings(), onboardingDone: true, userMode: mode } });
    open();
    expect(moduleLabels()).toEqual(modules);
    expect(tiles()).toEqual(quick);
    // An empty pipeline: the first module is under way, the rest wait, assets and profile always wait.
    expect(rows()[0]).toContain('M1 · 进行中');
    expect(
      rows()
        .slice(1)
        .every((r) => r?.includes('待处理')),
    ).toBe(true);
    expect(screen.getByText('推荐操作')).toBeTruthy();
  });

  it('figures, the first eight models and four orders, the greeting fallback and the browser footer', () => {
    useSettingsStore.setState({ settings: { ...defaultSettings(), onboardingDone: true } });
    const models = Array.from({ length: 10 }, (_, i) => (i === 0 ? model(i, { fileSize: 1536 }) : model(i)));
    const tasks = Array.from({ length: 6 }, (_, i) => ({
      id: `t${i}`,
      orderNo: `NO${i}`,
      taskType: 1,
      status: i === 0 ? 1 : 2,
      taskParams: JSON.stringify({ prompt: `提示${i}` }),
      createdAt: new Date().toISOString(),
    })) as unknown as CloudTask[];
    // The library counts every stored model, far more than the records it has read.
    useModelLibraryStore.setState({ models, counts: { all: 1000, local: 400, server: 600 } });
    useTaskStore.setState({ tasks, stats: computeTaskStats(tasks) });
    open();
    expect(screen.getByText('U')).toBeTruthy();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toMatch(/，创作者$/);
    expect(screen.getByTestId('figure-模型总数').textContent).toBe('1000');
    expect(screen.getByText('1000 已完成')).toBeTruthy();
    expect(screen.getByTestId('figure-图片资产').textContent).toBe('—');
    expect(screen.getByTestId('figure-创作订单').textContent).toBe('6');
    expect(screen.getAllByTestId('recent-model')).toHaveLength(8);
    expect(screen.getAllByTestId('recent-model')[0].textContent).toContain('1.5 KB · 1 小时前');
    expect(screen.getAllByTestId('recent-order')).toHaveLength(4);
    expect(screen.getAllByTestId('recent-order')[0].textContent).toContain('NO0 · 刚刚');
    expect(screen.getByTestId('engine-footer').textContent).toBe('浏览器预览：本地引擎不可用');
    fireEvent.click(screen.getByText('查看全部 →'));
    expect(where()).toBe('/assets/models');
  });

  it('shows the tip from a 1024 px wide window on, following resizes', () => {
    const initialWidth = window.innerWidth;
    const resize = (width: number) =>
      act(() => {
        Object.defineProperty(window, 'innerWidth', { configurable: true, writable: true, value: width });
        window.dispatchEvent(new Event('resize'));
      });
    const tip = () => screen.queryByText('💡 提示：上传多角度照片可获得更高精度的 3D 模型');
    try {
      resize(1280);
      useSettingsStore.setState({ settings: { ...defaultSettings(), onboardingDone: true } });
      open();
      expect(tip()).not.toBeNull();
      resize(1023);
      expect(tip()).toBeNull();
      resize(1024);
      expect(tip()).not.toBeNull();
    } finally {
      resize(initialWidth);
    }
  });

  it('empty lists offer a start', () => {
    useSettingsStore.setState({ settings: { ...defaultSettings(), onboardingDone: true } });
    open();
    expect(screen.getByText('暂无模型')).toBeTruthy();
    expect(screen.getByText('暂无创作订单')).toBeTruthy();
    expect(screen.queryByText('查看全部 →')).toBeNull();
    fireEvent.click(screen.getByText('开始创作'));
    expect(where()).toBe('/modeling/ai-generate');
  });
});
