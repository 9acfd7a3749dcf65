// The update flow's phases against a stand-in updater plug-in.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeHost, removeFakeHost } from '../test-support/fakeHost';
import { DOWNLOAD_EVENT, type DownloadEvent } from '../platform/updater';
import { useUpdateStore } from './useUpdateStore';

const OFFER = { version: '0.2.0', currentVersion: '0.1.0', body: '修复若干问题', date: '2026-12-01' };

type Host = ReturnType<typeof installFakeHost>;

/** A host whose check answers from `offers` (one per call) and whose download plays `reports`. */
function updaterHost(offers: unknown[], reports: DownloadEvent[] = [], install: () => unknown = () => null): Host {
  const host: Host = installFakeHost((cmd) => {
    if (cmd === 'plugin:updater|check') {
      const next = offers.shift();
      if (
        next instanceof Error ||
        typeof next === 'string' ||
        (typeof next === 'object' && next !== null && !('version' in next))
      )
        throw next;
      return next ?? null;
    }
    if (cmd === 'plugin:updater|download_and_install') {
      const seen: number[] = [];
      for (const r of reports) {
        host.emit(DOWNLOAD_EVENT, r);
        seen.push(useUpdateStore.getState().downloadProgress);
      }
      progressSeen.push(...seen);
      return install();
    }
    return null;
  });
  return host;
}

let progressSeen: number[] = [];

beforeEach(() => {
  progressSeen = [];
  useUpdateStore.getState().dismiss();
});
afterEach(removeFakeHost);

describe('checkForUpdate', () => {
  it.each([
    ['an offer', [OFFER], false, { phase: 'available', updateInfo: OFFER, error: null }],
    ['nothing newer', [null], false, { phase: 'idle', updateInfo: null, error: null }],
    ['a failure by hand', [new Error('连接更新服务器失败')], false, { phase: 'error', error: '连接更新服务器失败' }],
    // The host rejects with its own text, which is what the user reads.
    ['the host refusal', ['此安装方式不支持自动更新'], false, { phase: 'error', error: '此安装方式不支持自动更新' }],
    ['a failure without any text', [''], false, { phase: 'error', error: '检查更新失败' }],
    ['a failure that is not an error object', [{ code: 1 }], false, { phase: 'error', error: '检查更新失败' }],
    ['a silent host refusal', ['此安装方式不支持自动更新'], true, { phase: 'idle', error: null }],
    ['a silent failure', [new Error('连接更新服务器失败')], true, { phase: 'idle', error: null }],
  ])('%s', async (_, offers, silent, expected) => {
    updaterHost(offers);
    await useUpdateStore.getState().checkForUpdate(silent);
    expect(useUpdateStore.getState()).toMatchObject(expected);
  });

  it('without the desktop shell a silent check stays quiet', async () => {
    removeFakeHost();
    await useUpdateStore.getState().checkForUpdate(true);
    expect(useUpdateStore.getState()).toMatchObject({ phase: 'idle', error: null });
  });
});

describe('downloadAndInstall', () => {
  const started = (contentLength?: number): DownloadEvent => ({ event: 'Started', data: { contentLength } });
  const piece = (chunkLength: number): DownloadEvent => ({ event: 'Progress', data: { chunkLength } });
  const finished: DownloadEvent = { event: 'Finished' };

  it.each([
    [
      '995 then 5 bytes of 1000 show 99 before the end',
      [started(1000), piece(995), piece(5), finished],
      [0, 99, 99, 100],
    ],
    ['no package length stays at 0 until the end', [started(), piece(400), piece(600), finished], [0, 0, 0, 100]],
    ['a half rounds up', [started(200), piece(1), finished], [0, 1, 100]],
  ])('%s', async (_, reports, seen) => {
    updaterHost([OFFER], reports);
    await useUpdateStore.getState().downloadAndInstall();
    expect(progressSeen).toEqual(seen);
    expect(useUpdateStore.getState()).toMatchObject({ phase: 'ready', downloadProgress: 100, error: null });
  });

  it('asks the host for the offered version', async () => {
    const host = updaterHost([OFFER], [finished]);
    await useUpdateStore.getState().downloadAndInstall();
    expect(host.invoke).toHaveBeenCalledWith('plugin:updater|download_and_install', { version: '0.2.0' });
    expect(host.listenerCount(DOWNLOAD_EVENT)).toBe(0);
  });

  it('an update gone from the server ends in the error phase', async () => {
    updaterHost([null]);
    await useUpdateStore.getState().downloadAndInstall();
    expect(useUpdateStore.getState()).toMatchObject({ phase: 'error', error: '未找到可用的更新包' });
  });

  it.each([
    [
      'the host refusal',
      () => Promise.reject(new Error('更新包签名校验失败，已拒绝安装')),
      '更新包签名校验失败，已拒绝安装',
    ],
    ['the host refusal as text', () => Promise.reject('下载中断'), '下载中断'],
    ['a failure without any text', () => Promise.reject(' '), '下载或安装更新失败'],
    ['a failure without an error object', () => Promise.reject(42), '下载或安装更新失败'],
  ])('%s after the download ends in the error phase', async (_, install, text) => {
    updaterHost([OFFER], [started(10), piece(10), finished], install);
    await useUpdateStore.getState().downloadAndInstall();
    expect(useUpdateStore.getState()).toMatchObject({ phase: 'error', error: text });
  });

  it('dismiss returns to idle and forgets the offer', async () => {
    updaterHost([OFFER]);
    await useUpdateStore.getState().checkForUpdate();
    useUpdateStore.getState().dismiss();
    expect(useUpdateStore.getState()).toMatchObject({
      phase: 'idle',
      downloadProgress: 0,
      updateInfo: null,
      error: null,
    });
  });
});
