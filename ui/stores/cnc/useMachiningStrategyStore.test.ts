// The machining plan: defaults per operation, material switches, the feed calculation beyond the
// slider, the editor position after moves and removals, presets, names and the exported text.
import { beforeEach, describe, expect, it } from 'vitest';
import { planFileName, planJson } from '../../services/planExport';
import {
  computedFeedRate,
  machiningOperations,
  modelNameOf,
  useMachiningStrategyStore,
  type OperationType,
} from './useMachiningStrategyStore';

const s = () => useMachiningStrategyStore.getState();
const ids = () => s().strategies.map((x) => x.id);

beforeEach(() => {
  localStorage.clear();
  s().reset();
});

describe('strategies', () => {
  it.each([
    ['roughing', 'endmill', 10, 8000, 2000, 3, 0.5],
    ['finishing', 'ballnose', 4, 12000, 1500, 0.5, 0.2],
    ['drilling', 'drill', 6, 6000, 500, 5, 0.2],
    ['contouring', 'endmill', 10, 6000, 500, 5, 0.2],
  ] as const)('%s starts with a %s Ø%d at %d RPM, %d mm/min', (op, tool, dia, rpm, feed, depth, step) => {
    s().addStrategy(op as OperationType);
    const [x] = s().strategies;
    expect(x).toMatchObject({
      operationType: op,
      tool: { type: tool, diameter: dia },
      material: { type: 'aluminum', hardness: 60, cuttingSpeed: 250, feedPerTooth: 0.05 },
      spindleSpeed: rpm,
      feedRate: feed,
      depthOfCut: depth,
      stepOver: step,
      coolantEnabled: true,
    });
    expect(x.id).toMatch(/^strategy-\d+-[0-9a-z]{4}$/);
    expect(s().editingIndex).toBeNull();
  });

  it('keeps a changed feed per tooth for the same material and resets it for another', () => {
    s().addStrategy('roughing');
    const id = ids()[0];
    s().updateMaterial(id, { feedPerTooth: 0.12 });
    s().updateMaterial(id, { type: 'aluminum' });
    expect(s().strategies[0].material.feedPerTooth).toBe(0.12);
    s().updateMaterial(id, { type: 'steel' });
    expect(s().strategies[0].material).toEqual({ type: 'steel', hardness: 200, cuttingSpeed: 120, feedPerTooth: 0.03 });
  });

  it('calculates 24000 × 8 × 0.2 as 38400 mm/min, beyond the slider, and rounds halves up', () => {
    s().addStrategy('roughing');
    const id = ids()[0];
    s().updateStrategy(id, { spindleSpeed: 24000 });
    s().updateTool(id, { fluteCount: 8 });
    s().updateMaterial(id, { feedPerTooth: 0.2 });
    s().updateStrategy(id, { feedRate: computedFeedRate(s().strategies[0]) });
    expect(s().strategies[0].feedRate).toBe(38400);
    s().addStrategy('roughing');
    expect(computedFeedRate(s().strategies[1])).toBe(1600);
    expect(
      computedFeedRate({
        ...s().strategies[1],
        spindleSpeed: 1250,
        material: { ...s().strategies[1].material, feedPerTooth: 0.005 },
      }),
    ).toBe(25);
  });

  it('keeps the editor at its position while strategies move, and closes it on any removal', () => {
    for (const op of ['roughing', 'finishing', 'drilling'] as const) s().addStrategy(op);
    const [a, b, c] = ids();
    s().setEditingIndex(1);
    s().moveStrategy(b, 'up');
    expect(ids()).toEqual([b, a, c]);
    expect(s().editingIndex).toBe(1);
    expect(s().strategies[1].id).toBe(a);
    s().moveStrategy(b, 'up');
    s().moveStrategy(c, 'down');
    s().moveStrategy('nope', 'down');
    expect(ids()).toEqual([b, a, c]);
    s().removeStrategy(c);
    expect(s().editingIndex).toBeNull();
    expect(ids()).toEqual([b, a]);
  });

  it('saves, applies and removes tool presets as copies; reset drops them too', () => {
    s().addStrategy('roughing');
    s().addStrategy('drilling');
    const [r, d] = ids();
    s().saveToolPreset('小钻', s().strategies[1].tool);
    const preset = s().toolPresets[0];
    expect(preset.id).toMatch(/^tp-\d+$/);
    s().updateTool(d, { diameter: 2 });
    expect(preset.tool.diameter).toBe(6);
    s().applyToolPreset(r, preset.id);
    s().applyToolPreset(r, 'tp-0');
    expect(s().strategies[0].tool).toEqual({ type: 'drill', diameter: 6, fluteCount: 2, length: 50 });
    s().updateTool(r, { length: 90 });
    expect(s().toolPresets[0].tool.length).toBe(50);
    s().removeToolPreset(preset.id);
    expect(s().toolPresets).toEqual([]);
    s().saveToolPreset('x', s().strategies[0].tool);
    s().setModelPath('/m/part.step', 'part');
    s().reset();
    expect(s()).toMatchObject({ modelPath: null, modelName: '', strategies: [], editingIndex: null, toolPresets: [] });
  });

  it('persists the whole state', () => {
    s().setModelPath('/m/a.stl', 'a');
    s().addStrategy('contouring');
    s().setEditingIndex(0);
    const stored = JSON.parse(localStorage.getItem('halvard-machining-strategy') ?? '{}');
    expect(stored.version).toBe(0);
    expect(Object.keys(stored.state)).toEqual([
      'modelPath',
      'modelName',
      'strategies',
      'editingIndex',
      'toolPresets',
      'ownerId',
    ]);
    expect(stored.state.editingIndex).toBe(0);
  });
});

describe('names and export', () => {
  it.each([
    ['/m/bracket.step', 'bracket'],
    ['C:\\parts\\gear.v2.stl', 'gear.v2'],
    ['/m/plain', 'plain'],
    ['/m/v1.2/part', 'part'],
  ])('%s is named %s', (path, name) => expect(modelNameOf(path)).toBe(name));

  it('writes the plan with its keys in order and names it after the model', () => {
    s().addStrategy('finishing');
    s().updateStrategy(ids()[0], { coolantEnabled: false });
    const text = planJson({ modelName: '', strategies: s().strategies }, new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 6)));
    const plan = JSON.parse(text);
    expect(Object.keys(plan)).toEqual(['modelName', 'strategies', 'exportedAt']);
    expect(plan.exportedAt).toBe('2026-01-02T03:04:05.006Z');
    expect(Object.keys(plan.strategies[0])).toEqual([
      'id',
      'operationType',
      'tool',
      'material',
      'spindleSpeed',
      'feedRate',
      'depthOfCut',
      'stepOver',
      'coolantEnabled',
    ]);
    expect(text).toContain('\n  "modelName"');
    expect(planFileName('', 'machining', '-strategy.json')).toBe('machining-strategy.json');
    expect(planFileName('bracket', 'machining', '-strategy.json')).toBe('bracket-strategy.json');
  });

  it('offers the operations in their order', () =>
    expect(machiningOperations.map((o) => o.label)).toEqual(['粗加工', '精加工', '钻孔', '轮廓']));
});
