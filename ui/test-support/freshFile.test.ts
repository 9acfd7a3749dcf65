// Test files share a worker's window: what one file leaves there is gone when the next one starts.
import { expect, it, vi } from 'vitest';
import { startFreshFile } from './freshFile';

it('a file finds nothing the file before it left in the window', async () => {
  const start = { href: window.location.href, fetch: globalThis.fetch, createObjectURL: URL.createObjectURL };
  localStorage.setItem('halvard-left', '1');
  sessionStorage.setItem('left', '1');
  window.history.replaceState(null, '', '/#/elsewhere');
  document.title = 'left';
  document.body.innerHTML = '<p>left</p>';
  document.documentElement.classList.add('dark');
  Object.assign(window, { leftOver: 1 });
  globalThis.fetch = vi.fn();
  URL.createObjectURL = () => 'blob:left';
  const fired = vi.fn();
  setTimeout(fired, 1);
  setInterval(fired, 1);
  vi.useFakeTimers();

  startFreshFile();

  expect(vi.isFakeTimers()).toBe(false);
  expect([localStorage.length, sessionStorage.length]).toEqual([0, 0]);
  expect(window.location.href).toBe(start.href);
  expect([document.title, document.body.innerHTML, document.documentElement.className]).toEqual(['', '', '']);
  expect('leftOver' in window).toBe(false);
  expect(globalThis.fetch).toBe(start.fetch);
  expect(URL.createObjectURL).toBe(start.createObjectURL);
  await new Promise((r) => setTimeout(r, 20));
  expect(fired).not.toHaveBeenCalled();
});
