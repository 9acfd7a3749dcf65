import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from '../test-support/fakeHost';
import { fetch } from './http';

afterEach(removeFakeHost);

function bytes(text: string): ArrayBuffer {
  return new TextEncoder().encode(text).buffer as ArrayBuffer;
}

// A host that answers one request with the given head and body pieces.
function httpHost(head: { status: number; statusText?: string; headers?: [string, string][] }, pieces: string[]) {
  const queue = [...pieces];
  return installFakeHost((cmd) => {
    switch (cmd) {
      case 'plugin:http|fetch':
        return 11;
      case 'plugin:http|fetch_send':
        return { statusText: '', headers: [], url: 'https://cdn.example/final.glb', ...head };
      case 'plugin:http|fetch_read_body':
        return bytes(queue.shift() ?? '');
      default:
        return null;
    }
  });
}

describe('fetch through the host', () => {
  it('sends method, headers and a base64 body, and assembles the streamed body', async () => {
    const host = httpHost({ status: 200, statusText: 'OK', headers: [['content-type', 'model/gltf-binary']] }, [
      'ab',
      'cd',
      'ef',
    ]);
    const res = await fetch('https://cdn.example/a.glb', {
      method: 'post',
      headers: { Authorization: 'Bearer tok' },
      body: 'hello',
      connectTimeout: 5000,
    });
    expect(host.invoke).toHaveBeenCalledWith('plugin:http|fetch', {
      clientConfig: {
        method: 'POST',
        url: 'https://cdn.example/a.glb',
        headers: [
          ['authorization', 'Bearer tok'],
          ['content-type', 'text/plain;charset=UTF-8'],
        ],
        data: btoa('hello'),
        connectTimeout: 5000,
        maxRedirections: undefined,
      },
    });
    expect(res.ok).toBe(true);
    expect(res.url).toBe('https://cdn.example/final.glb');
    expect(res.headers.get('content-type')).toBe('model/gltf-binary');
    expect(await res.text()).toBe('abcdef');
    expect(host.calls().filter((c) => c === 'plugin:http|fetch_read_body')).toHaveLength(4);
  });

  it('reports an unsuccessful status with its body; a GET carries no data', async () => {
    const host = httpHost({ status: 404, statusText: 'Not Found' }, ['missing']);
    const res = await fetch(new URL('https://cdn.example/x.png'));
    expect(res.ok).toBe(false);
    expect(res.status).toBe(404);
    expect(await res.text()).toBe('missing');
    expect(host.invoke.mock.calls[0][1]).toMatchObject({ clientConfig: { method: 'GET', data: null } });
  });

  it('gives a 204 a null body and releases it in the host', async () => {
    const host = httpHost({ status: 204 }, []);
    const res = await fetch('https://cdn.example/none');
    expect(res.body).toBeNull();
    expect(host.calls()).toContain('plugin:http|fetch_cancel_body');
  });

  it('cancelling the stream cancels the body in the host', async () => {
    const host = httpHost({ status: 200 }, ['a', 'b', 'c']);
    const res = await fetch('https://cdn.example/big');
    const reader = res.body!.getReader();
    await reader.read();
    await reader.cancel();
    expect(host.invoke).toHaveBeenCalledWith('plugin:http|fetch_cancel_body', { rid: 11 });
  });

  it('an aborted signal stops before anything is sent; a host refusal rejects with its text', async () => {
    const host = httpHost({ status: 200 }, []);
    const controller = new AbortController();
    controller.abort();
    await expect(fetch('https://cdn.example/a', { signal: controller.signal })).rejects.toMatchObject({
      name: 'AbortError',
    });
    expect(host.calls()).toEqual([]);

    installFakeHost(() => {
      throw 'url not allowed on the configured scope: ftp://x';
    });
    await expect(fetch('ftp://x')).rejects.toBe('url not allowed on the configured scope: ftp://x');
  });
});

describe('bodies dropped unread', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.resetModules();
  });

  it('a body dropped unread is released when collected; one being read is left to its reader', async () => {
    // A registry whose collection the test decides: collect() finalizes every target still registered.
    const registered = new Map<object, number>();
    let finalize: (rid: number) => void = () => {};
    vi.stubGlobal(
      'FinalizationRegistry',
      class {
        constructor(callback: (rid: number) => void) {
          finalize = callback;
        }
        register(_target: object, rid: number, token: object) {
          registered.set(token, rid);
        }
        unregister(token: object) {
          return registered.delete(token);
        }
      },
    );
    const collect = () => {
      for (const rid of registered.values()) finalize(rid);
      registered.clear();
    };
    vi.resetModules();
    const { fetch: hostFetch } = await import('./http');
    const host = httpHost({ status: 200 }, ['ab', 'cd']);

    const read = await hostFetch('https://cdn.example/read');
    const text = read.text();
    collect();
    expect(await text).toBe('abcd');
    expect(host.calls()).not.toContain('plugin:http|fetch_cancel_body');

    await hostFetch('https://cdn.example/dropped');
    await new Promise((r) => setTimeout(r, 0));
    expect(host.calls().filter((c) => c === 'plugin:http|fetch_read_body')).toHaveLength(3);
    collect();
    expect(host.invoke).toHaveBeenCalledWith('plugin:http|fetch_cancel_body', { rid: 11 });
  });
});
