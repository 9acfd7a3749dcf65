// The multi-colour store: hex rules, mock parts, colouring and what a restart keeps.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { removeFakeHost } from '../../test-support/fakeHost';
import { installHeldBridge, installRefusingBridge } from '../../test-support/heldBridge';
import { DEFAULT_PALETTE, MOCK_PART_NAMES, normalizeHex, useMultiColorStore } from './useMultiColorStore';

const s = () => useMultiColorStore.getState();
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  localStorage.clear();
  s().reset();
});
afterEach(() => removeFakeHost());

describe('hex colours', () => {
  it.each([
    ['ff5500', '#ff5500'],
    ['#FF5500', '#FF5500'],
    ['#ff550', null],
    ['#ff55001', null],
    ['gg0000', null],
    ['', null],
  ])('%j reads as %j', (text, hex) => expect(normalizeHex(text)).toBe(hex));
});

describe('parts', () => {
  it('a bridge that cannot start gives the eight mock parts in palette order, marked mock', async () => {
    installRefusingBridge();
    s().setModelPath('/m/a.stl', 'a');
    await s().loadParts();
    expect(s().engine).toBe('mock');
    expect(s().error).toBeNull();
    expect(s().colorParts.map((p) => p.partName)).toEqual(MOCK_PART_NAMES);
    expect(s().colorParts.map((p) => p.color)).toEqual(DEFAULT_PALETTE.slice(0, 8));
  });

  it('a refusal of the model is shown, without made-up parts', async () => {
    const { emit } = installHeldBridge();
    s().setModelPath('/m/a.stl', 'a');
    const run = s().loadParts();
    await flush();
    emit(1, { type: 'error', code: 'LOAD_FAILED', message: '模型无法读取' });
    await run;
    expect(s()).toMatchObject({ colorParts: [], engine: null, error: '模型无法读取' });
  });

  it('reads the detected parts and sends the slot count', async () => {
    const { emit, sent } = installHeldBridge();
    s().setModelPath('/m/a.stl', 'a');
    s().setAmsSlots(16);
    const run = s().loadParts();
    await flush();
    expect(sent[0]).toEqual({ input: '/m/a.stl', amsSlots: 16 });
    emit(1, { type: 'complete', parts: [{ partId: 'p1', partName: '壳' }], engine: 'cgal' });
    await run;
    expect(s().colorParts).toEqual([{ partId: 'p1', partName: '壳', color: '#ef4444' }]);
    expect(s().engine).toBe('cgal');
  });

  it('a detection overtaken by another file does not land', async () => {
    const { emit } = installHeldBridge();
    s().setModelPath('/m/a.stl', 'a');
    const run = s().loadParts();
    s().setModelPath('/m/b.stl', 'b');
    await flush();
    emit(1, { type: 'complete', parts: [{ partId: 'p1', partName: '壳' }] });
    await run;
    expect(s().colorParts).toEqual([]);
  });

  it('gradient follows the palette; random draws from it', async () => {
    s().setModelPath('/m/a.stl', 'a');
    await s().loadParts();
    s().setPalette(['#000000', '#ffffff']);
    s().gradientColorize();
    expect(
      s()
        .colorParts.map((p) => p.color)
        .slice(0, 4),
    ).toEqual(['#000000', '#ffffff', '#000000', '#ffffff']);
    s().randomColorize();
    expect(s().colorParts.every((p) => ['#000000', '#ffffff'].includes(p.color))).toBe(true);
  });
});

describe('persistence', () => {
  it('keeps model, palettes and slots, not the parts; reset empties the saved palettes', async () => {
    s().setModelPath('/m/a.stl', 'a');
    await s().loadParts();
    s().savePalette('暖色');
    s().setAmsSlots(8);
    const { state } = JSON.parse(localStorage.getItem('halvard-multi-color')!);
    expect(Object.keys(state).sort()).toEqual([
      'amsSlots',
      'modelName',
      'modelPath',
      'ownerId',
      'palette',
      'savedPalettes',
    ]);
    s().reset();
    expect(s()).toMatchObject({ savedPalettes: [], palette: DEFAULT_PALETTE, amsSlots: 4, modelPath: null });
  });
});
