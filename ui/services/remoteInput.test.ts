// Remote inputs of the model tools: fetched once into the app's data folder, failures worded for the user.
import { afterEach, describe, expect, it } from 'vitest';
import { APP_DATA, installPluginHost } from '../test-support/fakePlugins';
import { forgetRemoteInputs, localModelInput } from './remoteInput';
import { removeFakeHost } from '../test-support/fakeHost';

afterEach(() => {
  removeFakeHost();
  forgetRemoteInputs();
});

const CUBE = 'solid cube\nendsolid cube\n';

describe('localModelInput', () => {
  it('hands a local path back untouched, without a download phase', async () => {
    const fake = installPluginHost();
    const phases: string[] = [];
    expect(await localModelInput('C:\\m\\cube.stl', (p) => phases.push(p))).toBe('C:\\m\\cube.stl');
    expect(phases).toEqual([]);
    expect(fake.requests).toEqual([]);
  });

  it('downloads a web address into the data folder under its own name, once per session', async () => {
    const fake = installPluginHost({ http: () => ({ status: 200, body: CUBE }) });
    const phases: string[] = [];
    const url = 'https://files.example.com/models/chair.stl?sign=abc';
    const local = await localModelInput(url, (p) => phases.push(p));
    expect(local).toMatch(new RegExp(`^${APP_DATA}/models/remote/[0-9a-z]+/chair\\.stl$`));
    expect(fake.text(local)).toBe(CUBE);
    expect(phases).toEqual(['下载模型…']);
    expect(fake.requests.map((r) => r.url)).toEqual([url]);
    // The same address again: the file is still there, nothing is fetched.
    expect(await localModelInput(url)).toBe(local);
    expect(fake.requests).toHaveLength(1);
    // Once the file has gone it is fetched again.
    fake.files.delete(local);
    expect(await localModelInput(url)).not.toBe('');
    expect(fake.requests).toHaveLength(2);
  });

  it.each([
    ['an HTTP failure', () => ({ status: 404, body: '' }), '模型下载失败：下载失败: HTTP 404'],
    ['a refused connection', () => Promise.reject(new Error('connection refused')), '模型下载失败：connection refused'],
  ])('words %s', async (_what, http, message) => {
    installPluginHost({ http });
    await expect(localModelInput('http://127.0.0.1:9/m/chair.glb')).rejects.toThrow(message);
  });
});
