// Resolving a model location to an address the viewer's readers can fetch.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeFakeHost } from '../test-support/fakeHost';
import { useAuthStore } from '../stores/useAuthStore';
import { apiClient } from './cloud/api';
import { installPluginHost, type FakeHttpAnswer } from '../test-support/fakePlugins';
import { extOfUrl, httpFailureMessage, resolveModelSource } from './modelSource';

let blobs: Blob[];
let revoked: string[];

function shell(routes: Record<string, FakeHttpAnswer> = {}) {
  return installPluginHost({ http: (req) => routes[req.url] ?? { status: 404 } });
}

beforeEach(() => {
  blobs = [];
  revoked = [];
  Object.assign(URL, {
    createObjectURL: (b: Blob) => (blobs.push(b), `blob:corvela://localhost/${blobs.length}`),
    revokeObjectURL: (u: string) => revoked.push(u),
  });
  useAuthStore.setState({ token: null, user: null, isLoggedIn: false });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
});

describe('extOfUrl', () => {
  it.each([
    ['https://cdn.example/models/Cube.GLB?x-sig=1', 'glb'],
    ['https://cdn.example/models/', ''],
    ['https://cdn.example/models.glb/', ''],
    ['https://cdn.example/models/cube', ''],
    ['cube.glb', ''],
    ['models/cube.glb', ''],
    ['/home/maker/out/cube.STL', 'stl'],
  ])('%s → "%s"', (url, ext) => {
    expect(extOfUrl(url)).toBe(ext);
  });
});

describe('the wording of an unsuccessful download', () => {
  it.each([
    [
      400,
      'https://cos.example.com/m.glb',
      '服务器拒绝了该请求（HTTP 400）（服务地址 cos.example.com），模型链接可能格式不正确或已失效，请重新选择模型文件或重新生成',
    ],
    [
      401,
      'https://cos.example.com/m.glb',
      '模型链接已过期或无权访问（HTTP 401）（服务地址 cos.example.com），云端临时链接有效期有限，请重新生成或重新选择模型',
    ],
    [
      403,
      'https://cos.example.com:8443/m.glb?sig=x',
      '模型链接已过期或无权访问（HTTP 403）（服务地址 cos.example.com:8443），云端临时链接有效期有限，请重新生成或重新选择模型',
    ],
    [
      404,
      'http://127.0.0.1:9000/m.glb',
      '服务器上已找不到该模型文件（HTTP 404）（服务地址 127.0.0.1:9000），请重新选择模型文件',
    ],
    [500, 'https://cos.example.com/m.glb', '服务器暂时不可用（HTTP 500）（服务地址 cos.example.com），请稍后重试'],
    [502, 'https://cos.example.com/m.glb', '服务器暂时不可用（HTTP 502）（服务地址 cos.example.com），请稍后重试'],
    [
      429,
      'https://cos.example.com/m.glb',
      '模型下载失败（HTTP 429）（服务地址 cos.example.com），请检查网络或稍后重试',
    ],
    [302, 'not a url', '模型下载失败（HTTP 302），请检查网络或稍后重试'],
  ])('HTTP %i from %s', (status, url, message) => {
    expect(httpFailureMessage(status, url)).toBe(message);
  });

  it('a cloud address that answers 403 fails with that message and logs one line', async () => {
    const url = 'https://cos.example.com:8443/m.glb?sig=x';
    shell({ [url]: { status: 403 } });
    await expect(resolveModelSource(url)).rejects.toThrow(new Error(httpFailureMessage(403, url)));
    expect(console.error).toHaveBeenCalledWith('[modelSource]', '远程模型下载失败: HTTP 403, 地址: ' + url);
    expect(blobs).toEqual([]);
  });

  it('a failure of the HTTP service itself is passed on with its own text and no line', async () => {
    const fake = shell();
    fake.host.invoke.mockImplementationOnce(async () => {
      throw 'url not allowed on the configured scope: https://x/a.glb';
    });
    await expect(resolveModelSource('https://x/a.glb')).rejects.toThrow(
      'url not allowed on the configured scope: https://x/a.glb',
    );
    expect(console.error).not.toHaveBeenCalled();
  });
});

