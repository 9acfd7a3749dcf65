// Saving files through the shell's dialog, or as a browser download outside it.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeFakeHost } from '../test-support/fakeHost';
import { useAuthStore } from '../stores/useAuthStore';
import { apiClient } from './cloud/api';
import { installPluginHost, type FakeHttpAnswer } from '../test-support/fakePlugins';
import { fileSaveExtension, imageSaveExtension, saveFileAs, saveImageAs, saveTextAs } from './saveImage';

const bytes = (s: string) => new TextEncoder().encode(s);
const b64 = (s: string) => Buffer.from(s).toString('base64');
const CHOSEN = '/home/maker/下载/chosen.file';

function shell(routes: Record<string, FakeHttpAnswer> = {}) {
  const fake = installPluginHost({ saveAnswer: CHOSEN, http: (req) => routes[req.url] ?? { status: 404 } });
  fake.addDir('/home/maker/下载');
  return fake;
}

beforeEach(() => {
  useAuthStore.setState({ token: null, user: null, isLoggedIn: false });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
});

describe('extension tables', () => {
  it.each([
    ['data:image/webp;base64,AA', 'webp'],
    ['data:image/JPEG;base64,AA', 'jpg'],
    ['https://cdn.example/a/b.GIF?x=1', 'gif'],
    ['https://cdn.example/a/b.jpeg', 'jpg'],
    ['https://cdn.example/a/b.tiff', 'png'],
    ['https://cdn.example/a/b', 'png'],
    ['/home/maker/pic.bmp', 'bmp'],
  ])('image: %s → %s', (source, ext) => {
    expect(imageSaveExtension(source)).toBe(ext);
  });

  it.each([
    ['data:model/gltf-binary;base64,AA', 'bin', 'gltf-binary'],
    ['data:application/vnd.ms-pki.stl;base64,AA', 'bin', 'vnd.ms-pki.stl'],
    ['data:image/jpeg;base64,AA', 'bin', 'jpg'],
    ['https://cdn.example/m/model.GLB?sig=abc', 'bin', 'glb'],
    ['https://cdn.example/m/photo.JPEG', 'bin', 'jpg'],
    ['https://cdn.example/m/3mf.v2/model', 'glb', 'glb'],
    ['https://cdn.example/download', 'bin', 'bin'],
    ['/home/maker/out/cube.stl', 'bin', 'stl'],
    ['/home/maker/out.d/cube', 'stl', 'stl'],
  ])('file: %s (fallback %s) → %s', (source, fallback, ext) => {
    expect(fileSaveExtension(source, fallback)).toBe(ext);
  });
});

