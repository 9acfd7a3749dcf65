import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router-dom';
import { beforeEach, describe, expect, it } from 'vitest';
import { useAuthStore } from '../stores/useAuthStore';
import { useSettingsStore } from '../stores/useSettingsStore';
import { Sidebar } from './Sidebar';

function show(path: string, userMode?: 'simple' | 'pro') {
  useSettingsStore.setState((s) => ({ settings: { ...s.settings, userMode: userMode as 'simple' } }));
  return render(
    <MemoryRouter initialEntries={[path]}>
      <Routes>
        <Route path="*" element={<Sidebar />} />
      </Routes>
    </MemoryRouter>,
  );
}

const header = (key: string) => document.querySelector(`[data-group="${key}"]`) as HTMLElement;
const openGroups = () =>
  [...document.querySelectorAll('[data-group][aria-expanded="true"]')].map((b) => b.getAttribute('data-group'));
const activeGroup = () => document.querySelector('[data-group][data-active]')?.getAttribute('data-group') ?? null;
const activeEntries = () => [...document.querySelectorAll('a[data-active]')].map((a) => a.textContent);

beforeEach(() => {
  useSettingsStore.getState().resetSettings();
  useAuthStore.setState({ token: null, user: null, isLoggedIn: false });
});

describe('sidebar groups', () => {
  it.each([
    ['/modeling/compare', 'simple', 'extensions', 'extensions'],
    ['/modeling/hollow', 'simple', 'modeling', 'modeling'],
    ['/', 'simple', null, 'concept'],
    ['/printing/split', 'simple', null, 'concept'],
    ['/cnc/step-convert', 'pro', 'cnc', 'cnc'],
  ] as const)('on %s in %s mode the %s group is highlighted and %s is open at first', (path, mode, active, open) => {
    show(path, mode);
    expect(activeGroup()).toBe(active);
    expect(openGroups()).toEqual([open]);
  });

  it('on /modeling/hollow no entry of the highlighted modeling group is highlighted', () => {
    show('/modeling/hollow', 'simple');
    expect(activeEntries()).toEqual([]);
  });

  it('headers open one group at a time; the open one closes on a second click', () => {
    show('/', 'simple');
    fireEvent.click(header('assets'));
    expect(openGroups()).toEqual(['assets']);
    fireEvent.click(header('assets'));
    expect(openGroups()).toEqual([]);
  });

  it('switching pro -> simple with printing open leaves none open; switching back shows it open again', () => {
    show('/printing/split', 'pro');
    expect(openGroups()).toEqual(['printing']);
    fireEvent.click(screen.getByTitle('切换到简化模式'));
    expect(useSettingsStore.getState().settings.userMode).toBe('simple');
    expect(openGroups()).toEqual([]);
    fireEvent.click(screen.getByTitle('切换到专业模式'));
    expect(openGroups()).toEqual(['printing']);
  });

  it('in simple mode "更多工具" highlights 组件拆分 on /printing/split once opened', () => {
    show('/printing/split', 'simple');
    expect(screen.queryByText('组件拆分')).toBeNull();
    fireEvent.click(header('more'));
    expect(activeEntries()).toEqual(['组件拆分']);
    expect(openGroups()).toEqual(['concept', 'more']);
  });

  it('扩展功能 lists its ten pages by their names alone, without a 待实现 badge', () => {
    show('/one-click', 'simple');
    expect(header('extensions').textContent).toContain('🧩扩展功能');
    const entries = within(header('extensions').parentElement!).getAllByRole('link');
    expect(entries).toHaveLength(10);
    expect(entries[0].textContent).toBe('一键出片');
    expect(document.body.textContent).not.toMatch(/待实现/);
  });

  it('an absent mode shows the professional menu without "更多工具"', () => {
    show('/', undefined);
    expect(header('printing')).not.toBeNull();
    expect(header('more')).toBeNull();
  });
});

describe('sidebar footer', () => {
  it.each([
    ['小明', '小'],
    ['', 'U'],
  ])('nickname %j shows the avatar letter %s', (nickname, letter) => {
    useAuthStore.setState({ token: 't', isLoggedIn: true, user: { userId: 1, nickname, avatar: '', phone: '' } });
    show('/', 'simple');
    expect(screen.getByTitle('退出登录').parentElement!.firstElementChild!.textContent).toBe(letter);
  });

  it('signed out it offers the login link; the logout button signs out at once', () => {
    useAuthStore.setState({ token: 't', isLoggedIn: true, user: { userId: 1, nickname: 'a', avatar: '', phone: '' } });
    show('/', 'simple');
    act(() => fireEvent.click(screen.getByTitle('退出登录')));
    expect(useAuthStore.getState().isLoggedIn).toBe(false);
    expect(screen.getByRole('link', { name: '登录' })).toHaveAttribute('href', '/login');
  });
});
