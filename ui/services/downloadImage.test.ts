// Downloading remote files and data URLs into a folder, inside and outside the shell.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeFakeHost } from '../test-support/fakeHost';
import { useAuthStore } from '../stores/useAuthStore';
import { apiClient } from './cloud/api';
import { downloadExtension, downloadImagesBatch, downloadImageTo, openImage } from './downloadImage';
import { useToastStore } from './feedback/toast';
// @ts-expect-error plain JavaScript module without type declarations
import { picturePng, pngSize } from '../../testing/cloud/lib/png.mjs';
import { openPath } from './host';
import { APP_DATA, installPluginHost, type FakeHttpAnswer, type FakeHttpRequest } from '../test-support/fakePlugins';

const bytes = (s: string) => new TextEncoder().encode(s);
const b64 = (s: string) => Buffer.from(s).toString('base64');

function withServer(routes: Record<string, FakeHttpAnswer>) {
  return installPluginHost({
    http: (req: FakeHttpRequest) => routes[req.url] ?? { status: 404, body: 'not found' },
  });
}

beforeEach(() => {
  useToastStore.setState({ toasts: [] });
  useAuthStore.setState({ token: null, user: null, isLoggedIn: false });
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
});

describe('the extension of a downloaded file', () => {
  it.each([
    ['https://cdn.example/a/PHOTO.JPEG?x-sig=1', 'jpeg'],
    ['https://cdn.example/m/model.GLB#top', 'glb'],
    ['https://cdn.example/m/part.fbx', 'fbx'],
    ['https://cdn.example/m/scan.tiff', 'png'],
    ['https://cdn.example/m.stl/file', 'png'],
    ['https://cdn.example/download?id=7', 'png'],
    ['data:image/jpeg;base64,AAAA', 'jpg'],
    ['data:image/WEBP;base64,AAAA', 'webp'],
    ['data:image/svg+xml;base64,AAAA', 'svg+xml'],
    ['data:image/png,raw', 'png'],
    ['/home/maker/out/cube.OBJ', 'obj'],
    ['C:\\models\\cube.stl', 'stl'],
    ['not a url', 'png'],
  ])('%s → %s', (source, ext) => {
    expect(downloadExtension(source)).toBe(ext);
  });
});

describe('downloadImageTo inside the shell', () => {
  it('names the file from the time and six base-36 characters, into the default folder it creates', async () => {
    const url = 'https://cdn.example/a/PHOTO.JPEG?x-sig=1';
    const fake = withServer({ [url]: { status: 200, body: bytes('jpeg bytes') } });
    vi.spyOn(Date, 'now').mockReturnValue(1_700_000_000_000);
    const got = await downloadImageTo(url);
    expect(got.fileName).toMatch(/^1700000000000_[0-9a-z]{6}\.jpeg$/);
    expect(got.localPath).toBe(`${APP_DATA}/images/${got.fileName}`);
    expect(got.fileSize).toBe(10);
    expect(fake.text(got.localPath)).toBe('jpeg bytes');
    expect(fake.dirs.has(`${APP_DATA}/images`)).toBe(true);
  });

  it('decodes a data URL of type image/jpeg into a ".jpg" file without any request', async () => {
    const fake = withServer({});
    const got = await downloadImageTo('data:image/jpeg;base64,' + b64('pixels'));
    expect(got.fileName).toMatch(/\.jpg$/);
    expect(fake.text(got.localPath)).toBe('pixels');
    expect(fake.requests).toEqual([]);
  });

  it.each([
    ['a folder of only spaces uses the default folder', '   ', `${APP_DATA}/images`],
    ['a missing folder is created with its parents', ' /home/maker/out/20260314 ', '/home/maker/out/20260314'],
  ])('%s', async (_, folder, expected) => {
    const url = 'https://cdn.example/m/cube.stl';
    const fake = withServer({ [url]: { status: 200, body: bytes('solid') } });
    const got = await downloadImageTo(url, 'cube_1.stl', folder);
    expect(got).toEqual({ localPath: `${expected}/cube_1.stl`, fileSize: 5, fileName: 'cube_1.stl' });
    expect(fake.text(got.localPath)).toBe('solid');
  });

  it('a 404 fails with the status in the message, writes nothing and leaves no body open', async () => {
    const fake = withServer({});
    await expect(downloadImageTo('https://cdn.example/gone.png')).rejects.toThrow(
      new Error('下载文件失败: 下载失败: HTTP 404'),
    );
    expect(fake.files.size).toBe(0);
    expect(fake.openBodies()).toBe(0);
  });

  it('fails with the file system refusal and the decoding error as causes', async () => {
    const fake = withServer({});
    fake.host.invoke.mockImplementationOnce(async () => false); // exists
    fake.host.invoke.mockImplementationOnce(async () => {
      throw 'failed to create directory at path: /root/x: Permission denied (os error 13)';
    });
    await expect(downloadImageTo('data:image/png;base64,AAAA', 'a.png', '/root/x')).rejects.toThrow(
      '下载文件失败: failed to create directory at path: /root/x: Permission denied (os error 13)',
    );
    await expect(downloadImageTo('data:image/png;base64,@@@', 'a.png', '/tmp')).rejects.toThrow(/^下载文件失败: /);
  });

  it('never sends the bearer token, not even to the API origin', async () => {
    useAuthStore.setState({ token: 'secret', isLoggedIn: true });
    const url = new URL('/files/models/cube.glb', apiClient.baseUrl).toString();
    const fake = withServer({ [url]: { status: 200, body: bytes('glb') } });
    await downloadImageTo(url);
    expect(fake.requests).toEqual([{ url, headers: {} }]);
  });
});

