// The support design store: the local formula, what the bridge is sent and what a restart keeps.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { removeFakeHost } from '../../test-support/fakeHost';
import { installHeldBridge, installRefusingBridge } from '../../test-support/heldBridge';
import { defaultSupportConfig, localSupportEstimate, useSupportDesignStore } from './useSupportDesignStore';

const s = () => useSupportDesignStore.getState();
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  localStorage.clear();
  s().reset();
});
afterEach(() => removeFakeHost());

describe('local support estimate', () => {
  it.each([
    ['defaults', {}, 0, [20, 150, 0.2, 0]],
    ['defaults with three zones', {}, 3, [14, 105, 0.1, 0]],
    ['ten zones keep one support', {}, 10, [1, 8, 0, 0]],
    ['density 1 at 10°', { density: 1, overhangAngle: 10 }, 0, [180, 2700, 3.2, 8]],
    ['density 0.1 at 80°', { density: 0.1, overhangAngle: 80 }, 0, [2, 3, 0, 0]],
  ])('%s', (_what, over, zones, [count, volume, material, time]) => {
    expect(localSupportEstimate({ ...defaultSupportConfig, ...over }, zones)).toEqual({
      supportCount: count,
      supportVolume: volume,
      materialIncrease: material,
      timeIncrease: time,
    });
  });

  it('is what a bridge that cannot start leaves, marked mock', async () => {
    installRefusingBridge();
    s().setModelPath('/m/a.stl', 'a');
    await s().generate();
    expect(s()).toMatchObject({ supportCount: 20, engine: 'mock', generated: true, generating: false, error: null });
  });

  it('never stands in for a refusal of the bridge', async () => {
    const { emit } = installHeldBridge();
    s().setModelPath('/m/a.stl', 'a');
    const run = s().generate();
    await flush();
    emit(1, { type: 'error', code: 'LOAD_FAILED', message: '模型无法读取' });
    await run;
    expect(s()).toMatchObject({ supportCount: 0, engine: null, generated: false, error: '模型无法读取' });
  });
});

describe('generation', () => {
  it('sends config and zones, reads the figures; no engine named shows no engine', async () => {
    const { emit, sent } = installHeldBridge();
    s().setModelPath('/m/a.stl', 'a');
    s().addExcludeZone(1, 2, 3);
    const run = s().generate();
    await flush();
    expect(sent[0]).toEqual({
      input: '/m/a.stl',
      config: defaultSupportConfig,
      excludeZones: [expect.objectContaining({ x: 1, y: 2, z: 3, radius: 5 })],
    });
    emit(1, { type: 'complete', support_count: 7, support_volume: 42.5, material_increase: 0.1 });
    await run;
    expect(s()).toMatchObject({ supportCount: 7, supportVolume: 42.5, timeIncrease: 0, engine: null, generated: true });
    s().clearSupports();
    expect(s()).toMatchObject({ generated: false, supportCount: 0, engine: null });
  });
});

describe('persistence', () => {
  it('keeps model, configuration and zones; not the figures', () => {
    s().setModelPath('/m/a.stl', 'a');
    s().setConfig({ type: 'grid' });
    s().addExcludeZone(0, 0, 0, 7);
    useSupportDesignStore.setState({ generated: true, supportCount: 3 });
    const { state } = JSON.parse(localStorage.getItem('halvard-support-design')!);
    expect(Object.keys(state).sort()).toEqual(['config', 'excludeZones', 'modelName', 'modelPath', 'ownerId']);
    expect(state.config.type).toBe('grid');
  });
});
