// The cloud conversion and UV stores against the cloud double, with the 3 s waits on fake timers:
// what is refused before any request, uploads, polling to the end, the texts of a failed task,
// result lists, the balance check, and which store hands its result to the pipeline. What every
// cloud store shares (failed reads, the time limit, sign-out) is cloudRun.test.ts's.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
// @ts-expect-error plain JavaScript module without type declarations
import { cubeObj } from '../../../testing/cloud/routes/models.mjs';
import { countRequests, signInAs, withCloudDouble } from '../../test-support/cloud';
import { installPluginHost } from '../../test-support/fakePlugins';
import { removeFakeHost } from '../../test-support/fakeHost';
import { useNodeMultipart } from '../../test-support/nodeMultipart';
import { uploadModel } from '../../services/cloud/upload';
import { useToastStore } from '../../services/feedback/toast';
import { useAuthStore } from '../useAuthStore';
import { usePipelineStore } from '../usePipelineStore';
import {
  CLOUD_TASK_POLL_INTERVAL_MS,
  NO_INPUT_TEXT,
  NO_RESULT_TEXT,
  SIGNED_OUT_TEXT,
  type CloudTaskActions,
  type CloudTaskFields,
} from './cloudModelTask';
import { useCloudFormatConvertStore } from '../modeling/useCloudFormatConvertStore';
import { useCloudUVUnwrapStore } from '../modeling/useCloudUVUnwrapStore';

// Each conversion runs assimp at the double: a busy machine needs more than the default 5 s.
vi.setConfig({ testTimeout: 30_000 });

const cloud = withCloudDouble();
const PHONE = '13800138000';
const LOCAL = '/home/maker/models/cube.obj';

const convert = () => useCloudFormatConvertStore.getState();
const uv = () => useCloudUVUnwrapStore.getState();
const toasts = () => useToastStore.getState().toasts.map((t) => [t.type, t.message]);

const requests = countRequests();
const { quiet, realFetch } = requests;
const poll = (times = 1) => requests.poll(CLOUD_TASK_POLL_INTERVAL_MS, times);

/** The paths the double received for cloud model work (sign-in and balance left out). */
async function workRequests() {
  const all = await cloud.current.requests();
  return all.map((r) => r.path).filter((p) => /^\/api\/(upload|vorta|seedream\/task-status)/.test(p));
}

const behave = (b: Record<string, unknown>) => cloud.current.control('POST', 'tasks', b);

let disk: ReturnType<typeof installPluginHost>;

beforeAll(() => useNodeMultipart());

beforeEach(async () => {
  disk = installPluginHost();
  // A copy: a Buffer of the pool would hand the whole pool to the fake disk's reader.
  disk.putFile(LOCAL, Uint8Array.from(cubeObj()));
  useToastStore.setState({ toasts: [] });
  usePipelineStore.getState().reset();
  await signInAs(PHONE);
  convert().reset();
  uv().reset();
  // The sign-in's own balance query comes back before the log is cleared.
  await quiet();
  await cloud.current.control('DELETE', 'requests');
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
});

afterEach(() => {
  vi.useRealTimers();
  removeFakeHost();
});

/** Starts the conversion of `path` and lets it reach its first wait. */
async function started(
  path = LOCAL,
  store: { getState(): CloudTaskFields & CloudTaskActions } = useCloudFormatConvertStore,
) {
  store.getState().setInputPath(path, 'cube');
  void store.getState().start();
  await quiet();
  return store.getState().cloudTaskId!;
}

