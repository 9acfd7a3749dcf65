// The cloud model list and filing a finished order's model, against the cloud double.
import { beforeEach, describe, expect, it } from 'vitest';
import { TEST_SMS_CODE, withCloudDouble } from '../../test-support/cloud';
import { useAuthStore } from '../../stores/useAuthStore';
import { listCloudModels, syncModelFromTask } from './cloudModels';

const cloud = withCloudDouble();
const PHONE = '13700002222';

async function signIn(fields: Record<string, unknown> = {}) {
  await cloud.current.seedUser({ phone: PHONE, ...fields });
  await useAuthStore.getState().sendCode(PHONE);
  await useAuthStore.getState().login({ method: 'phone', phone: PHONE, code: TEST_SMS_CODE });
}

beforeEach(() => {
  useAuthStore.setState({ token: null, refreshToken: null, user: null, isLoggedIn: false });
});

const lastList = async () => (await cloud.current.requests()).filter((r) => r.path === '/api/models/list').at(-1)!;

/** The double's three sample cubes (GLB, STL, OBJ) in the signed-in user's cloud list. */
const seedSampleModels = () => cloud.current.control('POST', 'models', { phone: PHONE });

describe('listCloudModels', () => {
  it('a new user has no cloud models', async () => {
    await signIn();
    const page = await listCloudModels();
    expect([page.list, page.total]).toEqual([[], 0]);
  });

  it('without options asks with no query at all and gives the data of the envelope', async () => {
    await signIn();
    await seedSampleModels();
    const page = await listCloudModels();
    expect((await lastList()).search).toBe('');
    expect(page.list?.map((m) => m.format)).toEqual(['GLB', 'stl', 'obj']);
    expect(page.list?.[0].fileUrl).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/models\/cube\.glb\?sign=/);
  });

  it('sends only the members given, and the double filters by them', async () => {
    await signIn();
    await seedSampleModels();
    const page = await listCloudModels({ format: 'stl', tag: undefined, page: 1, pageSize: 200 });
    expect((await lastList()).search).toBe('?format=stl&page=1&pageSize=200');
    expect(page.list?.map((m) => m.name)).toEqual(['示例立方体 STL']);
  });

  it('passes the cloud client errors on', async () => {
    await signIn();
    await cloud.current.fault({ path: '/api/models/list', status: 503 });
    await expect(listCloudModels()).rejects.toMatchObject({ name: 'ApiError', code: 'SERVER_ERROR' });
  });
});

describe('syncModelFromTask', () => {
  const tasks = [
    {
      id: 41,
      orderNo: 'A41',
      taskType: 6,
      status: 2,
      resultUrl: 'https://cos.example/out/41.stl?sig=1, https://cos.example/out/41.png',
      taskParams: '{"prompt":"小猫摆件"}',
    },
    { id: 42, orderNo: 'A42', taskType: 6, status: 2 },
    { id: 43, orderNo: 'A43', taskType: 6, status: 1 },
  ];

  it('files the first result in the cloud list once, under the task id', async () => {
    await signIn({ tasks, models: [] });
    const model = await syncModelFromTask(41);
    expect(model).toEqual(
      expect.objectContaining({
        sourceTaskId: 41,
        fileUrl: 'https://cos.example/out/41.stl?sig=1',
        format: 'stl',
        name: '小猫摆件',
      }),
    );
    expect(await syncModelFromTask('41')).toEqual(model);
    expect((await listCloudModels()).list).toEqual([model]);
    const posted = (await cloud.current.requests()).find((r) => r.path === '/api/models/sync-from-task/41');
    expect(posted).toEqual(expect.objectContaining({ method: 'POST', body: {} }));
  });

  it('an answer without data gives null; an unknown or unfinished task fails', async () => {
    await signIn({ tasks, models: [] });
    expect(await syncModelFromTask(42)).toBeNull();
    await expect(syncModelFromTask(99)).rejects.toMatchObject({ code: '404', message: '任务不存在' });
    await expect(syncModelFromTask(43)).rejects.toMatchObject({ code: '400' });
  });
});