describe('downloadImageTo outside the shell', () => {
  it.each([
    [
      'a web address gives a memory:// path and the address length',
      'https://cdn.example/a.webp',
      /^memory:\/\/\d+_[0-9a-z]{6}\.webp$/,
    ],
    ['a data URL is its own path', 'data:image/png;base64,AAAA', /^data:image\/png;base64,AAAA$/],
  ])('%s', async (_, source, path) => {
    const got = await downloadImageTo(source);
    expect(got.localPath).toMatch(path);
    expect(got.fileSize).toBe(source.length);
    expect(console.warn).toHaveBeenCalledTimes(1);
  });
});

describe('downloadImagesBatch', () => {
  it('stops at the first failure: earlier files stay, no progress for the failed one, later ones untried', async () => {
    const [a, b, c] = ['https://cdn.example/1.png', 'https://cdn.example/2.png', 'https://cdn.example/3.png'];
    const fake = withServer({ [a]: { status: 200, body: bytes('1') }, [c]: { status: 200, body: bytes('3') } });
    const progress = vi.fn();
    await expect(downloadImagesBatch([a, b, c], progress)).rejects.toThrow('下载文件失败: 下载失败: HTTP 404');
    expect(progress.mock.calls).toEqual([[1, 3]]);
    expect(fake.files.size).toBe(1);
    expect(fake.requests.map((r) => r.url)).toEqual([a, b]);
  });

  it('outside the shell completes with one pretend result per source', async () => {
    const progress = vi.fn();
    const got = await downloadImagesBatch(['https://x/1.png', 'https://x/2.png'], progress);
    expect(got).toHaveLength(2);
    expect(progress.mock.calls).toEqual([
      [1, 2],
      [2, 2],
    ]);
  });
});

describe('openImage', () => {
  it('a data URL result is written to a file and that file opened; no log or toast holds the data URL', async () => {
    const image = picturePng(40, 30, 7);
    const dataUrl = 'data:image/png;base64,' + image.toString('base64');
    const fake = installPluginHost();
    const plugins = fake.host.invoke.getMockImplementation()!;
    const opened: string[] = [];
    fake.host.invoke.mockImplementation(async (cmd, args) =>
      cmd === 'plugin:shell|open' ? void opened.push(String(args.path)) : plugins(cmd, args),
    );
    const errors = vi.mocked(console.error);
    await openImage(dataUrl);
    expect(opened).toEqual([expect.stringMatching(new RegExp(`^${APP_DATA}/images/\\d+_[0-9a-z]{6}\\.png$`))]);
    const written = fake.files.get(opened[0])!;
    expect(Buffer.from(written).equals(image)).toBe(true);
    expect(pngSize(Buffer.from(written))).toEqual({ width: 40, height: 30 });
    await openPath(dataUrl);
    const said = [...errors.mock.calls.flat(), ...useToastStore.getState().toasts.map((t) => t.message)].map(String);
    expect(said.some((text) => text.includes('base64'))).toBe(false);
    expect(useToastStore.getState().toasts.map((t) => t.message)).toEqual(['无法打开: 内嵌图片数据']);
  });
});
