// A paid chain of cloud image operations against the cloud double: the second step's answer is lost
// twice (the first try and its retry), and the toast says the coins of the failed step are to be
// checked in the creation orders rather than back; a re-run of the same chain sends the same upload
// and keys, so that no step is paid twice.
import { afterEach, beforeAll, beforeEach, expect, it, vi } from 'vitest';
// @ts-expect-error plain JavaScript module without type declarations
import { picturePng } from '../../../testing/cloud/lib/png.mjs';
import { countRequests, recordsByTask, settledLedger, signInAs, withCloudDouble } from '../../test-support/cloud';
import { installPluginHost } from '../../test-support/fakePlugins';
import { removeFakeHost } from '../../test-support/fakeHost';
import { useNodeMultipart } from '../../test-support/nodeMultipart';
import { useToastStore } from '../../services/feedback/toast';
import { useAuthStore } from '../useAuthStore';
import { CLOUD_RETRY_DELAY_MS, useImagePreprocessStore, type ImageOperation } from './useImagePreprocessStore';
import '../../platform/fs';

// jsdom loads no images: the measured sizes are the test's.
vi.mock('../../services/imageSize', () => ({ measureImageUrl: async () => ({ width: 64, height: 64 }) }));

const cloud = withCloudDouble();
const realSetTimeout = globalThis.setTimeout;
const { quiet } = countRequests();
const PHONE = '13800138000';
const PHOTO = '/home/maker/photos/me.png';
const PROCESS = '/api/seedream/cloud-image-process';
const CHAIN: ImageOperation[] = [{ type: 'upscale', scale: 2 }, { type: 'ai_repair' }];
const store = () => useImagePreprocessStore.getState();
const toasts = () => useToastStore.getState().toasts.map((t) => `${t.type}:${t.message}`);

beforeAll(() => useNodeMultipart());

beforeEach(async () => {
  installPluginHost().putFile(PHOTO, Uint8Array.from(picturePng(64, 64, 2)));
  await cloud.current.seedUser({ phone: PHONE, goldBalance: 1_000 });
  await signInAs(PHONE);
  localStorage.setItem('sensitive_consent_granted:' + useAuthStore.getState().user!.userId, 'true');
  useToastStore.setState({ toasts: [] });
  store().setInputPath(PHOTO);
  useImagePreprocessStore.setState({ mode: 'remote', operations: CHAIN });
  await quiet();
  await cloud.current.control('DELETE', 'requests');
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeHost();
});

it("the second step's answer lost twice: the creation-orders text; a re-run pays no step twice", async () => {
  // The first step goes through; the second step's try and its retry are cut after the work.
  await cloud.current.fault({ path: PROCESS, hold: true, times: 1 });
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  const run = store().startProcess();
  while ((await cloud.current.control<{ held: number }>('GET', 'faults/held?path=' + PROCESS)).held === 0)
    await new Promise((r) => realSetTimeout(r, 5));
  await cloud.current.fault({ path: PROCESS, cutAfterWork: true, times: 2 });
  await cloud.current.control('POST', 'faults/release', { path: PROCESS });
  await quiet();
  await vi.advanceTimersByTimeAsync(CLOUD_RETRY_DELAY_MS);
  await quiet();
  await run;
  expect(store().status).toBe('failed');
  expect(toasts().at(-1)).toMatch(/（已成功步骤消耗 2 金币，失败步骤是否扣费请在创作订单中核实）$/);

  useToastStore.setState({ toasts: [] });
  await store().startProcess();
  expect(store()).toMatchObject({ status: 'completed', currentPhase: '云端处理完成' });
  const sent = await cloud.current.requests();
  expect(sent.filter((r) => r.path === '/api/upload/image')).toHaveLength(1);
  const keys = sent.filter((r) => r.path === PROCESS).map((r) => r.idempotencyKey);
  expect(keys).toHaveLength(4);
  expect(new Set(keys.slice(1)).size).toBe(1);
  expect(keys[1]).not.toBe(keys[0]);
  const ledger = await settledLedger(cloud.current, PHONE);
  expect(ledger.frozenGold).toBe(0);
  expect(Object.values(recordsByTask(ledger))).toEqual([
    ['FREEZE', 'CONSUME'],
    ['FREEZE', 'CONSUME'],
  ]);
});
