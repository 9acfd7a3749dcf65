// The update dialog by phase, and the one silent check three seconds after start.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useUpdateStore } from '../stores/useUpdateStore';
import { START_CHECK_DELAY_MS, UpdateChecker, UpdateDialog } from './updates';

const INFO = { version: '0.2.0', currentVersion: '0.1.0', body: '修复若干问题', date: '2026-12-10' };

afterEach(() => {
  vi.useRealTimers();
  useUpdateStore.getState().dismiss();
});

describe('UpdateDialog', () => {
  it.each([
    ['idle', {}, null, []],
    ['checking', {}, null, []],
    [
      'available',
      { updateInfo: INFO },
      '发现新版本',
      ['v0.1.0 → v0.2.0', '(2026-12-10)', '修复若干问题', '稍后提醒', '立即更新'],
    ],
    [
      'downloading',
      { downloadProgress: 42 },
      '正在下载更新…',
      ['42%', '请勿关闭应用，下载完成后将自动安装并重启', '下载中，请稍候…'],
    ],
    ['ready', {}, '更新已就绪', ['✅ 更新包已下载完成，点击"立即安装"将重启应用完成更新。', '立即安装并重启']],
    ['error', { error: '未找到可用的更新包' }, '更新失败', ['❌ 未找到可用的更新包', '关闭']],
  ])('%s', (phase, fields, title, texts) => {
    useUpdateStore.setState({ phase: phase as never, ...fields });
    render(<UpdateDialog />);
    if (title === null) {
      expect(screen.queryByRole('dialog')).toBeNull();
      return;
    }
    expect(screen.getByRole('dialog', { name: title })).toBeInTheDocument();
    for (const text of texts) expect(screen.getByText(text)).toBeInTheDocument();
  });

  it('"稍后提醒" closes it', () => {
    useUpdateStore.setState({ phase: 'available', updateInfo: INFO });
    render(<UpdateDialog />);
    fireEvent.click(screen.getByText('稍后提醒'));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('UpdateChecker', () => {
  it('checks silently once after three seconds, and not at all when it leaves first', () => {
    vi.useFakeTimers();
    const check = vi.fn(async () => {});
    useUpdateStore.setState({ checkForUpdate: check });
    const first = render(<UpdateChecker />);
    act(() => vi.advanceTimersByTime(START_CHECK_DELAY_MS - 1));
    expect(check).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(check).toHaveBeenCalledWith(true);
    act(() => vi.advanceTimersByTime(10_000));
    expect(check).toHaveBeenCalledTimes(1);
    first.unmount();

    check.mockClear();
    const second = render(<UpdateChecker />);
    second.unmount();
    act(() => vi.advanceTimersByTime(START_CHECK_DELAY_MS));
    expect(check).not.toHaveBeenCalled();
  });
});
