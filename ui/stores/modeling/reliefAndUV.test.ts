// The relief and UV unwrap stores: output names, number fields, and results with keys left out.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installPlayingHost, removeFakeHost } from '../../test-support/fakeHost';
import { reliefFieldValue, reliefOutputPath, useReliefStore, type ReliefNumberKey } from './useReliefStore';
import { coveragePercent, seamQualityPercent, uvOutputPath, useUVUnwrapStore } from './useUVUnwrapStore';

const TASK = '5b2c7e10-8d4f-4a61-9c3e-2f7a1b6d8e04';

const hostPlaying = (events: unknown[]) => installPlayingHost(TASK, events);

beforeEach(() => {
  localStorage.clear();
  useReliefStore.getState().reset();
  useUVUnwrapStore.getState().reset();
});
afterEach(() => removeFakeHost());

describe('output names', () => {
  it.each([
    ['D:/pics/logo.png', '_relief.stl', 'D:/pics/logo_relief.stl'],
    ['a.b.jpeg', '_relief.stl', 'a.b_relief.stl'],
    ['/home/u/scan', '_relief.stl', '/home/u/scan_relief.stl'],
    ['/home/v1.2/logo', '_relief.stl', '/home/v1.2/logo_relief.stl'],
    ['C:\\p\\.png', '_relief.stl', 'C:\\p\\model_relief.stl'],
    ['D:/m/cup.obj', '_uv.glb', 'D:/m/cup_uv.glb'],
    ['/m/cup', '_uv.glb', '/m/cup_uv.glb'],
  ])('%s with %s gives %s', (input, suffix, output) => {
    expect((suffix === '_uv.glb' ? uvOutputPath : reliefOutputPath)(input)).toBe(output);
  });
});

describe('relief number fields', () => {
  it.each<[ReliefNumberKey, string, number]>([
    ['width', '', 100],
    ['height', '', 150],
    ['depth', '0', 5],
    ['baseThickness', '', 3],
    ['width', '40.7', 40],
    ['depth', '2.25', 2.25],
    ['width', '600', 600],
  ])('%s typed as %j is %d', (key, text, value) => {
    expect(reliefFieldValue(key, text)).toBe(value);
  });

  it('sends a width past the hints as typed', async () => {
    const host = hostPlaying([{ type: 'complete', output_path: '/p/logo_relief.stl' }]);
    const store = useReliefStore.getState();
    store.setInputPath('/p/logo.png', 'logo');
    store.setParams({ width: reliefFieldValue('width', '600') });
    await useReliefStore.getState().generate();
    expect(host.invoke).toHaveBeenCalledWith(
      'run_sidecar_task',
      expect.objectContaining({
        action: 'relief',
        params: expect.objectContaining({ input: '/p/logo.png', width: 600, output: '/p/logo_relief.stl' }),
      }),
    );
  });
});

describe('relief results', () => {
  it('falls back to the entered plate when the engine names no dimensions', async () => {
    hostPlaying([{ type: 'complete' }]);
    useReliefStore.getState().setInputPath('/p/logo.png', 'logo');
    useReliefStore.getState().setParams({ width: 60, height: 30, depth: 2 });
    await useReliefStore.getState().generate();
    const { result, status } = useReliefStore.getState();
    expect(status).toBe('success');
    expect(result).toMatchObject({
      outputPath: '/p/logo_relief.stl',
      dimensions: { width: 60, height: 30, depth: 2 },
      // No count is made up: the page shows "—".
      faceCount: null,
    });
    expect(result!.elapsed).toBeGreaterThanOrEqual(0);
  });

  it('refuses to run without an image and keeps the failure after a new pick clears the result', async () => {
    await useReliefStore.getState().generate();
    expect(useReliefStore.getState()).toMatchObject({ status: 'error', error: '请先选择图片' });
    useReliefStore.getState().setInputPath('/p/a.png', 'a');
    expect(useReliefStore.getState()).toMatchObject({ status: 'idle', error: '请先选择图片', previewUrl: '/p/a.png' });
  });

  it('shows the bridge message of an unreadable picture and keeps the earlier result', async () => {
    hostPlaying([{ type: 'complete', output_path: '/p/a_relief.stl', face_count: 1200 }]);
    useReliefStore.getState().setInputPath('/p/a.png', 'a');
    await useReliefStore.getState().generate();
    hostPlaying([{ type: 'error', message: '无法读取图片' }]);
    await useReliefStore.getState().generate();
    expect(useReliefStore.getState()).toMatchObject({
      status: 'error',
      error: '无法读取图片',
      result: { faceCount: 1200 },
    });
  });
});

describe('UV unwrap results', () => {
  it.each([
    [{ island_count: 6, coverage: 0.82 }, 6, '82.0%'],
    [{ island_count: 0, coverage: 0 }, 0, '0.0%'],
    // Missing figures are not made up.
    [{}, null, '—'],
  ])('%j shows %s islands and %s', async (keys, islands, shown) => {
    hostPlaying([{ type: 'complete', output_path: '/m/cup_uv.glb', ...keys }]);
    useUVUnwrapStore.getState().setInputPath('/m/cup.obj', 'cup');
    await useUVUnwrapStore.getState().unwrap();
    const { result } = useUVUnwrapStore.getState();
    expect(result!.islandCount).toBe(islands);
    expect(coveragePercent(result!.coverage)).toBe(shown);
  });

  it('fills the seam-quality bar from the coverage', () => {
    expect(seamQualityPercent(0.82)).toBeCloseTo(91.8);
    expect(seamQualityPercent(null)).toBeNull();
  });

  it('refuses to run without a model', async () => {
    await useUVUnwrapStore.getState().unwrap();
    expect(useUVUnwrapStore.getState()).toMatchObject({ status: 'error', error: '请先选择模型文件' });
  });
});
