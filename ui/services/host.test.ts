// The host road: path helpers, the logger's debug gate, pickers and the opener.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from '../test-support/fakeHost';
import { useToastStore } from './feedback/toast';
import { createLogger, dirname, openPath, selectDirectory, selectFile, selectFiles } from './host';

beforeEach(() => {
  useToastStore.setState({ toasts: [] });
  localStorage.clear();
});
afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
});

const toasts = () => useToastStore.getState().toasts.map((t) => [t.type, t.message]);

describe('dirname', () => {
  it.each([
    ['model.stl', ''],
    ['C:\\models\\cube.stl', 'C:\\models\\'],
    ['/home/maker/cube.stl', '/home/maker/'],
    ['C:\\a/b\\c.stl', 'C:\\a/b\\'],
    ['C:/a\\b/c.stl', 'C:/a\\b/'],
    ['C:\\', 'C:\\'],
    ['/', '/'],
    ['', ''],
  ])('%s -> %s', (path, dir) => {
    expect(dirname(path)).toBe(dir);
  });
});

describe('createLogger debug gate', () => {
  it.each([
    [null, false],
    ['1', true],
    ['true', false],
    ['0', false],
  ])('__debug_log = %s: info written %s; warnings always, with the tag first', (gate, written) => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const logger = createLogger('X');
    if (gate !== null) localStorage.setItem('__debug_log', gate);
    logger.info('a', 1);
    logger.warn('w');
    expect(log.mock.calls).toEqual(written ? [['[X]', 'a', 1]] : []);
    expect(warn.mock.calls).toEqual([['[X]', 'w']]);
  });

  it('an empty tag adds nothing; a change of the gate applies without a new logger', () => {
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    const logger = createLogger('');
    logger.debug('before');
    localStorage.setItem('__debug_log', '1');
    logger.debug('after');
    expect(debug.mock.calls).toEqual([['after']]);
  });
});

describe('pickers', () => {
  it('outside the shell: null, null with a warning, and an empty list', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await expect(selectFile()).resolves.toBeNull();
    await expect(selectFiles()).resolves.toEqual([]);
    expect(warn).not.toHaveBeenCalled();
    await expect(selectDirectory()).resolves.toBeNull();
    expect(warn.mock.calls[0][1]).toMatch(/^selectDirectory: /);
  });

  it.each([
    ['a path', 'C:\\a.stl', 'C:\\a.stl', ['C:\\a.stl']],
    ['a cancel', null, null, []],
    ['an empty list', [], null, []],
    ['one file in a list', ['/x/a.stl'], '/x/a.stl', ['/x/a.stl']],
  ])('the dialog answers %s', async (_case, answer, one, many) => {
    const host = installFakeHost(() => answer);
    const filters = [{ name: '3D 模型', extensions: ['stl'] }];
    await expect(selectFile(filters)).resolves.toEqual(one);
    await expect(selectFiles(filters)).resolves.toEqual(many);
    expect(host.invoke.mock.calls.map((c) => c[1])).toEqual([
      { options: { directory: false, multiple: false, filters } },
      { options: { directory: false, multiple: true, filters } },
    ]);
  });

  it('a failing dialog looks like a cancel and is logged', async () => {
    installFakeHost(() => Promise.reject('denied'));
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(selectDirectory()).resolves.toBeNull();
    expect(error).toHaveBeenCalledWith('[Shell]', 'selectDirectory failed:', 'denied');
  });
});

describe('openPath', () => {
  it('outside the shell, or with an empty target, does nothing', async () => {
    await openPath('/tmp/x');
    const host = installFakeHost(() => true);
    await openPath('');
    expect(host.invoke).not.toHaveBeenCalled();
    expect(toasts()).toEqual([]);
  });

  it('a missing local path: the 文件不存在 toast and no open', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const host = installFakeHost((cmd) => (cmd === 'plugin:fs|exists' ? false : null));
    await openPath('/tmp/missing.stl');
    expect(host.calls()).toEqual(['plugin:fs|exists']);
    expect(host.invoke).toHaveBeenCalledWith('plugin:fs|exists', { path: '/tmp/missing.stl', options: {} });
    expect(toasts()).toEqual([['error', '文件不存在: /tmp/missing.stl']]);
  });

  it.each([
    ['https://example.com/a', ['plugin:shell|open']],
    ['MAILTO:someone@example.com', ['plugin:shell|open']],
    ['ftp://example.com/a', ['plugin:fs|exists', 'plugin:shell|open']],
    ['/home/maker/prints/', ['plugin:fs|exists', 'plugin:shell|open']],
  ])('%s: %j', async (target, calls) => {
    const host = installFakeHost((cmd) => (cmd === 'plugin:fs|exists' ? true : null));
    await openPath(target);
    expect(host.calls()).toEqual(calls);
    expect(host.invoke).toHaveBeenLastCalledWith('plugin:shell|open', { path: target, with: null });
  });

  it('a refused open ends in the 无法打开 toast and never rejects', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    installFakeHost((cmd) => (cmd === 'plugin:shell|open' ? Promise.reject('not allowed by the open rule') : true));
    await expect(openPath('\\\\server\\share\\a.stl')).resolves.toBeUndefined();
    expect(toasts()).toEqual([['error', '无法打开: \\\\server\\share\\a.stl']]);
  });
});
