// The settings page against a stand-in host: cache figures, engines, updates and the stored settings.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from '../../test-support/fakeHost';
import { useToastStore } from '../../services/feedback/toast';
import { defaultSettings, useSettingsStore } from '../../stores/useSettingsStore';
import { useUpdateStore } from '../../stores/useUpdateStore';
import SettingsPage from './SettingsPage';

const NOT_INSTALLED = { cad_engine_available: false, cad_engine_path: null, slicer_available: false, slicers: null };
const INSTALLED = {
  cad_engine_available: true,
  cad_engine_path: '/data/engines/cad_engine_bridge',
  slicer_available: true,
  slicers: { orca: false, prusa: true, bambu: false },
};

type Answers = Record<string, (args: Record<string, unknown>) => unknown>;

function hostWith(answers: Answers = {}) {
  const all: Answers = {
    get_cache_usage: () => ({ bytes: 3 * 1024 * 1024 * 1024 + 200 * 1024 * 1024 }),
    clear_cache: () => ({ bytes: 1536 }),
    get_converter_status: () => NOT_INSTALLED,
    ...answers,
  };
  return installFakeHost((cmd, args) => all[cmd]?.(args) ?? null);
}

const toasts = () => useToastStore.getState().toasts.map((t) => [t.type, t.message]);
const answerConfirm = (yes: boolean) => vi.spyOn(window, 'confirm').mockImplementation(() => yes);

async function show() {
  render(<SettingsPage />);
  // The first visit loads the page's parts; a busy machine takes its time.
  await waitFor(() => expect(screen.queryByText('计算中…')).toBeNull(), { timeout: 10_000 });
  await waitFor(() => expect(screen.getByText('重新检测')).toBeInTheDocument(), { timeout: 10_000 });
}

beforeEach(() => {
  useSettingsStore.setState({ settings: defaultSettings() });
  useToastStore.setState({ toasts: [] });
  useUpdateStore.getState().dismiss();
});
afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
});