describe('refused before any request', () => {
  it.each([
    ['no input', null, true, NO_INPUT_TEXT],
    ['an STL in capitals', '/m/PART.STL', true, '云端格式转换仅支持 FBX / OBJ / GLB 输入，其他格式请使用本地格式转换'],
    ['a signed-out user', LOCAL, false, SIGNED_OUT_TEXT],
  ])('%s', async (_name, path, signedIn, text) => {
    if (path) convert().setInputPath(path, 'm');
    if (!signedIn) useAuthStore.setState({ token: null });
    await convert().start();
    expect(convert()).toMatchObject({ taskStatus: 'failed', error: text });
    expect(await workRequests()).toEqual([]);
  });

  it('the UV store has its own format text', async () => {
    uv().setInputPath('/m/a.stl', 'a');
    await uv().start();
    expect(uv().error).toBe('云端 UV 展开仅支持 FBX / OBJ / GLB 格式，请先通过本地格式转换处理');
  });

  it('an unreadable local file fails with the reason, before any upload', async () => {
    convert().setInputPath('/home/maker/models/gone.obj', 'gone');
    await convert().start();
    expect(convert().taskStatus).toBe('failed');
    expect(convert().error).toMatch(/^读取模型文件失败：.*No such file/);
    expect(await workRequests()).toEqual([]);
  });

  it('with the price 30 and 20 coins the start button sends nothing', async () => {
    useAuthStore.setState((s) => ({ user: { ...s.user!, goldCoins: 20 } }));
    convert().setInputPath(LOCAL, 'cube');
    convert().requestStart(30);
    await quiet();
    expect(toasts()).toEqual([['error', '金币余额不足，请充值后继续']]);
    expect(convert().taskStatus).toBe('idle');
    expect(await workRequests()).toEqual([]);
  });
});

describe('a conversion to the end', () => {
  it('a local OBJ is uploaded, polled to the end and its STL goes to the pipeline; coins are re-read', async () => {
    const id = await started();
    expect(convert()).toMatchObject({ taskStatus: 'processing', phase: '云端转换为 STL 中…' });
    await poll(2);
    expect(convert().phase).toMatch(/^云端转换为 STL 中… \d+%$/);
    await poll(3);
    const { resultUrl } = convert();
    expect(convert()).toMatchObject({ taskStatus: 'completed', progress: 100, phase: '云端格式转换完成', coinCost: 5 });
    const stl = new Uint8Array(await (await realFetch(resultUrl!)).arrayBuffer());
    expect(new DataView(stl.buffer).getUint32(80, true)).toBe(12);
    expect(usePipelineStore.getState().data.convertedModel).toBe(resultUrl);
    const sent = await cloud.current.requests();
    const create = sent.find((r) => r.path === '/api/vorta/convert-format')!;
    expect(create.body).toMatchObject({ targetFormat: 'STL', sourceFormat: 'OBJ' });
    expect(sent.map((r) => r.path)).toEqual(
      expect.arrayContaining(['/api/upload/model', '/api/seedream/task-status/' + id, '/api/mine/goldBalance']),
    );
  });

  it('a web address is sent as it is, not uploaded; a signed query does not hide its format', async () => {
    vi.useRealTimers();
    const { data } = await uploadModel(new File([cubeObj()], 'cube.obj'));
    await cloud.current.control('DELETE', 'requests');
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    await started(data.url);
    const paths = await workRequests();
    expect(paths).not.toContain('/api/upload/model');
    const create = (await cloud.current.requests()).find((r) => r.path === '/api/vorta/convert-format')!;
    expect(create.body).toEqual({ sourceModelUrl: data.url, targetFormat: 'STL', sourceFormat: 'OBJ' });
  });

  it('of a result list the URL of the target format is kept; the UV store keeps the GLB and leaves the pipeline', async () => {
    await behave({ cloudUrlShape: 'list' });
    await started();
    await poll(5);
    expect(convert().resultUrl).toMatch(/\/model\.stl\?/);
    usePipelineStore.getState().setConvertedModel('/before.stl');
    await started(LOCAL, useCloudUVUnwrapStore);
    await poll(5);
    expect(uv()).toMatchObject({ taskStatus: 'completed', phase: '云端 UV 展开完成' });
    expect(uv().resultUrl).toMatch(/\/model\.glb\?/);
    expect(usePipelineStore.getState().data.convertedModel).toBe('/before.stl');
  });
});

describe('a task that fails', () => {
  it.each([
    ['a failed task', { outcome: 'fail' }, 5, '云端格式转换任务失败（金币已自动退回）'],
    ['a completion without a result', { cloudUrlShape: 'localPath' }, 5, NO_RESULT_TEXT],
  ])('%s', async (_name, behaviour, polls, text) => {
    await behave(behaviour);
    await started();
    await poll(polls);
    expect(convert()).toMatchObject({ taskStatus: 'failed', error: text, phase: text });
    expect(usePipelineStore.getState().data.convertedModel).toBeNull();
    expect((await cloud.current.requests()).map((r) => r.path)).not.toContain('/api/mine/goldBalance');
  });
});