describe('resolving inside the shell', () => {
  it.each([
    ['a signed address ending in .stl', 'https://cos.example.com/out/part.stl?sig=1', undefined, 'model/stl'],
    ['the same bytes with the hint obj', 'https://cos.example.com/out/part.stl?sig=1', 'obj', 'model/obj'],
    ['a glTF address', 'https://cos.example.com/out/scene.gltf', undefined, 'model/gltf+json'],
    ['an FBX address', 'https://cos.example.com/out/rig.FBX', undefined, 'application/octet-stream'],
  ])('%s gives an object address typed %s', async (_, url, hint, type) => {
    shell({ [url]: { status: 200, body: 'mesh' } });
    const got = await resolveModelSource(url, hint);
    expect(got.url).toBe('blob:corvela://localhost/1');
    expect(blobs[0].type).toBe(type);
    expect(blobs[0].size).toBe(4);
  });

  it.each([
    ['/home/maker/out/cube.GLB', undefined, 'model/gltf-binary'],
    ['/home/maker/out.v2/cube', undefined, 'application/octet-stream'],
    ['/home/maker/out.v2/cube', 'stl', 'model/stl'],
  ])('reads the local file %s (hint %s) as %s', async (path, hint, type) => {
    const fake = shell();
    fake.putFile(path, 'local mesh');
    const got = await resolveModelSource(path, hint);
    // The bytes are handed over as read; the object address is made only when asked for.
    expect(new TextDecoder().decode(got.bytes)).toBe('local mesh');
    expect(blobs).toEqual([]);
    expect(got.url).toBe('blob:corvela://localhost/1');
    expect(got.url).toBe('blob:corvela://localhost/1');
    expect(blobs.map((b) => b.type)).toEqual([type]);
  });

  it('a model whose object address was never made releases nothing', async () => {
    const fake = shell();
    fake.putFile('/home/maker/cube.stl', 'solid');
    const got = await resolveModelSource('/home/maker/cube.stl');
    got.revoke();
    expect(blobs).toEqual([]);
    expect(revoked).toEqual([]);
  });

  it.each([
    ['a missing file', '/home/maker/none.stl'],
    ['a blob prefix in capitals (not passed through, not a web address)', 'BLOB:corvela://localhost/9'],
  ])('%s fails with the file service message', async (_, path) => {
    shell();
    await expect(resolveModelSource(path)).rejects.toThrow(/^无法读取本地模型文件: failed to open file at path: /);
    expect(console.error).toHaveBeenCalledWith('[modelSource]', '读取本地模型失败: ' + path, expect.anything());
  });

  it.each([
    ['signed out, API origin', null, '/api/models/file/1.glb', true, undefined],
    ['signed in, API origin', 'tok', '/api/models/file/1.glb', true, 'Bearer tok'],
    ['signed in, file host', 'tok', 'https://files.example/1.glb', false, undefined],
  ])('bearer token: %s', async (_, token, path, onApi, expected) => {
    useAuthStore.setState({ token, isLoggedIn: !!token });
    const url = onApi ? new URL(path, apiClient.baseUrl).toString() : path;
    const fake = shell({ [url]: { status: 200, body: 'glb' } });
    await resolveModelSource(url);
    expect(fake.requests[0].headers.authorization).toBe(expected);
  });
});

describe('a glTF whose buffer and image sit in files beside it', () => {
  const doc = (bin: string) =>
    JSON.stringify({
      asset: { version: '2.0' },
      buffers: [{ uri: bin, byteLength: 4 }, { uri: 'data:application/octet-stream;base64,AAAA' }],
      images: [{ uri: 'tex/skin.png' }],
    });
  // jsdom's Blob has no text(); FileReader reads it.
  const shownDocument = () =>
    new Promise<{ buffers: Array<{ uri: string }>; images: Array<{ uri: string }> }>((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(JSON.parse(reader.result as string));
      reader.readAsText(blobs.at(-1)!);
    });

  it.each([
    ['a local file', '/home/maker/out/scene.gltf', 'scene%20data.bin'],
    ['a cloud address', 'https://cos.example.com/out/scene.gltf?sig=1', 'scene%20data.bin'],
  ])('%s: each sibling gets its own object address, released with the model', async (_, location, bin) => {
    const fake = shell({
      'https://cos.example.com/out/scene.gltf?sig=1': { status: 200, body: doc(bin) },
      'https://cos.example.com/out/scene%20data.bin': { status: 200, body: 'BIN!' },
      'https://cos.example.com/out/tex/skin.png': { status: 200, body: 'PNG' },
    });
    fake.putFile('/home/maker/out/scene.gltf', doc(bin));
    fake.putFile('/home/maker/out/scene data.bin', 'BIN!');
    fake.putFile('/home/maker/out/tex/skin.png', 'PNG');

    const got = await resolveModelSource(location);
    expect(got.url).toBe('blob:corvela://localhost/3');
    expect(blobs.map((b) => b.size)).toEqual([4, 3, got.bytes!.length]);
    expect(blobs[2].type).toBe('model/gltf+json');
    const shown = await shownDocument();
    expect(shown.buffers.map((b) => b.uri)).toEqual([
      'blob:corvela://localhost/1',
      'data:application/octet-stream;base64,AAAA',
    ]);
    expect(shown.images[0].uri).toBe('blob:corvela://localhost/2');
    got.revoke();
    expect(revoked.sort()).toEqual([1, 2, 3].map((n) => `blob:corvela://localhost/${n}`));
  });

  it('a missing sibling fails the model and releases what was already read', async () => {
    const fake = shell();
    fake.putFile('/home/maker/out/scene.gltf', doc('scene.bin'));
    fake.putFile('/home/maker/out/scene.bin', 'BIN!');
    await expect(resolveModelSource('/home/maker/out/scene.gltf')).rejects.toThrow(
      /^无法读取本地模型文件: failed to open file at path: \/home\/maker\/out\/tex\/skin\.png/,
    );
    expect(revoked).toEqual(['blob:corvela://localhost/1']);
  });
});

describe('pass-through and revoke', () => {
  it.each(['blob:corvela://localhost/abc', 'data:model/stl;base64,AAAA'])(
    '%s comes back unchanged with a revoke that does nothing',
    async (loc) => {
      shell();
      const got = await resolveModelSource(loc);
      expect(got.url).toBe(loc);
      got.revoke();
      expect(revoked).toEqual([]);
      expect(blobs).toEqual([]);
    },
  );

  it('revoke of a made address releases exactly that address, once', async () => {
    const url = 'https://cos.example.com/a.glb';
    shell({ [url]: { status: 200, body: 'x' } });
    const a = await resolveModelSource(url);
    const b = await resolveModelSource(url);
    expect(a.url).not.toBe(b.url);
    a.revoke();
    a.revoke();
    expect(revoked).toEqual([a.url]);
  });

  it('outside the shell a web address comes back unchanged and a local path fails at once', async () => {
    const got = await resolveModelSource('https://cos.example.com/a.glb');
    expect(got.url).toBe('https://cos.example.com/a.glb');
    got.revoke();
    expect(revoked).toEqual([]);
    await expect(resolveModelSource('/home/maker/a.glb')).rejects.toThrow(new Error('当前环境无法加载本地模型文件'));
  });
});