describe('SettingsPage', () => {
  it('draws a stored record of an older version, without notifications and mode, and keeps its slicer path', async () => {
    hostWith();
    const saved = { theme: 'light', slicerPath: '/usr/bin/prusa-slicer', onboardingDone: true };
    localStorage.setItem('halvard-settings', JSON.stringify({ state: { settings: saved }, version: 0 }));
    await useSettingsStore.persist.rehydrate();
    await show();
    expect(screen.getByRole('switch', { name: '金币不足提醒' })).toHaveAttribute('aria-checked', 'true');
    expect(screen.getByRole('button', { name: '简化模式' })).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByRole('button', { name: '/usr/bin/prusa-slicer' })).toBeInTheDocument();
    expect(useSettingsStore.getState().settings).toEqual({ ...defaultSettings(), ...saved });
  });

  it('shows the measured cache and clears it only after a yes', async () => {
    const host = hostWith();
    await show();
    expect(screen.getByText('3.2 GB')).toBeInTheDocument();

    answerConfirm(false);
    fireEvent.click(screen.getByText('清除'));
    await act(async () => {});
    expect(host.calls()).not.toContain('clear_cache');
    expect(toasts()).toEqual([]);

    answerConfirm(true);
    fireEvent.click(screen.getByText('清除'));
    await screen.findByText('1.5 KB');
    expect(window.confirm).toHaveBeenCalledWith('确认清除缓存？此操作不可恢复。');
    expect(toasts()).toEqual([['success', '缓存已清除']]);
  });

  it('keeps the language and explains when another is chosen', async () => {
    hostWith();
    await show();
    fireEvent.change(screen.getByLabelText('语言'), { target: { value: 'en-US' } });
    expect(useSettingsStore.getState().settings.language).toBe('zh-CN');
    expect(toasts()).toEqual([['info', '当前仅支持简体中文，其他语言即将上线']]);
  });

  it('switches the mode with a toast, and says nothing for the current one', async () => {
    hostWith();
    await show();
    fireEvent.click(screen.getByText('简化模式'));
    expect(toasts()).toEqual([]);
    fireEvent.click(screen.getByText('专业模式'));
    expect(useSettingsStore.getState().settings.userMode).toBe('pro');
    expect(toasts()).toEqual([['success', '已切换到专业模式']]);
  });

  it('resets only after a yes', async () => {
    hostWith();
    useSettingsStore
      .getState()
      .updateSettings({ theme: 'light', userMode: 'pro', slicerPath: '/usr/bin/prusa-slicer' });
    await show();
    answerConfirm(false);
    fireEvent.click(screen.getByText('恢复默认'));
    await act(async () => {});
    expect(useSettingsStore.getState().settings.theme).toBe('light');

    answerConfirm(true);
    fireEvent.click(screen.getByText('恢复默认'));
    await waitFor(() => expect(useSettingsStore.getState().settings).toEqual(defaultSettings()));
    expect(screen.getAllByText('选择可执行文件')).toHaveLength(2);
    expect(toasts()).toEqual([['success', '已恢复默认设置']]);
  });

  it('with the engine installed hides the download and shows the host path and the slicers', async () => {
    hostWith({ get_converter_status: () => INSTALLED });
    await show();
    expect(screen.getByText('已安装')).toBeInTheDocument();
    expect(screen.queryByText('下载并安装引擎包')).toBeNull();
    expect(screen.getByText('/data/engines/cad_engine_bridge')).toBeInTheDocument();
    expect(screen.getByText('Orca ✗ · Prusa ✓ · Bambu ✗')).toBeInTheDocument();
    expect(screen.getByText('已检测')).toBeInTheDocument();
  });

  it('refuses a blank address without calling the host', async () => {
    const host = hostWith();
    await show();
    fireEvent.change(screen.getByLabelText('引擎包下载地址'), { target: { value: '   ' } });
    fireEvent.click(screen.getByText('下载并安装引擎包'));
    expect(toasts()).toEqual([['error', '请先填写引擎包下载地址']]);
    expect(host.calls()).not.toContain('download_cad_engine');
  });

  it('follows the download, then detects again', async () => {
    let finish: (v: unknown) => void = () => {};
    let installed = false;
    const host = hostWith({
      download_cad_engine: () => new Promise((r) => (finish = r)),
      get_converter_status: () => (installed ? INSTALLED : NOT_INSTALLED),
    });
    await show();
    fireEvent.change(screen.getByLabelText('引擎包下载地址'), { target: { value: ' http://127.0.0.1:1/e.zip ' } });
    fireEvent.click(screen.getByText('下载并安装引擎包'));
    await waitFor(() => expect(host.calls()).toContain('download_cad_engine'));
    expect(host.invoke).toHaveBeenCalledWith('download_cad_engine', { url: 'http://127.0.0.1:1/e.zip' });

    act(() => host.emit('cad-engine-download-progress', { phase: 'downloading', percent: 40 }));
    expect(screen.getByText('下载中… 40%')).toBeInTheDocument();
    act(() => host.emit('cad-engine-download-progress', { phase: 'extracting' }));
    expect(screen.getByText('解压安装中…')).toBeInTheDocument();

    installed = true;
    await act(async () => finish({ success: true }));
    await screen.findByText('已安装');
    expect(toasts()).toEqual([['success', '引擎包下载并安装成功']]);
    expect(host.listenerCount('cad-engine-download-progress')).toBe(0);
  });

  it('opened again mid-download shows its progress, no button, and downloads once', async () => {
    let finish: (v: unknown) => void = () => {};
    const host = hostWith({ download_cad_engine: () => new Promise((r) => (finish = r)) });
    await show();
    fireEvent.change(screen.getByLabelText('引擎包下载地址'), { target: { value: 'http://127.0.0.1:1/e.zip' } });
    fireEvent.click(screen.getByText('下载并安装引擎包'));
    await waitFor(() => expect(host.calls()).toContain('download_cad_engine'));
    act(() => host.emit('cad-engine-download-progress', { phase: 'downloading', percent: 10 }));
    cleanup();

    await show();
    act(() => host.emit('cad-engine-download-progress', { phase: 'downloading', percent: 40 }));
    expect(screen.getByText('下载中… 40%')).toBeInTheDocument();
    expect(screen.queryByText('下载并安装引擎包')).toBeNull();
    expect(screen.getByLabelText('引擎包下载地址')).toBeDisabled();
    expect(host.calls().filter((c) => c === 'download_cad_engine')).toHaveLength(1);

    await act(async () => finish({ success: true }));
    await screen.findByText('下载并安装引擎包');
    expect(toasts()).toEqual([['success', '引擎包下载并安装成功']]);
  });

  it('reports a failed download with the host text and offers the button again', async () => {
    hostWith({
      download_cad_engine: () => {
        throw new Error('引擎包签名校验失败，已拒绝安装');
      },
    });
    await show();
    fireEvent.change(screen.getByLabelText('引擎包下载地址'), { target: { value: 'http://127.0.0.1:1/e.zip' } });
    fireEvent.click(screen.getByText('下载并安装引擎包'));
    await screen.findByText('下载并安装引擎包');
    await waitFor(() => expect(toasts()).toEqual([['error', '下载失败：引擎包签名校验失败，已拒绝安装']]));
  });

  it('says the version is current only after a check started on this row found nothing', async () => {
    const offers: unknown[] = [null, { version: '0.2.0', currentVersion: '0.1.0' }];
    hostWith({ 'plugin:updater|check': () => offers.shift() ?? null });
    await show();
    const row = () => screen.getByTestId('update-row').textContent;
    expect(row()).toBe('检查是否有新版本');

    fireEvent.click(screen.getByText('检查更新'));
    await waitFor(() => expect(row()).toBe('✅ 当前已是最新版本'));

    fireEvent.click(screen.getByText('检查更新'));
    await waitFor(() => expect(row()).toBe('发现新版本 v0.2.0'));
    fireEvent.click(screen.getByText('稍后'));
    expect(row()).toBe('检查是否有新版本');
  });

  it('shows a failed check by hand with a retry', async () => {
    hostWith({
      'plugin:updater|check': () => {
        throw new Error('无法连接更新服务器');
      },
    });
    await show();
    fireEvent.click(screen.getByText('检查更新'));
    await waitFor(() => expect(screen.getByTestId('update-row').textContent).toBe('❌ 无法连接更新服务器'));
    expect(screen.getByText('重试')).toBeInTheDocument();
  });

  it.each([
    ['a stored time', new Date(2027, 0, 5, 12).toISOString(), '已同意协议 v1.3（2027/1/5）'],
    ['a text that is not a date', 'yesterday', '尚未同意协议'],
    ['no time', null, '尚未同意协议'],
  ])('shows the consent line for %s', async (_, time, line) => {
    hostWith();
    localStorage.clear();
    localStorage.setItem('legal_consent_version', 'v1.3');
    if (time !== null) localStorage.setItem('legal_consent_time', time);
    await show();
    expect(screen.getByText(line)).toBeInTheDocument();
    localStorage.clear();
  });
});
