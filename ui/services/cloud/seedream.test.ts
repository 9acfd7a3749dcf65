// What the AI endpoint functions put on the wire, checked at the cloud double: the 3D task body,
// the cost and job queries, and ids that stay one path segment.
import { beforeEach, describe, expect, it } from 'vitest';
import { signInAs, withCloudDouble } from '../../test-support/cloud';
import { createCloudConvertTask, createCloudUvTask } from './cloudModel3d';
import { syncModelFromTask } from './cloudModels';
import { BAD_ANSWER } from './paidRequest';
import { createPartGenerateTask } from './partGenerate';
import {
  cancelTask,
  cloudImageProcess,
  create3dTask,
  create3dTaskBody,
  getCost,
  getTaskStatus,
  queryImageJob,
  submitImageJob,
  textToImageLite,
  type Ai3DParams,
} from './seedream';

const cloud = withCloudDouble();

beforeEach(async () => {
  window.location.hash = '#/';
  await signInAs('13800138000');
});

const lastRequest = async (path: string) =>
  (await cloud.current.requests()).filter((r) => r.path.startsWith(path)).at(-1)!;

const base: Ai3DParams = {
  mode: 'text_to_3d',
  outputFormat: 'glb',
  enablePBR: true,
  faceCount: 500_000,
  generateType: 'Normal',
  model: '3.1',
  prompt: '一只猫',
};

describe('create3dTask', () => {
  it.each([
    [
      'LowPoly sends the polygon type and no face count',
      { generateType: 'LowPoly', faceCount: 200_000, polygonType: 'quadrilateral' },
      { polygonType: 'quadrilateral' },
      ['faceCount'],
    ],
    [
      'Geometry turns PBR off',
      { generateType: 'Geometry', enablePBR: true },
      { enablePBR: false, faceCount: 500_000 },
      ['polygonType'],
    ],
    [
      'Normal drops a polygon type left from LowPoly',
      { generateType: 'Normal', polygonType: 'triangle' },
      { enablePBR: true, faceCount: 500_000 },
      ['polygonType'],
    ],
    [
      'Sketch keeps PBR and the face count',
      { generateType: 'Sketch', faceCount: 50_000 },
      { enablePBR: true, faceCount: 50_000 },
      ['polygonType'],
    ],
  ] as const)('%s', async (_name, change, expected, absent) => {
    const params = { ...base, ...change } as Ai3DParams;
    const copy = structuredClone(params);
    const { data } = await create3dTask(params);
    expect(params).toEqual(copy);
    expect(data.coinCost).toBe(20);
    const sent = (await lastRequest('/api/seedream/create-3d-task')).body as Record<string, unknown>;
    expect(sent).toMatchObject({
      mode: 'text_to_3d',
      outputFormat: 'glb',
      model: '3.1',
      prompt: '一只猫',
      ...expected,
    });
    for (const key of absent) expect(sent).not.toHaveProperty(key);
    expect(create3dTaskBody(params)).toEqual(sent);
  });
});

describe('queries', () => {
  it('getCost asks by model type with the count as text, and gives the number', async () => {
    expect((await getCost('texture', 1)).data).toBe(10);
    expect((await lastRequest('/api/seedream/cost')).search).toBe('?modelType=texture&count=1');
  });

  it('queryImageJob asks by job id', async () => {
    await expect(queryImageJob('77')).rejects.toMatchObject({ code: '404' });
    expect((await lastRequest('/api/vorta/query')).search).toBe('?jobId=77');
  });

  it.each([
    ['getTaskStatus', () => getTaskStatus('a/../b'), '/api/seedream/task-status/a%2F..%2Fb'],
    ['cancelTask', () => cancelTask('a/../b'), '/api/tasks/cancel/a%2F..%2Fb'],
    ['syncModelFromTask', () => syncModelFromTask('a/../b'), '/api/models/sync-from-task/a%2F..%2Fb'],
    ['getTaskStatus with a query-like id', () => getTaskStatus('7?x=1#y'), '/api/seedream/task-status/7%3Fx%3D1%23y'],
  ])('%s keeps an id as one path segment', async (_name, call, path) => {
    await expect(call()).rejects.toMatchObject({ code: '404', message: expect.stringMatching(/任务不存在/) });
    const requests = await cloud.current.requests();
    expect(requests.at(-1)!.path).toBe(path);
  });
});

describe('ids that are no ids', () => {
  it.each([
    ['getTaskStatus', getTaskStatus],
    ['cancelTask', cancelTask],
    ['syncModelFromTask', syncModelFromTask],
  ] as const)('%s refuses "", "." and ".." before any request', async (_name, call) => {
    const before = (await cloud.current.requests()).length;
    for (const id of ['', '.', '..', ' .. ']) {
      await expect(call(id)).rejects.toMatchObject({ code: 'INVALID_TASK_ID', message: '无效的任务编号' });
    }
    expect(await cloud.current.requests()).toHaveLength(before);
  });
});

describe('paid creations', () => {
  const KEY = 'key-1';
  it.each([
    ['create3dTask', '/api/seedream/create-3d-task', () => create3dTask(base, KEY)],
    [
      'textToImageLite',
      '/api/vorta/text-to-image-lite',
      () => textToImageLite({ prompt: '猫', resolution: '1024:1024', rspImgType: 'base64', logoAdd: 0 }, KEY),
    ],
    [
      'submitImageJob',
      '/api/vorta/submit-image',
      () => submitImageJob({ prompt: '猫', resolution: '1024:1024', images: [], logoAdd: 0 }, KEY),
    ],
    [
      'cloudImageProcess',
      '/api/seedream/cloud-image-process',
      () => cloudImageProcess({ imageUrl: 'x', operation: 'upscale' }, KEY),
    ],
    [
      'createCloudConvertTask',
      '/api/vorta/convert-format',
      () => createCloudConvertTask({ sourceModelUrl: 'x', targetFormat: 'STL' }, KEY),
    ],
    ['createCloudUvTask', '/api/vorta/uv/create', () => createCloudUvTask({ sourceModelUrl: 'x' }, KEY)],
    ['createPartGenerateTask', '/api/vorta/part/create', () => createPartGenerateTask({ sourceModelUrl: 'x' }, KEY)],
  ])('%s sends its key; a 200 without data is no answer', async (_name, path, call) => {
    await call().catch(() => {});
    expect((await lastRequest(path)).idempotencyKey).toBe(KEY);
    await cloud.current.fault({ path, status: 200, body: { code: 200, message: 'success', data: null } });
    await expect(call()).rejects.toMatchObject({ message: BAD_ANSWER });
  });

  it('a status read without data is no answer either', async () => {
    await cloud.current.fault({ path: '/api/seedream/task-status/7', status: 200, body: { code: 200, data: null } });
    await expect(getTaskStatus(7)).rejects.toMatchObject({ message: BAD_ANSWER });
  });
});