describe('saving inside the shell', () => {
  it('proposes baseName + extension with one filter and writes the chosen path', async () => {
    const fake = shell();
    expect(await saveImageAs('data:image/webp;base64,' + b64('webp!'), '订单-001')).toBe('saved');
    expect(fake.dialogs).toEqual([{ defaultPath: '订单-001.webp', filters: [{ name: '图片', extensions: ['webp'] }] }]);
    expect(fake.text(CHOSEN)).toBe('webp!');
  });

  it.each<[string, () => Promise<string>, Record<string, unknown>]>([
    [
      'saveFileAs of an address with a query',
      () =>
        saveFileAs('https://cdn.example/m/model.glb?sig=1', '订单-7', { fallbackExt: 'glb', filterName: '3D 模型' }),
      { defaultPath: '订单-7.glb', filters: [{ name: '3D 模型', extensions: ['glb'] }] },
    ],
    [
      'saveFileAs defaults',
      () => saveFileAs('https://cdn.example/m/download'),
      { defaultPath: 'file.bin', filters: [{ name: '文件', extensions: ['bin'] }] },
    ],
    [
      'saveFileAs with null options takes the defaults',
      () => saveFileAs('https://cdn.example/m/download', 'x', { fallbackExt: null, filterName: null }),
      { defaultPath: 'x.bin', filters: [{ name: '文件', extensions: ['bin'] }] },
    ],
    [
      'saveFileAs with an empty filter name keeps it',
      () => saveFileAs('https://cdn.example/m/model.glb?sig=1', 'x', { filterName: '' }),
      { defaultPath: 'x.glb', filters: [{ name: '', extensions: ['glb'] }] },
    ],
    [
      'saveImageAs of an address without an image extension',
      () => saveImageAs('https://cdn.example/m/download'),
      { defaultPath: 'image.png', filters: [{ name: '图片', extensions: ['png'] }] },
    ],
    [
      'saveTextAs',
      () => saveTextAs('报告'),
      { defaultPath: 'report.txt', filters: [{ name: '文本文件', extensions: ['txt'] }] },
    ],
    [
      'saveTextAs with its own filter',
      () => saveTextAs('报告', 'repair_report_cube', { filterName: '修复报告' }),
      { defaultPath: 'repair_report_cube.txt', filters: [{ name: '修复报告', extensions: ['txt'] }] },
    ],
  ])('%s', async (_, save, dialog) => {
    const fake = shell({
      'https://cdn.example/m/model.glb?sig=1': { status: 200, body: 'glb' },
      'https://cdn.example/m/download': { status: 200, body: 'x' },
    });
    expect(await save()).toBe('saved');
    expect(fake.dialogs).toEqual([dialog]);
  });

  it('writes text as UTF-8', async () => {
    const fake = shell();
    await saveTextAs('修复报告：面数 12');
    expect(Buffer.from(fake.files.get(CHOSEN)!).toString('hex')).toBe(
      Buffer.from('修复报告：面数 12', 'utf8').toString('hex'),
    );
  });

  it('reads a local path through the file system', async () => {
    const fake = shell();
    fake.putFile('/home/maker/out/cube.stl', 'solid cube');
    expect(await saveFileAs('/home/maker/out/cube.stl', 'cube')).toBe('saved');
    expect(fake.dialogs[0]).toEqual({ defaultPath: 'cube.stl', filters: [{ name: '文件', extensions: ['stl'] }] });
    expect(fake.text(CHOSEN)).toBe('solid cube');
  });

  it('a cancelled dialog writes nothing, after the source was read', async () => {
    const fake = shell({ 'https://cdn.example/a.png': { status: 200, body: 'png' } });
    fake.setSaveAnswer(null);
    expect(await saveImageAs('https://cdn.example/a.png')).toBe('cancelled');
    expect(fake.requests).toHaveLength(1);
    expect(fake.files.size).toBe(0);
  });

  it.each<[string, (fake: ReturnType<typeof shell>) => Promise<string>]>([
    ['an address answering 403 (no dialog)', () => saveImageAs('https://cdn.example/private.png')],
    ['a missing local file (no dialog)', () => saveFileAs('/home/maker/none.stl')],
    ['bad base64 (no dialog)', () => saveFileAs('data:model/stl;base64,@@@')],
    [
      'a failed write',
      (fake) => {
        fake.setSaveAnswer('/nowhere/x.png');
        return saveImageAs('data:image/png;base64,AAAA');
      },
    ],
  ])('%s ends in "error" with one error line', async (name, save) => {
    const fake = shell({ 'https://cdn.example/private.png': { status: 403 } });
    expect(await save(fake)).toBe('error');
    if (name.includes('no dialog')) expect(fake.dialogs).toEqual([]);
    expect(console.error).toHaveBeenCalledTimes(1);
    expect(fake.files.size).toBe(0);
  });
});

describe('the bearer token', () => {
  const api = (path: string) => new URL(path, apiClient.baseUrl).toString();

  it.each([
    ['signed out, API origin', null, api('/api/files/a.png'), {}],
    ['signed in, API origin', 'tok-1', api('/api/files/a.png'), { authorization: 'Bearer tok-1' }],
    ['signed in, storage host', 'tok-1', 'https://bucket.storage.example/a.png', {}],
    [
      'signed in, same host on another port',
      'tok-1',
      new URL(api('/a.png')).protocol + '//' + new URL(api('/')).hostname + ':1/a.png',
      {},
    ],
  ])('%s', async (_, token, url, headers) => {
    useAuthStore.setState({ token, isLoggedIn: !!token });
    const fake = shell({ [url]: { status: 200, body: 'png' } });
    await saveImageAs(url);
    expect(fake.requests).toEqual([{ url, headers }]);
  });
});

describe('saving outside the shell', () => {
  it('hands the bytes to a browser download under the default name', async () => {
    const blobs: Blob[] = [];
    const create = vi.fn((b: Blob) => (blobs.push(b), 'blob:page/1'));
    const revoke = vi.fn();
    Object.assign(URL, { createObjectURL: create, revokeObjectURL: revoke });
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => {});
    expect(await saveTextAs('你好', 'notes')).toBe('saved');
    const clicked = click.mock.contexts[0] as HTMLAnchorElement | undefined;
    expect(clicked!.download).toBe('notes.txt');
    expect(clicked!.isConnected).toBe(false);
    expect(revoke).toHaveBeenCalledWith('blob:page/1');
    expect(blobs[0].type).toBe('text/plain;charset=utf-8');
    expect(blobs[0].size).toBe(bytes('你好').length);
  });
});
